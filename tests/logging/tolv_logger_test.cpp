/*
 * Checks a logger manager that registers named spdlog loggers (common, policies, status, console
 * and one trafficsN per worker) and configures them from an INI settings file in a log directory,
 * using defaults when the file is absent. Each fixture test gets a fresh temporary directory and
 * may write the settings file with a rising modification time. It then builds a manager, calls
 * initLoggers and/or initTrafficLoggers, and checks levels through spdlog's global registry and
 * output through file polling, since writes land in the files later. Runtime reload, traffic
 * logger replacement, name release on destruction, failure on an unwritable directory and
 * out-of-range message levels are also covered.
 */
#include "logging/tolv_logger.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "logging/log.h"
#include "tests/logging/wait_for.h"

namespace {
using namespace std::chrono_literals;

// True when some line of `text` is the default pattern "[%Y.%m.%d-%T.%e|%L]: %v"
// with level letter `level` and message `message`.
bool hasDefaultLine(const std::string& text, char level, const std::string& message) {
  // Each '#' stands for one digit, so for level 'E' the prefix is the 29 characters
  // "[####.##.##-##:##:##.###|E]: ".
  const std::string shape = "[####.##.##-##:##:##.###|" + std::string(1, level) + "]: ";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Cheap filter first: with a 29-character prefix and the 21-character "Start TOLV Common Log",
    // only 50-character lines ending in that message reach the character-by-character check.
    if (line.size() != shape.size() + message.size() || line.compare(shape.size(), message.size(), message) != 0)
      continue;
    bool matches = true;
    for (size_t i = 0; i < shape.size() && matches; ++i)
      matches = shape[i] == '#' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (matches) return true;
  }
  return false;
}

class TolvLoggerTest : public ::testing::Test {
 protected:
  // Each call builds a new manager over the fixture's directory and settings path with a 20 ms
  // interval, so tests that wait on the monitor finish quickly.
  std::unique_ptr<TolvLogger> makeLogger() {
    return std::make_unique<TolvLogger>(m_dir.path(), m_settings, 20ms);
  }
  // Rewrites the settings file with a later time stamp, so the monitor sees it at once.
  void rewriteSettings(const std::string& text) {
    writeFile(m_settings, text);
    // Starting from a fixed value and adding ten seconds per rewrite makes every stamp strictly
    // later than the last, however fast the test runs.
    m_stamp += 10;
    setModificationTime(m_settings, m_stamp);
  }

  TempDir m_dir;
  // Depends on m_dir being declared first, so the directory exists when this path is built.
  const std::string m_settings = m_dir.file("client.ini");
  std::time_t m_stamp = 1600000000;
};

// No settings file is written here, so every logger must come up with the default file, level and
// pattern.
TEST_F(TolvLoggerTest, WithoutSettingsEveryLoggerUsesDefaults) {
  auto logger = makeLogger();
  logger->initLoggers(false);
  ASSERT_TRUE(logger->mainLoggersReady());

  // Defaults give both the log level and the flush level as err for each of the three file
  // loggers.
  for (const char* name : {"common", "policies", "status"}) {
    auto found = spdlog::get(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->level(), spdlog::level::err) << name;
    EXPECT_EQ(found->flush_level(), spdlog::level::err) << name;
  }
  ASSERT_NE(spdlog::get("console"), nullptr);

  const std::string common = m_dir.file("tolv.log");
  ASSERT_TRUE(fileEventuallyContains(common, "Option file could not be found, so all configurations set up default."));
  EXPECT_TRUE(fileEventuallyContains(m_dir.file("tolv_status.log"), "Start TOLV Status Logs"));
  EXPECT_TRUE(fileEventuallyContains(m_dir.file("tolv_policies.log"), "Start TOLV Apply Policies Logs"));

  // Default pattern "[%Y.%m.%d-%T.%e|%L]: %v".
  const std::string text = readFile(common);
  // The separator line of 140 underscores and the start banner are written at critical level, so
  // they pass an err threshold.
  EXPECT_TRUE(hasDefaultLine(text, 'C', std::string(140, '_'))) << text;
  EXPECT_TRUE(hasDefaultLine(text, 'C', "Start TOLV Common Log")) << text;
  EXPECT_TRUE(hasDefaultLine(text, 'E', "Option file could not be found, so all configurations set up default."))
      << text;
}

