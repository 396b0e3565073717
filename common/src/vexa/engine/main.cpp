// vexad: "-r" runs the gateway until SIGINT or SIGTERM; "-r -drv" selects driver kind 1.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "config/files_path_handler.h"
#include "grpc/control_server.h"
#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/key_hygiene.h"
#include "vexa/engine/engine_services.h"

namespace {

// Warns about secrets others may read; refuses to start when others may replace
// the control service's key.
bool secretsAreSafe() {
  const varnek::ControlServerOptions& options = varnek::controlServerOptions();
  KeyHygienePaths paths;
  paths.configDirectory = FilesPathHandler::getConfigsDirectory();
  paths.privateKey = options.privateKey;
  paths.caCertificate = options.caCertificate;
  paths.policyStore = options.policyStore;
  bool safe = true;
  for (const KeyHygieneFinding& finding : checkKeyHygiene(paths)) {
    logCommons(finding.fatal ? LOG_ERR : LOG_WARN, finding.text);
    if (finding.fatal) {
      std::fprintf(stderr, "vexad: %s; not starting\n", finding.text.c_str());
      safe = false;
    }
  }
  return safe;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that only the waiter thread ever takes the
  // stop and reload signals.
  blockControlSignals();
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
  if (!secretsAreSafe()) return 1;
  std::thread engine([] { CVEXA_Main_Thread(&VEXA_Main); });
  engine.join();
  std::printf("\nProgram terminated successfully.\n\tBye!\n");
  return 0;
}
