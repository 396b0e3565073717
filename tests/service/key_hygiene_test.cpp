// Who may read or replace the daemon's secrets, judged from file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "vexa/engine/key_hygiene.h"

namespace {

// Each case sets modes for the directory and the three files, the number of findings expected and
// whether any of them is fatal.
struct Case {
  const char* name;
  mode_t directory;
  mode_t key;
  mode_t ca;
  mode_t store;
  size_t findings;
  bool fatal;
};

class KeyHygieneTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's path.
    char pattern[] = "/tmp/vexa-hygiene-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string file(const char* name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, and chmod then sets the exact mode
    // without the process umask masking any bits under test.
    std::ofstream(path) << "secret\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

TEST_P(KeyHygieneTest, FindsWhatOthersMayReadOrReplace) {
  const Case& c = GetParam();
  KeyHygienePaths paths;
  paths.configDirectory = dir_;
  paths.privateKey = file("vexa_receive.key", c.key);
  paths.caCertificate = file("ca.crt", c.ca);
  paths.policyStore = file("modern_policy.ini", c.store);
  ::chmod(dir_.c_str(), c.directory);
  // The directory holds the case's mode only for this check and is set back to 0700 right after
  // it.
  const auto findings = checkKeyHygiene(paths);
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(findings.size(), c.findings);
  bool fatal = false;
  for (const auto& finding : findings) fatal = fatal || finding.fatal;
  EXPECT_EQ(fatal, c.fatal);
}

// A group-readable key gives one finding, and a world-readable CA and store give one each. A
// directory writable by others gives one, and the only fatal case is a key writable by others; the
// same mode on the store is just a warning.
INSTANTIATE_TEST_SUITE_P(
    Modes, KeyHygieneTest,
    ::testing::Values(Case{"private", 0755, 0600, 0600, 0600, 0, false},
                      Case{"keyReadableByGroup", 0755, 0640, 0600, 0600, 1, false},
                      Case{"caAndStoreReadableByAll", 0755, 0600, 0644, 0644, 2, false},
                      Case{"directoryWritableByOthers", 0777, 0600, 0600, 0600, 1, false},
                      Case{"keyWritableByOthers", 0755, 0602, 0600, 0600, 1, true},
                      Case{"storeWritableByOthersIsOnlyAWarning", 0755, 0600, 0600, 0602, 1, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Paths that do not exist and an empty store path yield no findings rather than errors.
TEST(KeyHygiene, MissingFilesAreNoFindings) {
  KeyHygienePaths paths{"/nonexistent-vexa", "/nonexistent-vexa/key", "/nonexistent-vexa/ca", ""};
  EXPECT_TRUE(checkKeyHygiene(paths).empty());
}

}  // namespace