// One section per logger; the policies section uses a level name the parser does not know.
TEST_F(TolvLoggerTest, SectionsSetPathPatternAndLevels) {
  rewriteSettings(
      "[Tolv_Common_Log]\nPath = " + m_dir.file("custom.log") +
      "\nPattern = <%l> %v\nLevel = info\nFlushLevel = info\n"
      "[Tolv_Policies_Log]\nLevel = chatty\n"
      "[Tolv_Status_Log]\nLevel = debug\n");
  auto logger = makeLogger();
  logger->initLoggers(false);

  EXPECT_EQ(spdlog::get("common")->level(), spdlog::level::info);
  EXPECT_EQ(spdlog::get("policies")->level(), spdlog::level::err) << "unknown level names mean err";
  EXPECT_EQ(spdlog::get("status")->level(), spdlog::level::debug);

  // A debug line under an info threshold must never reach the file; the check for it comes after
  // the info line has appeared.
  logCommons(LOG_DEBUG, "hidden line");
  logCommons(LOG_INFO, "peer 10.1.2.3 up");
  const std::string path = m_dir.file("custom.log");
  ASSERT_TRUE(fileEventuallyContains(path, "<info> peer 10.1.2.3 up\n"));
  const std::string text = readFile(path);
  // The start lines are formatted with the custom "<%l> %v" pattern too, so the pattern is applied
  // before they are written.
  EXPECT_NE(text.find("<critical> Start TOLV Common Log\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<critical> Option file applied successfully.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden line"), std::string::npos);
  // Once a Path is set, the default common file is not created at all.
  EXPECT_FALSE(boost::filesystem::exists(m_dir.file("tolv.log")));
}

TEST_F(TolvLoggerTest, LevelsFollowTheSettingsFileWhileRunning) {
  rewriteSettings("[Tolv_Status_Log]\nLevel = err\n[Tolv_Traffics_Log]\nLevel = warn\n");
  auto logger = makeLogger();
  logger->initLoggers(false);
  // Two traffic loggers, traffics0 and traffics1; the second argument is passed as true here.
  logger->initTrafficLoggers(2, true);
  ASSERT_TRUE(logger->trafficLoggersReady());
  ASSERT_EQ(spdlog::get("traffics1")->level(), spdlog::level::warn);
  // The monitor's first check takes the file's time stamp as the baseline.
  const uint64_t armed = logger->settingsChecks() + 1;
  ASSERT_TRUE(eventually([&] { return logger->settingsChecks() >= armed; }));

  rewriteSettings("[Tolv_Status_Log]\nLevel = info\nPath = " + m_dir.file("moved.log") +
                  "\n[Tolv_Traffics_Log]\nLevel = trace\n");
  EXPECT_TRUE(eventually([] { return spdlog::get("status")->level() == spdlog::level::info; }));
  // The single traffics section applies to every traffic logger, so both indexes switch to trace.
  EXPECT_TRUE(eventually([] { return spdlog::get("traffics0")->level() == spdlog::level::trace; }));
  EXPECT_EQ(spdlog::get("traffics1")->level(), spdlog::level::trace);

  // Only levels change at run time: the status log stays where it was.
  logStatus(LOG_INFO, "still here");
  EXPECT_TRUE(fileEventuallyContains(m_dir.file("tolv_status.log"), "still here"));
  EXPECT_FALSE(boost::filesystem::exists(m_dir.file("moved.log")));

  // The settings file disappears: levels stay, the common log says why.
  boost::filesystem::remove(m_settings);
  // Called directly instead of waiting for the monitor, so the outcome of the missing file is
  // checked at once.
  logger->applyLoggerConfig();
  EXPECT_EQ(spdlog::get("status")->level(), spdlog::level::info);
}

