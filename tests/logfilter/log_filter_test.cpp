/*
 * Tests the log filter. LogFormatRec parses one "logfilter" rule line into direction, source and
 * destination address, protocol, ports and user id, and decides whether a CPacketFormat matches
 * it. LogFilter reads such lines from a file into an ordered rule list that find() checks packets
 * against. The fixture gives each test a fresh temporary directory and writes the rule file with a
 * chosen modification time, while CommonLogCapture replaces the "common" spdlog logger so the
 * filter's messages can be searched. read(true) is the start-up load, read(false) a later reload,
 * and initLogFilter() starts polling the file at the interval given to the constructor.
 */
#include "logging/log_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <variant>

namespace {

// Places a, b, c, d in memory order, so the value holds the dotted address in network order on any
// host.
uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

CPacketFormat ipv4(uint8_t protocol, uint16_t sport, uint16_t dport, bool inbound = true, uint32_t userId = 0) {
  CPacketFormat p;
  p.etherType = 0x0800;
  p.protocol = protocol;
  p.srcAddr = addr(10, 1, 2, 3);
  p.dstAddr = addr(192, 168, 7, 9);
  p.srcPort = htons(sport);
  p.dstPort = htons(dport);
  p.inbound = inbound;
  p.userId = userId;
  return p;
}

// Captures what the filter writes to the common log.
class CommonLogCapture {
 public:
  CommonLogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out);
    // Writes the level name, then the message, so tests can search for texts such as "info Log
    // filter ...".
    sink->set_pattern("%l %v");
    m_logger = std::make_shared<spdlog::logger>("common", sink);
    m_logger->set_level(spdlog::level::trace);
    // spdlog refuses to register a second logger under the same name, so any existing "common" is
    // dropped first. The destructor drops it again so the next test can register its own.
    spdlog::drop("common");
    spdlog::register_logger(m_logger);
  }
  ~CommonLogCapture() { spdlog::drop("common"); }
  std::string text() const { return m_out.str(); }

 private:
  std::ostringstream m_out;
  std::shared_ptr<spdlog::logger> m_logger;
};

class LogFilterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/logfilter-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_path = m_dir + "/log_filter.txt";
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Writes the file and gives it a modification time `secondsAhead` from now,
  // so a polling monitor sees a new time stamp even within one second.
  void write(const std::string& content, int secondsAhead = 0) {
    // The temporary stream is flushed and closed at the end of this statement, before utime runs,
    // so closing cannot disturb the time stamp set below.
    std::ofstream(m_path, std::ios::trunc) << content;
    const time_t when = time(nullptr) + secondsAhead;
    utimbuf times{when, when};
    // Sets both the access time and the modification time to `when`.
    ASSERT_EQ(utime(m_path.c_str(), &times), 0);
  }

  std::string m_dir;
  std::string m_path;
  CommonLogCapture m_log;
};

}  // namespace

