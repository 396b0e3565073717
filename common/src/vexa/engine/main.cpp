// vexad: "-r" runs the gateway until SIGINT; "-r -drv" selects driver kind 1.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/engine_services.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the waiter thread ever takes SIGINT.
  blockSigint();
  try {
    engineInitLoggers(true);
  } catch (const std::runtime_error& error) {
    std::printf("Failed to initialize common logger: %s\n", error.what());
  }
  if (argc < 2) return 0;

  const bool run = std::strcmp(argv[1], "-r") == 0;
  const int kind = (run && argc > 2 && std::strcmp(argv[2], "-drv") == 0) ? 1 : 3;
  driverSelector(kind);

  if (!run) {
    std::printf("Unknown Switch Usage");
    return 0;
  }
  std::thread engine([] { CVEXA_Main_Thread(&VEXA_Main); });
  engine.join();
  std::printf("\nProgram terminated successfully.\n\tBye!\n");
  return 0;
}
