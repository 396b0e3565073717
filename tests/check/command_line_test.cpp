// What vexad makes of its arguments, before it opens anything.
#include <gtest/gtest.h>

#include <vector>

#include "vexa/engine/command_line.h"

namespace {

// One argument list, without the program name, and what parseCommandLine must make of it.
struct Case {
  std::vector<const char*> args;  // after the program name
  CommandLine::Action action;
  // 3 unless -drv follows -r, which gives 1.
  int driverKind;
  const char* configDir;
};

// --config-dir is accepted only with --check; a missing, empty or repeated value, two actions, or
// an unknown word makes the line Invalid.
TEST(CommandLine, EachFormOfTheArguments) {
  const Case cases[] = {
      {{}, CommandLine::Nothing, 3, ""},
      {{"-r"}, CommandLine::Run, 3, ""},
      {{"-r", "-drv"}, CommandLine::Run, 1, ""},
      {{"-r", "--other"}, CommandLine::Run, 3, ""},  // words after -r were always ignored
      {{"--help"}, CommandLine::Help, 3, ""},
      {{"-h"}, CommandLine::Help, 3, ""},
      {{"--version"}, CommandLine::Version, 3, ""},
      {{"--check"}, CommandLine::Check, 3, ""},
      {{"--check", "--config-dir", "/srv/staged"}, CommandLine::Check, 3, "/srv/staged"},
      {{"--config-dir=/srv/staged", "--check"}, CommandLine::Check, 3, "/srv/staged"},
      {{"-x"}, CommandLine::Invalid, 3, ""},
      {{"Unknown"}, CommandLine::Invalid, 3, ""},
      {{"--help", "--version"}, CommandLine::Invalid, 3, ""},
      {{"--check", "--config-dir"}, CommandLine::Invalid, 3, ""},
      {{"--check", "--config-dir="}, CommandLine::Invalid, 3, ""},
      {{"--config-dir", "/srv/staged"}, CommandLine::Invalid, 3, ""},
      {{"--check", "--config-dir", "a", "--config-dir", "b"}, CommandLine::Invalid, 3, ""},
      {{"--check", "-r"}, CommandLine::Invalid, 3, ""},
  };
  for (const Case& c : cases) {
    // Prepended so parseCommandLine sees argv as main receives it, with the arguments starting at
    // index 1.
    std::vector<const char*> argv = {"vexad"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    // Prints the argument list with any failure, since one test walks all cases.
    SCOPED_TRACE(shown);
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.driverKind, c.driverKind);
    EXPECT_EQ(line.configDir, c.configDir);
    // An error text must be set exactly when the action is Invalid.
    EXPECT_EQ(line.error.empty(), c.action != CommandLine::Invalid);
  }
}

// The usage text must name every switch and every file the program reads.
TEST(CommandLine, UsageNamesEverySwitchAndTheFilesRead) {
  const std::string usage = usageText();
  for (const char* word : {"-r", "-drv", "--check", "--config-dir", "--help", "--version", "client.ini",
                           "netfilter.template", "HSPAD.txt", "GSPAD.txt", "log_filter.txt", "modern_policy.ini",
                           "ca.crt", "vexa_receive.key", "vexa_receive.crt"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
}

}  // namespace