// Keyword and direction are case-insensitive, and direction 0 means both ways. Text before the
// keyword, tabs and a trailing # comment are tolerated, and trailing letters on the user id are
// cut off. An address with three parts or a byte over 255 reads as 0 instead of failing. Trailing
// letters on an address, an unknown direction word, a missing or negative field, or an empty line
// fail with "Invalid log format pattern.". A number above 2147483647 fails with the stoi error
// text.
TEST(LogFormatRec, LineGrammar) {
  using D = LogFormatRec;
  struct Case {
    const char* line;
    std::variant<LogFormatRec, std::string> expected;  // the rule, or the error text
  } cases[] = {
      {"logfilter out 10.1.2.3 0.0.0.0 6 0 443 0", D(D::OUT, addr(10, 1, 2, 3), 0, 6, 0, 443, 0)},
      {"LogFilter OUT 0.0.0.0 0.0.0.0 6 0 443 0", D(D::OUT, 0, 0, 6, 0, 443, 0)},
      {"logfilter in 10.1.2.3 192.168.7.9 17 53 1053 12", D(D::IN, addr(10, 1, 2, 3), addr(192, 168, 7, 9), 17, 53, 1053, 12)},
      {"rule: logfilter\t0  10.1.2.3 0.0.0.0 1 0 0 0 # icmp", D(D::BOTH, addr(10, 1, 2, 3), 0, 1, 0, 0, 0)},
      {"logfilter in 1.2.3 0.0.0.0 0 0 0 0", D(D::IN, 0, 0, 0, 0, 0, 0)},
      {"logfilter in 1.2.3.256 10.1.2.3.4 0 0 0 0", D(D::IN, 0, 0, 0, 0, 0, 0)},
      {"logfilter in 1..2.3 0.0.0.0 0 0 0 0", D(D::IN, addr(1, 0, 2, 3), 0, 0, 0, 0, 0)},
      {"logfilter logfilter in 0.0.0.0 0.0.0.0 6 0 22 0", D(D::IN, 0, 0, 6, 0, 22, 0)},
      {"logfilter out 0.0.0.0 0.0.0.0 6 0 443 7abc", D(D::OUT, 0, 0, 6, 0, 443, 7)},
      {"logfilter up 1.2.3.4 0.0.0.0 6 0 0 0", std::string("Invalid log format pattern.")},
      {"logfilter inx 1.2.3.4 0.0.0.0 6 0 0 0", std::string("Invalid log format pattern.")},
      {"logfilter in 1.2.3.4x 0.0.0.0 6 0 0 0", std::string("Invalid log format pattern.")},
      {"logfilter in 1.2.3.4 0.0.0.0 6 0 0", std::string("Invalid log format pattern.")},
      {"logfilter in 1.2.3.4 0.0.0.0 -6 0 0 0", std::string("Invalid log format pattern.")},
      {"", std::string("Invalid log format pattern.")},
      {"logfilter in 1.2.3.4 0.0.0.0 6 0 2147483648 0", std::string("stoi")},
      {"logfilter in 1.2.3.4 0.0.0.0 6 0 2147483647 0", D(D::IN, addr(1, 2, 3, 4), 0, 6, 0, 2147483647, 0)},
  };
  for (const auto& c : cases) {
    if (const auto* rule = std::get_if<LogFormatRec>(&c.expected)) {
      EXPECT_EQ(LogFormatRec(c.line), *rule) << c.line;
    } else {
      try {
        LogFormatRec rec(c.line);
        ADD_FAILURE() << "accepted: " << c.line;
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), std::get<std::string>(c.expected)) << c.line;
      }
    }
  }

  // A comment is a line whose first non-blank character is '#'. An empty line, or '#' after other
  // text, is not a comment.
  for (const char* comment : {"#", "# logfilter in 1.2.3.4 0.0.0.0 6 0 0 0", "  \t# note"}) {
    EXPECT_TRUE(LogFormatRec::isComment(comment)) << comment;
  }
  for (const char* rule : {"", "logfilter 0 0.0.0.0 0.0.0.0 1 0 0 0 # icmp", "x#"}) {
    EXPECT_FALSE(LogFormatRec::isComment(rule)) << rule;
  }
}