TEST_F(TolvLoggerTest, TrafficLoggersAreReplacedPerCount) {
  auto logger = makeLogger();
  logger->initTrafficLoggers(3, false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(fileEventuallyContains(m_dir.file("tolv_traffics" + std::to_string(i) + ".log"),
                                       "Start TOLV Traffic[" + std::to_string(i) + "] Log"));
  }
  // Re-initialising with a smaller count unregisters the higher-numbered names, leaving only
  // traffics0.
  logger->initTrafficLoggers(1, false);
  EXPECT_EQ(logger->trafficLoggerCount(), 1);
  EXPECT_NE(spdlog::get("traffics0"), nullptr);
  EXPECT_EQ(spdlog::get("traffics1"), nullptr);
  EXPECT_EQ(spdlog::get("traffics2"), nullptr);

  // The first argument picks the traffic logger by index, here traffics0.
  logTraffics(0, LOG_ERR, "drop 10.1.2.3 -> 10.3.2.1");
  EXPECT_TRUE(fileEventuallyContains(m_dir.file("tolv_traffics0.log"), "drop 10.1.2.3 -> 10.3.2.1"));
}

// The inner scope ends the first manager, so every name it registered must leave spdlog's
// registry; otherwise the second manager's registration under the same names would throw.
TEST_F(TolvLoggerTest, DestructionReleasesTheNames) {
  {
    auto first = makeLogger();
    first->initLoggers(true);
    first->initTrafficLoggers(1, true);
  }
  for (const char* name : {"common", "policies", "status", "console", "traffics0"})
    EXPECT_EQ(spdlog::get(name), nullptr) << name;
  auto second = makeLogger();
  EXPECT_NO_THROW(second->initLoggers(false));
}

// No temporary directory here: the death test's child exits without cleaning up.
TEST(TolvLoggerFailureTest, UnwritableDirectoryFailsLoudly) {
  // Directories cannot be created under /proc, so both init calls hit the failure path.
  TolvLogger blocked("/proc/vexa-no-such-dir/logs", "/proc/vexa-no-such-dir/client.ini", 20ms);
  EXPECT_THROW(blocked.initLoggers(false), std::runtime_error);

  // The threadsafe style re-runs the test binary for the child instead of forking the current
  // process with its running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without their logs the workers cannot run: the process ends, and says it failed.
  EXPECT_EXIT(blocked.initTrafficLoggers(1, false), ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

// getLogger reports a missing name on stdout with this exact text and returns null instead of
// throwing.
TEST(GetLoggerTest, AbsentLoggerIsReported) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(getLogger("no-such-logger"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error in get logger:[Empty logger exception]\n");
}

}  // namespace

namespace {

// Only LOG_TRACE is a valid level here; LOG_OFF, 42 and -1 must all be dropped, and "last line"
// serves as the marker that the earlier calls have been handled.
TEST_F(TolvLoggerTest, LevelsOutsideTheMessageRangeAreIgnored) {
  rewriteSettings("[Tolv_Common_Log]\nLevel = trace\nFlushLevel = trace\n");
  auto logger = makeLogger();
  logger->initLoggers(false);
  logCommons(LOG_OFF, "level off");
  logCommons(42, "level 42");
  logCommons(-1, "level -1");
  logCommons(LOG_TRACE, "last line");
  const std::string path = m_dir.file("tolv.log");
  ASSERT_TRUE(fileEventuallyContains(path, "last line"));
  const std::string text = readFile(path);
  EXPECT_EQ(text.find("level "), std::string::npos) << text;
}

}  // namespace
