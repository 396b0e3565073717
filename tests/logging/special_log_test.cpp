/*
 * Tests CSpecialLog, which writes one message per call into a file in its directory and replaces
 * whatever the file held. The file is sl.log unless another name is given. A null message leaves
 * an empty line, and a directory given without a trailing slash still yields dir/sl.log.
 * Concurrent writers never interleave, so the file always ends as one whole line.
 */
#include "logging/special_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/config/temp_dir.h"

namespace {

TEST(SpecialLogTest, FileHoldsOnlyTheLatestLine) {
  TempDir dir;
  const CSpecialLog special(dir.path());
  special.log("[E] VIP: Address pool full or corrupt");
  special.log("second");
  EXPECT_EQ(readFile(dir.file("sl.log")), "second\n");

  special.log("table fault", "nav.log");
  EXPECT_EQ(readFile(dir.file("nav.log")), "table fault\n");
  EXPECT_EQ(readFile(dir.file("sl.log")), "second\n");

  special.log(nullptr);
  EXPECT_EQ(readFile(dir.file("sl.log")), "\n");

  const CSpecialLog noSlash(dir.path().substr(0, dir.path().size() - 1));
  EXPECT_EQ(noSlash.filePath(), dir.file("sl.log"));
}

TEST(SpecialLogTest, ConcurrentWritersLeaveOneWholeLine) {
  TempDir dir;
  const CSpecialLog special(dir.path());
  const std::string a(4000, 'a');
  const std::string b(4000, 'b');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Four threads write 4000-character lines of 'a' or 'b', so a torn or interleaved write
      // would show as mixed letters or a wrong length.
      for (int i = 0; i < 200; ++i) special.log((t % 2 ? a : b).c_str());
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string text = readFile(dir.file("sl.log"));
  EXPECT_TRUE(text == a + "\n" || text == b + "\n") << text.size();
}

}  // namespace
