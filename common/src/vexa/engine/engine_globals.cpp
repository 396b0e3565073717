// Process-wide engine objects, the driver selection and signal handling.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "driver/nfq_filter_driver.h"
#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/service_notify.h"

CVEXA_Main VEXA_Main;
CVEXA_Main* VEXA_Main_for_safe_quit = nullptr;
std::atomic<uint8_t> NetworkDriver{3};
std::atomic<uint16_t> tunnelPortOffset{0};

namespace {
std::unique_ptr<FilterDriver> ownedDriver;
}  // namespace

void driverSelector(int kind) {
  NetworkDriver = static_cast<uint8_t>(kind);
  // Linux has one capture driver whatever the kind.
  ownedDriver = std::make_unique<nfq_filter_driver>();
  filDriver = ownedDriver.get();
}

void signal_handler(int) {
  std::printf("\n\nPlease wait...\n");
  std::fflush(stdout);
  vexa::service::stopping();
  if (VEXA_Main_for_safe_quit != nullptr) VEXA_Main_for_safe_quit->Stop_Thread();
}

namespace {

void controlSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  // A service manager, kill and a system shut-down stop the daemon with SIGTERM;
  // dying on it would leave the rules diverting traffic into a queue nobody reads.
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGHUP);
}

// SIGHUP reads the settings and both policy files again through a fresh engine
// pass, the same pass the control service asks for; the driver stays up.
void reloadOnSignal() {
  CVEXA_Main* engine = VEXA_Main_for_safe_quit;
  if (engine == nullptr || !engine->running || engine->stopRequested) {
    dlog("SIGHUP ignored: the engine is not running");
    return;
  }
  dlog("SIGHUP: reading the settings and policy files again");
  vexa::service::reloadRequested();
  engine->requestRestart();
}

}  // namespace

void blockControlSignals() {
  sigset_t set;
  controlSignals(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void installSignalWaiter() {
  static std::once_flag once;
  std::call_once(once, [] {
    blockControlSignals();
    // The stop sequence takes locks and joins threads, so it runs on this ordinary
    // thread instead of inside a signal handler.
    std::thread([] {
      sigset_t set;
      controlSignals(&set);
      int received = 0;
      while (sigwait(&set, &received) == 0) {
        if (received == SIGHUP) {
          reloadOnSignal();
          continue;
        }
        signal_handler(received);
        return;
      }
    }).detach();
  });
}
