/*
 * Tests levelFromName and SpdLogConfig::read. Level names map to numbers from 0 (trace) to 6
 * (off). A section read from the ini file falls back to defaults for each missing or unusable
 * value, and a missing section takes its logger name and path from the arguments. The syslog
 * address and port come from the NetMonitor section, not from the logger's own section.
 */
#include "logging/spdlog_config.h"

#include <gtest/gtest.h>

#include "tests/config/temp_dir.h"

namespace {

TEST(SpdLogConfigTest, LevelNames) {
  struct Case {
    const char* name;
    int level;
  };
  // "error", "INFO", an empty name and "warning" all give 4, the same level as "err".
  for (const Case& c : {Case{"off", 6}, Case{"critical", 5}, Case{"err", 4}, Case{"warn", 3}, Case{"info", 2},
                        Case{"debug", 1}, Case{"trace", 0}, Case{"error", 4}, Case{"INFO", 4}, Case{"", 4},
                        Case{"warning", 4}}) {
    EXPECT_EQ(levelFromName(c.name), c.level) << c.name;
  }
}

TEST(SpdLogConfigTest, DefaultsAndUnusableValues) {
  TempDir dir;
  writeFile(dir.file("client.ini"),
            "[Given]\nPath = /srv/x.log\nSize = 2\nPurgeCount = 4\nLevel = info\nFlushLevel = warn\n"
            "Pattern = %v\nsyslogEnable = yes\n"
            "[Bad]\nPath =\nSize = 0\nPurgeCount = -3\nQueueSize = -1\nFlushInterval = 0\n"
            "[Huge]\nSize = 9999999\nPurgeCount = 300000\n"
            "[NetMonitor]\nSyslogEnable = on\nSyslogIPAdress = 10.1.2.3\nDestinationPort = 70000\n");
  SpdLogConfigFile file(dir.file("client.ini"));
  ASSERT_TRUE(file.loaded());

  const SpdLogConfig absent = SpdLogConfig::read(file.option(), "Absent", "common", "/d/tolv.log");
  EXPECT_EQ(absent.name, "common");
  EXPECT_EQ(absent.path, "/d/tolv.log");
  // Size is read in MiB: the default 50 becomes 50 << 20 bytes, and "Size = 2" below gives 2 <<
  // 20.
  EXPECT_EQ(absent.size, 50u << 20);
  EXPECT_EQ(absent.purgeCount, 30u);
  EXPECT_EQ(absent.queueSize, 1024u);
  EXPECT_EQ(absent.flushInterval, 10);
  EXPECT_EQ(absent.pattern, "[%Y.%m.%d-%T.%e|%L]: %v");
  EXPECT_EQ(absent.level, 4);
  EXPECT_EQ(absent.flushLevel, 4);
  EXPECT_FALSE(absent.syslogEnable);

  const SpdLogConfig given = SpdLogConfig::read(file.option(), "Given", "status", "/d/s.log");
  EXPECT_EQ(given.path, "/srv/x.log");
  EXPECT_EQ(given.size, 2u << 20);
  EXPECT_EQ(given.purgeCount, 4u);
  EXPECT_EQ(given.level, 2);
  EXPECT_EQ(given.flushLevel, 3);
  EXPECT_EQ(given.pattern, "%v");
  // "yes" counts as enabled.
  EXPECT_TRUE(given.syslogEnable);
  EXPECT_EQ(given.syslogAddress, "10.1.2.3");
  EXPECT_EQ(given.syslogPort, 514) << "a port beyond 65535 keeps the default";

  // Values that would make the sink refuse to open (or wrap) keep the defaults.
  for (const char* section : {"Bad", "Huge"}) {
    const SpdLogConfig bad = SpdLogConfig::read(file.option(), section, "common", "/d/tolv.log");
    EXPECT_EQ(bad.path, "/d/tolv.log") << section;
    EXPECT_EQ(bad.size, 50u << 20) << section;
    EXPECT_EQ(bad.purgeCount, 30u) << section;
    EXPECT_EQ(bad.queueSize, 1024u) << section;
    EXPECT_EQ(bad.flushInterval, 10) << section;
  }
}

}  // namespace
