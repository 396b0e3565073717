#pragma once
// Every shell command the daemon runs (iptables scripts, route probes, crash
// reports, reboots) goes through here, so tests can swap the runner and no
// test can ever touch the host it runs on.
#include <functional>
#include <string>

namespace varnek {

using ShellRunner = std::function<int(const std::string& command)>;

// Runs `command` through the current runner; the default one calls system().
int runShellCommand(const std::string& command);

// Installs `runner` (an empty function restores the default) and returns the previous one.
ShellRunner setShellRunner(ShellRunner runner);

}  // namespace varnek
