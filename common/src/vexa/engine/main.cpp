// vexad: "-r" runs the gateway until SIGINT or SIGTERM; "-r -drv" selects driver
// kind 1; "--check" validates a configuration; "--help" and "--version" inform.
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "logging/log.h"
#include "vexa/check/config_check.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/command_line.h"
#include "vexa/engine/engine_services.h"
#include "vexa/version.h"

namespace {

int runCheck(const std::string& configDir) {
  if (!configDir.empty()) {
    struct stat info {};
    if (::stat(configDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::printf("%s: error: not a directory\nvexad --check: 1 error, 0 warnings\n", configDir.c_str());
      return 1;
    }
  }
  const ConfigPaths paths = configDir.empty() ? ConfigPaths::installed() : ConfigPaths::under(configDir);
  const std::vector<ConfigFinding> findings = checkConfiguration(paths);
  for (const ConfigFinding& finding : findings) std::printf("%s\n", formatFinding(finding).c_str());
  std::printf("%s in %s\n", findingsSummary(findings).c_str(), paths.directory.c_str());
  return hasErrors(findings) ? 1 : 0;
}

// Logs what the check found, once; false when the daemon must not start
// (others may replace the control service's key).
bool logConfigurationFindings(const std::vector<ConfigFinding>& findings) {
  bool safe = true;
  for (const ConfigFinding& finding : findings) {
    const std::string line = formatFinding(finding);
    logCommons(finding.severity == ConfigFinding::Error ? LOG_ERR : LOG_WARN, "Configuration: " + line);
    if (finding.fatal) {
      std::fprintf(stderr, "vexad: %s; not starting\n", line.c_str());
      safe = false;
    }
  }
  return safe;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is opened before the command line is understood.
  const CommandLine command = parseCommandLine(argc, argv);
  switch (command.action) {
    case CommandLine::Nothing:
      return 0;
    case CommandLine::Help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandLine::Version:
      std::printf("vexad %s (revision %s)\n", VEXA_VERSION, VEXA_REVISION);
      return 0;
    case CommandLine::Invalid:
      std::fprintf(stderr, "vexad: %s\n%s", command.error.c_str(), usageText().c_str());
      return 2;
    case CommandLine::Check:
      return runCheck(command.configDir);
    case CommandLine::Run:
      break;
  }

  // Before any thread exists, so that only the waiter thread ever takes the
  // stop and reload signals.
  blockControlSignals();
  // Before the loggers exist: the loaders the check drives then log nothing,
  // and what it found is logged once below.
  const std::vector<ConfigFinding> findings = checkConfiguration(ConfigPaths::installed());
  try {
    engineInitLoggers(true);
  } catch (const std::runtime_error& error) {
    std::printf("Failed to initialize common logger: %s\n", error.what());
  }
  driverSelector(command.driverKind);
  if (!logConfigurationFindings(findings)) return 1;
  std::thread engine([] { CVEXA_Main_Thread(&VEXA_Main); });
  engine.join();
  std::printf("\nProgram terminated successfully.\n\tBye!\n");
  return 0;
}
