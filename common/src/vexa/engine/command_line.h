#pragma once
// What vexad was asked to do. Parsed before anything else happens, so that
// --help, --version, --check and a mistyped switch open no log, socket, rule
// or file under /etc/tolv.
#include <string>

struct CommandLine {
  enum Action {
    Nothing,  // no arguments: exit 0 at once
    Run,      // "-r" ["-drv"]
    Help,
    Version,
    Check,
    Invalid,  // usage on standard error, exit 2
  };
  Action action = Nothing;
  int driverKind = 3;     // Run: 1 with "-drv", else 3
  std::string configDir;  // Check: empty for the installed configuration
  std::string error;      // Invalid: what was wrong
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// Every switch and the files the daemon reads.
std::string usageText();
