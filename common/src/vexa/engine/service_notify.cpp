/*
 * Keeps one process-wide State under a mutex and sends sd_notify messages from it. READY=1 goes
 * out only after both controlServiceSettled and filteringStarted have been recorded, in either
 * order, and at most once until reloadRequested clears the filtering and sent flags. The
 * control-settled flag survives a reload, so afterwards the next filteringStarted alone sends
 * READY again.
 */
#include "vexa/engine/service_notify.h"

#include <systemd/sd-daemon.h>

#include <mutex>

namespace vexa::service {
namespace {

// Readiness needs both conditions; READY=1 goes out once per start or reload.
struct State {
  std::mutex lock;
  bool controlSettled = false;
  bool filtering = false;
  bool readySent = false;
};

State& state() {
  static State instance;
  return instance;
}

void sendReadyIfDue(State& s) {
  if (s.readySent || !s.controlSettled || !s.filtering) return;
  s.readySent = true;
  sd_notify(0, "READY=1\nSTATUS=Packet filtering started");
}

}  // namespace

void controlServiceSettled() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.controlSettled = true;
  sendReadyIfDue(s);
}

void filteringStarted() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.filtering = true;
  sendReadyIfDue(s);
}

void reloadRequested() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.filtering = false;
  s.readySent = false;
  sd_notify(0, "RELOADING=1\nSTATUS=Reloading settings and policies");
}

void stopping() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
}

void resetForTests() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.controlSettled = false;
  s.filtering = false;
  s.readySent = false;
}

}  // namespace vexa::service
