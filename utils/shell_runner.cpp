/*
 * Sends shell commands through a replaceable runner kept in a function-local static and guarded by
 * g_runnerMutex. runShellCommand copies the runner under the lock and calls it after the lock is
 * released, using std::system when no runner is set. setShellRunner swaps the runner under the
 * same lock.
 */
#include "utils/shell_runner.h"

#include <cstdlib>
#include <mutex>

namespace varnek {
namespace {
std::mutex g_runnerMutex;
ShellRunner& currentRunner() {
  static ShellRunner runner;
  return runner;
}
}  // namespace

int runShellCommand(const std::string& command) {
  ShellRunner runner;
  {
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    // Only the copy happens under the lock. A long command therefore does not hold the mutex, and
    // a runner that calls setShellRunner does not deadlock.
    runner = currentRunner();
  }
  if (runner) return runner(command);
  return std::system(command.c_str());
}

ShellRunner setShellRunner(ShellRunner runner) {
  std::lock_guard<std::mutex> lock(g_runnerMutex);
  // The old runner is moved out before the new one is moved in, so the caller receives it. Passing
  // an empty function leaves runShellCommand on std::system.
  ShellRunner previous = std::move(currentRunner());
  currentRunner() = std::move(runner);
  return previous;
}

}  // namespace varnek
