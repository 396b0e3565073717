/*
 * Turns argv into one CommandLine action and touches nothing else. A first word of -r selects Run
 * whatever follows; --help, -h and --version count only as the sole argument; any other list must
 * hold --check and at most one --config-dir, or the result is Invalid with a message. No arguments
 * gives Nothing.
 */
#include "vexa/engine/command_line.h"

#include <cstring>

namespace {
// Sets only the action and the message; driverKind and configDir keep their defaults.
CommandLine invalid(std::string error) {
  CommandLine line;
  line.action = CommandLine::Invalid;
  line.error = std::move(error);
  return line;
}
}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc < 2) return line;
  const std::string first = argv[1];
  if (first == "-r") {
    // Words after "-r" other than "-drv" have always been ignored; controllers rely on it.
    line.action = CommandLine::Run;
    // Only argv[2] is looked at: vexad -r -drv gives kind 1, while vexad -r x -drv gives kind 3.
    line.driverKind = (argc > 2 && std::strcmp(argv[2], "-drv") == 0) ? 1 : 3;
    return line;
  }
  // With a second word, --help reaches the loop below and is refused as an unknown switch, so
  // vexad --help --check is Invalid.
  if (argc == 2 && (first == "--help" || first == "-h")) {
    line.action = CommandLine::Help;
    return line;
  }
  if (argc == 2 && first == "--version") {
    line.action = CommandLine::Version;
    return line;
  }

  bool check = false;
  bool haveDir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--check") {
      check = true;
    } else if (word == "--config-dir" || word.rfind("--config-dir=", 0) == 0) {
      if (haveDir) return invalid("--config-dir given twice");
      if (word == "--config-dir") {
        if (i + 1 >= argc) return invalid("--config-dir needs a directory");
        // The next word is taken even if it looks like a switch: --config-dir --check sets
        // configDir to --check and leaves check false.
        line.configDir = argv[++i];
      } else {
        line.configDir = word.substr(std::strlen("--config-dir="));
      }
      if (line.configDir.empty()) return invalid("--config-dir needs a directory");
      haveDir = true;
    } else {
      return invalid("unknown switch '" + word + "'");
    }
  }
  // Here every word was --check or --config-dir, so a false check means a directory was given
  // alone.
  if (!check) return invalid("--config-dir goes with --check");
  line.action = CommandLine::Check;
  return line;
}

std::string usageText() {
  return "Usage: vexad -r [-drv]\n"
         "       vexad --check [--config-dir DIR]\n"
         "       vexad --help | --version\n"
         "\n"
         "  -r                  run the gateway until SIGINT or SIGTERM (SIGHUP reloads)\n"
         "  -r -drv             the same with driver kind 1 instead of 3\n"
         "  --check             validate the configuration and exit: 0 without errors, 1 with;\n"
         "                      touches no network, rule or log\n"
         "  --config-dir DIR    with --check: read the configuration from DIR instead of\n"
         "                      /etc/tolv (a staged copy)\n"
         "  --help              this text\n"
         "  --version           version and source revision\n"
         "Without arguments vexad exits at once with status 0; an unknown switch exits 2.\n"
         "\n"
         "Files (under /etc/tolv unless --config-dir says otherwise):\n"
         "  client.ini                settings and logger sections\n"
         "  netfilter.template        iptables rules, expanded into /var/run/varnekup.sh\n"
         "                            and /var/run/varnekdown.sh\n"
         "  HSPAD.txt, GSPAD.txt      priority and general policy files\n"
         "  log_filter.txt            which packets the traffic logs record\n"
         "  modern_policy.ini         the controller's stored policies (encrypted)\n"
         "  ca.crt, cert/vexa_receive.key, cert/vexa_receive.crt\n"
         "                            control service credentials (127.0.0.1:1999)\n"
         "  /etc/crlib.conf           crypto plug-in list\n"
         "Logs go to /var/log/tolv/.\n";
}
