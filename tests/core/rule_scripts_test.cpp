/*
 * Tests generate_scripts, which reads a template of iptables rules and writes an up script that
 * adds them and a down script that deletes them, and also tests install_iptables_rules and
 * remove_iptables_rules, which run those scripts. Each test works in its own temporary directory.
 * The shell runner is replaced with one that records every command and reports success, so the
 * chmod and bash calls are observed without being run. One test runs both scripts for real, with a
 * recording iptables placed first on PATH.
 */
#include "driver/rule_scripts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/shell_runner.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RuleScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; the result
    // names a newly created directory.
    char pattern[] = "/tmp/vexa-rules-XXXXXX";
    dir_ = mkdtemp(pattern);
    paths_.templatePath = dir_ + "/netfilter.template";
    paths_.upScript = dir_ + "/up.sh";
    paths_.downScript = dir_ + "/down.sh";
    // The replacement runner records each command and returns 0, and the old runner is kept so
    // TearDown can put it back.
    previous_ = varnek::setShellRunner([this](const std::string& command) {
      commands_.push_back(command);
      return 0;
    });
  }
  void TearDown() override {
    varnek::setShellRunner(previous_);
    std::filesystem::remove_all(dir_);
  }
  void writeTemplate(const std::string& text) { std::ofstream(paths_.templatePath) << text; }

  std::string dir_;
  RuleScriptPaths paths_;
  std::vector<std::string> commands_;
  varnek::ShellRunner previous_;
};

TEST_F(RuleScriptsTest, TurnsEachRuleIntoAnAddAndADelete) {
  struct Case {
    const char* rule;
    const char* up;
    const char* down;
  };
  // The expected text keeps the extra spaces the generator leaves where it cuts or swaps tokens: a
  // program path shrinks to iptables, -A or -I becomes -D in the down script, and the -t table and
  // any rule position stay where they were.
  const Case cases[] = {
      {"iptables -t mangle -A PREROUTING -j NFQUEUE", "iptables  -t mangle -A PREROUTING -j NFQUEUE",
       "iptables  -t mangle  -D  PREROUTING -j NFQUEUE"},
      {"iptables -I FORWARD 1 -j NFQUEUE --queue-num 0", "iptables  -I FORWARD 1 -j NFQUEUE --queue-num 0",
       "iptables   -D  FORWARD 1 -j NFQUEUE --queue-num 0"},
      {"/usr/sbin/iptables -A FORWARD -p udp -j NFQUEUE", "iptables  -A FORWARD -p udp -j NFQUEUE",
       "iptables   -D  FORWARD -p udp -j NFQUEUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    writeTemplate(std::string(c.rule) + "\n");
    ASSERT_EQ(generate_scripts(paths_), 0);
    EXPECT_EQ(readFile(paths_.upScript), std::string("#!/bin/sh\n\n") + c.up + "\n\n");
    EXPECT_EQ(readFile(paths_.downScript), std::string("#!/bin/sh\n\n") + c.down + "\n\n");
  }
  // at(0) and at(1) are the two chmod calls made by the first pass through the cases.
  EXPECT_EQ(commands_.at(0), "chmod a+x " + paths_.upScript);
  EXPECT_EQ(commands_.at(1), "chmod a+x " + paths_.downScript);
}

TEST_F(RuleScriptsTest, SkipsCommentsBlankLinesOtherCommandsAndWarnsAboutRulesWithoutPosition) {
  writeTemplate("# iptables -A FORWARD -j NFQUEUE\n\necho hello\niptables -L -n\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(generate_scripts(paths_), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "WARNING: Wrong iptables rule detected. [line:4]\n");
  EXPECT_EQ(readFile(paths_.upScript), "#!/bin/sh\n\n\n");
  EXPECT_EQ(readFile(paths_.downScript), "#!/bin/sh\n\n\n");
}

TEST_F(RuleScriptsTest, ReportsMissingTemplateAndUnwritableScripts) {
  testing::internal::CaptureStdout();
  // No template has been written yet, so generation fails before any script is opened.
  EXPECT_EQ(generate_scripts(paths_), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: can't open " + paths_.templatePath + "\n");

  writeTemplate("iptables -A FORWARD -j NFQUEUE\n");
  // This directory does not exist, so opening the up script fails even though the template is now
  // there.
  paths_.upScript = dir_ + "/missing-dir/up.sh";
  testing::internal::CaptureStdout();
  EXPECT_EQ(generate_scripts(paths_), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: can't open tmp scripts to write!\n");
  // A failed generation runs no chmod, and a failed install runs no script either.
  EXPECT_TRUE(commands_.empty());
  // Nothing to install, nothing run.
  EXPECT_FALSE(install_iptables_rules(paths_));
  EXPECT_TRUE(commands_.empty());
}

// The down script must undo exactly what the up script did: run both against a
// stand-in iptables that records its arguments.
TEST_F(RuleScriptsTest, DownScriptUndoesTheUpScript) {
  writeTemplate(
      "iptables -t mangle -A PREROUTING -p udp --dport 999 -j NFQUEUE\n"
      "iptables -I FORWARD 2 -s 10.1.2.3 -j NFQUEUE --queue-num 0\n");
  ASSERT_EQ(generate_scripts(paths_), 0);
  const std::string shim = dir_ + "/bin";
  std::filesystem::create_directory(shim);
  // The recording iptables appends its arguments as one line per call, so the file shows all four
  // calls in the order they ran.
  std::ofstream(shim + "/iptables") << "#!/bin/sh\necho \"$@\" >> " << dir_ << "/calls\n";
  chmod((shim + "/iptables").c_str(), 0755);
  // The recording directory comes first on PATH, so the scripts' bare iptables resolves to it.
  const std::string run = "PATH=" + shim + ":/usr/bin:/bin sh ";
  ASSERT_EQ(system((run + paths_.upScript).c_str()), 0);
  ASSERT_EQ(system((run + paths_.downScript).c_str()), 0);
  // The delete lines repeat each added rule's table and matches, and the -I rule's position 2 is
  // kept, so each delete names the same rule its add created.
  EXPECT_EQ(readFile(dir_ + "/calls"),
            "-t mangle -A PREROUTING -p udp --dport 999 -j NFQUEUE\n"
            "-I FORWARD 2 -s 10.1.2.3 -j NFQUEUE --queue-num 0\n"
            "-t mangle -D PREROUTING -p udp --dport 999 -j NFQUEUE\n"
            "-D FORWARD 2 -s 10.1.2.3 -j NFQUEUE --queue-num 0\n");
}

TEST_F(RuleScriptsTest, InstallAndRemoveRunTheirScripts) {
  writeTemplate("iptables -A FORWARD -j NFQUEUE\n");
  EXPECT_TRUE(install_iptables_rules(paths_));
  remove_iptables_rules(paths_);
  std::vector<std::string> runs;
  for (const std::string& command : commands_) {
    // Only commands starting with bash are script runs; the chmod calls are filtered out.
    if (command.rfind("bash ", 0) == 0) runs.push_back(command);
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"bash " + paths_.upScript, "bash " + paths_.downScript}));
}

}  // namespace
