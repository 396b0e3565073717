// The metrics file: valid exposition text, atomically replaced, and written by
// an engine at its status line when the settings name a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "exposition_reader.h"
#include "staged_config.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/metrics_file.h"

namespace {

MetricsSnapshot sample() {
  MetricsSnapshot s;
  s.startTime = 1700000000;
  s.workers = 2;
  s.packets = 1234;
  s.queueLength = 3;
  s.queueRefused = 1;
  // The third name holds a quote, a backslash and a line feed, which must be escaped when rendered
  // and decoded when read back.
  s.events = {{"AntiReplay", 5}, {"DecFail", 0}, {"Odd \"name\"\\\n", 1}};
  s.traffic[{"gateway", "received"}] = {1500, 1};
  // Two associations with the same spi but different direction and peer must render as separate
  // series.
  s.associations[{"4097", "out", "198.51.100.2"}] = {10, 14000, 0, 0};
  s.associations[{"4097", "in", "any"}] = {9, 12600, 2, 1};
  // The test below expects the last field as the socket_full drop count of queue 0.
  s.kernelQueues = {{0, 4, 7, 8}};
  return s;
}

TEST(MetricsFile, RendersAValidExpositionWithEveryFamily) {
  // An empty error means the rendered text passed every check of the strict reader.
  const exposition::Parsed parsed = exposition::parse(renderMetrics(sample()));
  ASSERT_EQ(parsed.error, "");
  // Each family must carry a TYPE line, even when it has few series.
  for (const char* family :
       {"vexad_events_total", "vexad_packets_total", "vexad_traffic_bytes_total", "vexad_traffic_packets_total",
        "vexad_association_packets_total", "vexad_association_bytes_total", "vexad_association_replay_drops_total",
        "vexad_association_integrity_drops_total", "vexad_queue_length", "vexad_kernel_queue_waiting",
        "vexad_kernel_queue_dropped_total"})
    EXPECT_TRUE(parsed.types.count(family)) << family;
  const auto& v = parsed.series;
  // Keys are in the reader's form: labels sorted by name, each followed by a comma, values
  // unescaped.
  EXPECT_EQ(v.at("vexad_events_total{name=\"AntiReplay\",}"), 5);
  // The key holds the decoded name, so a match proves the escaping round trip.
  EXPECT_EQ(v.at("vexad_events_total{name=\"Odd \"name\"\\\n\",}"), 1);  // escaped and read back
  // The labels are rendered as spi, direction and peer but appear sorted by name in the key.
  EXPECT_EQ(v.at("vexad_association_bytes_total{direction=\"out\",peer=\"198.51.100.2\",spi=\"4097\",}"), 14000);
  EXPECT_EQ(v.at("vexad_association_replay_drops_total{direction=\"in\",peer=\"any\",spi=\"4097\",}"), 2);
  EXPECT_EQ(v.at("vexad_kernel_queue_dropped_total{queue=\"0\",reason=\"socket_full\",}"), 8);
  EXPECT_EQ(v.at("vexad_traffic_bytes_total{direction=\"received\",scope=\"gateway\",}"), 1500);
  EXPECT_EQ(parsed.types.at("vexad_queue_length"), "gauge");
  EXPECT_EQ(parsed.types.at("vexad_packets_total"), "counter");
}

TEST(MetricsFile, TheReaderRefusesWhatAScraperWould) {
  // Each text breaks exactly one rule, named in its comment.
  const char* bad[] = {
      "m 1\n",                                                 // no TYPE
      "# TYPE m counter\nm 1\nm 2\n",                          // same series twice
      "# TYPE m counter\n# TYPE m gauge\nm 1\n",               // typed twice
      "# TYPE a gauge\na 1\n# TYPE b gauge\nb 1\na 2\n",       // family split
      "# TYPE m gauge\nm{x=\"1} 1\n",                          // unclosed value
      "# TYPE m gauge\nm{1x=\"1\"} 1\n",                       // bad label name
      "# TYPE m gauge\nm{x=\"\\t\"} 1\n",                      // bad escape
      "# TYPE m gauge\nm one\n",                               // not a number
      "# TYPE 9m gauge\n",                                     // bad metric name
      "# TYPE m gauge\nm 1",                                   // no final line feed
  };
  // Only the presence of an error is asserted, not its message.
  for (const char* text : bad) EXPECT_NE(exposition::parse(text).error, "") << text;
}

TEST(MetricsFile, ReplacesTheFileWholeAndLeavesNothingBehind) {
  const std::string dir = staged::makeTempDir("metrics");
  const std::string path = dir + "/vexad.prom";
  staged::write(path, "old\n");
  // Opened before the replacement, so it should still read the old content.
  std::ifstream reader(path);  // a scraper that opened the old file
  std::string error;
  ASSERT_TRUE(replaceFileAtomically(path, "new\n", &error)) << error;
  EXPECT_EQ(staged::read(path), "new\n");
  std::string old;
  std::getline(reader, old);
  EXPECT_EQ(old, "old");  // its file was replaced, not rewritten under it
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and keeps permissions plus setuid, setgid and sticky, so any
  // stray bit fails the check.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  size_t files = 0;
  // A single regular file shows that no temporary file was left beside the target.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);

  // A target in a missing directory must fail, name the path in the error, and leave the existing
  // file alone.
  EXPECT_FALSE(replaceFileAtomically(dir + "/absent/vexad.prom", "x\n", &error));
  EXPECT_NE(error.find("absent"), std::string::npos) << error;
  EXPECT_EQ(staged::read(path), "new\n");
  std::filesystem::remove_all(dir);
}

// An engine on a settings file of its own writes the file on its status line
// (every 20th tick), and only when MetricsFile names one.
TEST(MetricsFile, TheEngineWritesItAtTheStatusLine) {
  const std::string dir = staged::makeTempDir("metrics-engine");
  const std::string settings = dir + "/client.ini";
  const std::string metrics = dir + "/vexad.prom";
  staged::write(settings, "[TOLV]\nVexaPort = 999\n");
  EngineFiles files;
  files.settingsFile = settings;
  files.hspadFile = dir + "/HSPAD.txt";
  files.gspadFile = dir + "/GSPAD.txt";
  files.specialLogDirectory = dir + "/";
  CVEXA_Main engine(files);
  // A full status cycle with no MetricsFile setting must write nothing.
  for (int tick = 0; tick < 20; ++tick) engine.DisplayStatus();
  EXPECT_FALSE(std::filesystem::exists(metrics));

  staged::write(settings, "[TOLV]\nVexaPort = 999\nMetricsFile = " + metrics + "\n");
  ::utime(settings.c_str(), nullptr);
  // Recorded before the status line, so the file should show a count of 1.
  engine.eventCounters->recordAntiReplay();
  // With 20 ticks already done, the file is expected only on the 40th call in all.
  for (int tick = 0; tick < 19; ++tick) engine.DisplayStatus();
  EXPECT_FALSE(std::filesystem::exists(metrics));  // not before the status line
  engine.DisplayStatus();
  const exposition::Parsed parsed = exposition::parse(staged::read(metrics));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.series.at("vexad_events_total{name=\"AntiReplay\",}"), 1);
  // An event that never happened still appears with value 0.
  EXPECT_EQ(parsed.series.at("vexad_events_total{name=\"QueueOverrun\",}"), 0);
  engine.eventCounters->resetStatistics();
  std::filesystem::remove_all(dir);
}

}  // namespace