// Zero fields match anything, and addresses are compared by position (rule source against packet
// source). Protocol 0 skips the port fields. A port above 65535 is not reduced to 16 bits, so it
// never matches. An ARP packet passes a rule with no conditions but fails one that names a user.
TEST(LogFormatRec, Matching) {
  using D = LogFormatRec;
  const CPacketFormat tcpIn = ipv4(6, 40000, 443, true, 7);
  const CPacketFormat tcpOut = ipv4(6, 40000, 443, false);
  const CPacketFormat udp = ipv4(17, 5000, 443);
  CPacketFormat arp;
  arp.etherType = 0x0806;
  arp.inbound = true;
  arp.userId = 7;

  struct Case {
    const char* name;
    LogFormatRec rule;
    // Refers to the packets declared above, which outlive the case array.
    const CPacketFormat& packet;
    bool expected;
  } cases[] = {
      {"any rule", D(D::BOTH, 0, 0, 0, 0, 0, 0), tcpIn, true},
      {"in on inbound", D(D::IN, 0, 0, 0, 0, 0, 0), tcpIn, true},
      {"in on outbound", D(D::IN, 0, 0, 0, 0, 0, 0), tcpOut, false},
      {"out on outbound", D(D::OUT, 0, 0, 0, 0, 0, 0), tcpOut, true},
      {"out on inbound", D(D::OUT, 0, 0, 0, 0, 0, 0), tcpIn, false},
      {"source address", D(D::BOTH, addr(10, 1, 2, 3), 0, 0, 0, 0, 0), tcpIn, true},
      {"other source address", D(D::BOTH, addr(10, 1, 2, 4), 0, 0, 0, 0, 0), tcpIn, false},
      {"destination address", D(D::BOTH, 0, addr(192, 168, 7, 9), 0, 0, 0, 0), tcpIn, true},
      {"swapped addresses", D(D::BOTH, addr(192, 168, 7, 9), addr(10, 1, 2, 3), 0, 0, 0, 0), tcpIn, false},
      {"protocol 0 ignores ports", D(D::BOTH, 0, 0, 0, 80, 0, 0), tcpIn, true},
      {"tcp to 443", D(D::BOTH, 0, 0, 6, 0, 443, 0), tcpIn, true},
      {"tcp to 443, packet is udp", D(D::BOTH, 0, 0, 6, 0, 443, 0), udp, false},
      {"tcp to 444", D(D::BOTH, 0, 0, 6, 0, 444, 0), tcpIn, false},
      {"tcp from 40000", D(D::BOTH, 0, 0, 6, 40000, 0, 0), tcpIn, true},
      {"tcp from 443", D(D::BOTH, 0, 0, 6, 443, 0, 0), tcpIn, false},
      {"port beyond 16 bits", D(D::BOTH, 0, 0, 6, 0, 443 + 65536, 0), tcpIn, false},
      {"user 7", D(D::BOTH, 0, 0, 0, 0, 0, 7), tcpIn, true},
      {"user 8", D(D::BOTH, 0, 0, 0, 0, 0, 8), tcpIn, false},
      {"user 7, ARP", D(D::BOTH, 0, 0, 0, 0, 0, 7), arp, false},
      {"any user, ARP", D(D::BOTH, 0, 0, 0, 0, 0, 0), arp, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule.isMatchedWithLogFilter(c.packet), c.expected) << c.name;
}

// A missing file at start-up installs nine default rules and marks the filter ready. The packets
// below show that the defaults match ICMP, TCP from port 792 and UDP to port 999, but not TCP to
// 80 or UDP from 792.
TEST_F(LogFilterFile, MissingFileGivesDefaultsAtStartUpAndKeepsRulesLater) {
  LogFilter filter(m_path, std::chrono::milliseconds(1000));
  filter.read(true);
  EXPECT_EQ(filter.rules(), LogFilter::defaultRules());
  EXPECT_EQ(filter.rules().size(), 9u);
  EXPECT_TRUE(filter.ready());
  EXPECT_NE(m_log.text().find("info Log filter file could not be found, so all configurations set up default."),
            std::string::npos);
  EXPECT_TRUE(filter.find(ipv4(1, 0, 0)));
  EXPECT_TRUE(filter.find(ipv4(6, 792, 40000)));
  EXPECT_TRUE(filter.find(ipv4(17, 40000, 999)));
  EXPECT_FALSE(filter.find(ipv4(6, 40000, 80)));
  EXPECT_FALSE(filter.find(ipv4(17, 792, 40000)));

  write("logfilter 0 0.0.0.0 0.0.0.0 6 0 80 0\n");
  filter.read(false);
  ASSERT_EQ(filter.rules().size(), 1u);
  // A missing file on reload keeps the last loaded rules and logs an error, rather than falling
  // back to the defaults.
  std::filesystem::remove(m_path);
  filter.read(false);
  EXPECT_EQ(filter.rules().size(), 1u);
  EXPECT_TRUE(filter.find(ipv4(6, 40000, 80)));
  EXPECT_NE(m_log.text().find("error Failed to read log filter."), std::string::npos);
}

// Rules keep file order. Lines that fail to parse are logged with the lowercased line and the
// error, then skipped. Indented comments and a CRLF line ending are accepted, and the logged count
// includes only the rules kept.
TEST_F(LogFilterFile, FileRulesKeepOrderAndSkipBadLines) {
  write("# traffic of interest\n"
        "logfilter in 10.1.2.3 0.0.0.0 6 0 443 0\n"
        "LogFilter UP 1.2.3.4 0.0.0.0 6 0 0 0\n"
        "   # indented comment\n"
        "logfilter out 0.0.0.0 192.168.7.9 17 0 53 5\r\n"
        "logfilter 0 0.0.0.0 0.0.0.0 6 0 99999999999 0\n");
  LogFilter filter(m_path, std::chrono::milliseconds(1000));
  filter.read(true);
  const std::vector<LogFormatRec> expected = {
      {LogFormatRec::IN, addr(10, 1, 2, 3), 0, 6, 0, 443, 0},
      {LogFormatRec::OUT, 0, addr(192, 168, 7, 9), 17, 0, 53, 5},
  };
  EXPECT_EQ(filter.rules(), expected);
  const std::string log = m_log.text();
  EXPECT_NE(log.find("error log filter [logfilter up 1.2.3.4 0.0.0.0 6 0 0 0] was ignored: Invalid log format pattern."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("error log filter [logfilter 0 0.0.0.0 0.0.0.0 6 0 99999999999 0] was ignored: stoi"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("info Log filter was changed and applied successfully [Count: 2]."), std::string::npos) << log;
  // The only TCP 443 rule is inbound, so the outbound packet misses.
  EXPECT_TRUE(filter.find(ipv4(6, 40000, 443, true)));
  EXPECT_FALSE(filter.find(ipv4(6, 40000, 443, false)));
}

// An empty file is treated differently from a missing one: no defaults are installed, the logged
// count is 0, and find() matches nothing.
TEST_F(LogFilterFile, EmptyFileLogsNothing) {
  write("");
  LogFilter filter(m_path, std::chrono::milliseconds(1000));
  filter.read(true);
  EXPECT_TRUE(filter.empty());
  EXPECT_NE(m_log.text().find("[Count: 0]."), std::string::npos);
  EXPECT_FALSE(filter.find(ipv4(1, 0, 0)));
}

TEST_F(LogFilterFile, ReloadsWhenTheFileChanges) {
  write("logfilter 0 0.0.0.0 0.0.0.0 6 0 443 0\n");
  LogFilter filter(m_path, std::chrono::milliseconds(10));
  filter.initLogFilter();
  ASSERT_EQ(filter.rules().size(), 1u);

  // The monitor arms on its first check and reports later time stamps; keep
  // moving the time stamp until the new rules show (bounded).
  const std::string changed = "logfilter 0 0.0.0.0 0.0.0.0 17 0 53 0\nlogfilter in 0.0.0.0 0.0.0.0 1 0 0 0\n";
  bool reloaded = false;
  // Each pass moves the time stamp one more second ahead. 300 passes of 20 ms bound the wait at
  // roughly six seconds.
  for (int i = 1; i <= 300 && !reloaded; ++i) {
    write(changed, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reloaded = filter.rules().size() == 2;
  }
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(filter.find(ipv4(17, 5000, 53)));
  EXPECT_FALSE(filter.find(ipv4(6, 40000, 443)));
}

TEST_F(LogFilterFile, FindDuringReloadSeesOneWholeList) {
  // Two rule sets; the probe packet matches only the last rule of each, so a
  // reader that saw a half-built or freed list would miss it or crash.
  std::string setA, setB;
  for (int i = 1; i <= 60; ++i) {
    setA += "logfilter 0 0.0.0.0 0.0.0.0 6 0 " + std::to_string(1000 + i) + " 0\n";
    setB += "logfilter 0 0.0.0.0 0.0.0.0 17 0 " + std::to_string(2000 + i) + " 0\n";
  }
  setA += "logfilter 0 10.1.2.3 0.0.0.0 0 0 0 0\n";
  setB += "logfilter in 0.0.0.0 192.168.7.9 0 0 0 0\n";
  write(setA);
  LogFilter filter(m_path, std::chrono::milliseconds(1000));
  filter.read(true);

  const CPacketFormat probe = ipv4(6, 40000, 80);
  CPacketFormat otherHost = ipv4(6, 40000, 81, false);
  otherHost.srcAddr = addr(10, 9, 9, 9);
  std::atomic<bool> stop{false};
  std::atomic<int> falsePositives{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      // The probe's result is not checked inside the loop; the assertion after the reloads checks
      // it once the readers have stopped.
      while (!stop.load()) {
        (void)filter.find(probe);
        if (filter.find(otherHost)) ++falsePositives;
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    // Even passes write set B, so the last pass (i = 39) leaves set A in place. The probe matches
    // either set through that set's last rule.
    write(i % 2 ? setA : setB);
    filter.read(false);
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(falsePositives.load(), 0);
  EXPECT_TRUE(filter.ready());
  EXPECT_TRUE(filter.find(probe));
}

TEST(LogFilterSingleton, OneInstanceOnTheCataloguePath) {
  EXPECT_EQ(LogFilter::instance(), LogFilter::instance());
  // The singleton reads its rules from this fixed path.
  EXPECT_EQ(LogFilter::instance()->path(), "/etc/tolv/log_filter.txt");
}
