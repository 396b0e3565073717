// Process-wide engine objects, the driver selection and SIGINT handling.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "driver/nfq_filter_driver.h"
#include "vexa/engine/VEXA_Thread.h"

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
  if (VEXA_Main_for_safe_quit != nullptr) VEXA_Main_for_safe_quit->Stop_Thread();
}

void blockSigint() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void installSigintWaiter() {
  static std::once_flag once;
  std::call_once(once, [] {
    blockSigint();
    // The stop sequence takes locks and joins threads, so it runs on this ordinary
    // thread instead of inside a signal handler.
    std::thread([] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      int received = 0;
      while (sigwait(&set, &received) == 0) {
        if (received == SIGINT) {
          signal_handler(received);
          return;
        }
      }
    }).detach();
  });
}
