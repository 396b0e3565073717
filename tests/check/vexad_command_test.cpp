// The built vexad: --help, --version, a wrong switch and --check answer with
// the right exit status and output, and create nothing where they run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "staged_config.h"

namespace {

// The status stays -1 when the process did not exit normally.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class VexadCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = staged::makeTempDir("home");
    capture_ = staged::makeTempDir("capture");
  }
  void TearDown() override {
    std::filesystem::remove_all(home_);
    std::filesystem::remove_all(capture_);
  }

  // Runs vexad with `arguments` from an empty working directory and HOME.
  Result run(const std::string& arguments) {
    // HOME and the working directory both point at home_, so any file vexad creates lands there.
    // Output goes to capture_, kept apart so homeIsEmpty stays meaningful. Arguments are pasted in
    // unquoted, so callers quote paths themselves.
    const std::string command = "cd '" + home_ + "' && HOME='" + home_ + "' '" VEXAD_BINARY "' " + arguments + " >'" +
                                capture_ + "/out' 2>'" + capture_ + "/err'";
    const int raw = std::system(command.c_str());
    Result r;
    // A signal or other abnormal end maps to -1 rather than to an exit code.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = staged::read(capture_ + "/out");
    r.err = staged::read(capture_ + "/err");
    return r;
  }
  bool homeIsEmpty() const { return std::filesystem::is_empty(home_); }

  std::string home_;
  std::string capture_;
};

TEST_F(VexadCommand, InformationalSwitchesExitWithoutSideEffects) {
  struct Case {
    const char* arguments;
    int status;
    const char* out;  // part of standard output ("" : must be empty)
    const char* err;  // part of standard error ("" : must be empty)
  };
  const Case cases[] = {
      {"", 0, "", ""},
      {"--help", 0, "--config-dir DIR", ""},
      {"--version", 0, "vexad 1.0.0 (revision ", ""},
      {"--bogus", 2, "", "unknown switch '--bogus'"},
      {"Unknown", 2, "", "Usage: vexad -r [-drv]"},
      {"--config-dir /tmp", 2, "", "--config-dir goes with --check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, c.status);
    // An empty expected string demands empty output; otherwise only a substring is matched.
    if (*c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(homeIsEmpty());  // no log file fell back into the working directory
  }
}

TEST_F(VexadCommand, CheckExitsByWhetherItFoundErrors) {
  staged::Directory good;
  // The directory is given as a separate argument here and joined with '=' below; both forms must
  // work.
  Result r = run("--check --config-dir '" + good.path() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("vexad --check: 0 errors"), std::string::npos) << r.out;

  // The second policy line stops after its source; the report is expected to cite that line, 2.
  staged::write(good.file("GSPAD.txt"), "vexa_spad 0 out 10.0.0.0/33x 0.0.0.0/0 6 0-0 0-0 0.0.0.0 forward 0 0 0\n"
                                        "vexa_spad 0 out 0.0.0.0/0\n");
  r = run("--check --config-dir='" + good.path() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(good.file("GSPAD.txt") + ":2: error: policy rejected: line ends before the destination"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("vexad --check: 1 error"), std::string::npos) << r.out;

  // A directory that does not exist counts as an error, with status 1.
  r = run("--check --config-dir '" + good.path() + "/absent'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not a directory"), std::string::npos) << r.out;
  EXPECT_TRUE(homeIsEmpty());
}

}  // namespace
