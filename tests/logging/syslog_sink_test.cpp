/*
 * Tests SyslogSink, which sends each formatted log line as one UDP datagram to a numeric address
 * and port; a local collector socket receives them. A malformed or non-numeric address makes the
 * sink constructor throw, and SpdLogConfigure::addSysLogger turns that into a null result plus a
 * stderr message. TolvLogger attaches a syslog sink to a logger only when both the logger's own
 * section and the NetMonitor section enable syslog.
 */
#include "logging/syslog_sink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging/spdlog_configure.h"
#include "logging/tolv_logger.h"
#include "tests/logging/wait_for.h"

namespace {
using namespace std::chrono_literals;

// A UDP collector on 127.0.0.1 with a kernel-chosen port.
class Collector {
 public:
  Collector() {
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address leaves port 0, so bind lets the kernel pick a free port, which
    // getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // A 200 ms receive timeout over 50 attempts in receives() bounds the wait at ten seconds.
    timeval timeout{0, 200000};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~Collector() { ::close(m_socket); }
  uint16_t port() const { return m_port; }

  // Reads datagrams (for up to ten seconds) until one contains `text`.
  bool receives(const std::string& text) {
    char buffer[2048];
    for (int i = 0; i < 50; ++i) {
      const ssize_t size = ::recv(m_socket, buffer, sizeof(buffer), 0);
      // Datagrams that do not hold the text are skipped, so stray messages do not end the wait
      // early.
      if (size > 0 && std::string(buffer, size).find(text) != std::string::npos) {
        m_last = std::string(buffer, size);
        return true;
      }
    }
    return false;
  }
  const std::string& last() const { return m_last; }

 private:
  int m_socket = -1;
  uint16_t m_port = 0;
  std::string m_last;
};

TEST(SyslogSinkTest, EachLineIsOneDatagram) {
  Collector collector;
  auto sink = std::make_shared<SyslogSink>("127.0.0.1", collector.port());
  sink->set_pattern("<%l> %v");
  spdlog::logger logger("syslog-direct", sink);
  logger.error("tunnel to 10.1.2.3 down");
  ASSERT_TRUE(collector.receives("tunnel to 10.1.2.3 down"));
  // The datagram carries the formatted line, including its trailing newline.
  EXPECT_EQ(collector.last(), "<error> tunnel to 10.1.2.3 down\n");
}

TEST(SyslogSinkTest, BadAddressIsRefused) {
  EXPECT_THROW(SyslogSink("10.1.2", 514), spdlog::spdlog_ex);
  EXPECT_THROW(SyslogSink("", 514), spdlog::spdlog_ex);

  SpdLogConfigure configure;
  SpdLogConfig config;
  // A host name is refused just like a malformed address.
  config.syslogAddress = "collector.example";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(configure.addSysLogger(config), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot create syslog sink: Invalid syslog server address\n");
}

TEST(SyslogSinkTest, LoggerSendsOnlyWhenBothSwitchesAreOn) {
  TempDir dir;
  Collector collector;
  const std::string port = std::to_string(collector.port());
  writeFile(dir.file("client.ini"),
            "[Tolv_Common_Log]\nsyslogEnable = true\nPattern = %v\n"
            "[Tolv_Status_Log]\nsyslogEnable = true\n"
            "[Tolv_Policies_Log]\nsyslogEnable = false\n"
            "[NetMonitor]\nSyslogEnable = true\nSyslogIPAdress = 127.0.0.1\nDestinationPort = " + port + "\n");
  TolvLogger logger(dir.path(), dir.file("client.ini"), 20ms);
  logger.initLoggers(false);
  EXPECT_TRUE(collector.receives("Start TOLV Common Log"));
  // common has one more sink than policies, whose own section turned syslog off.
  EXPECT_EQ(spdlog::get("common")->sinks().size(), 2u);
  EXPECT_EQ(spdlog::get("policies")->sinks().size(), 1u);

  TempDir off;
  writeFile(off.file("client.ini"),
            "[Tolv_Common_Log]\nsyslogEnable = true\n"
            "[NetMonitor]\nSyslogEnable = false\nSyslogIPAdress = 127.0.0.1\nDestinationPort = " + port + "\n");
  SpdLogConfigFile file(off.file("client.ini"));
  // With NetMonitor's switch off, the section's own syslogEnable = true still reads as false.
  EXPECT_FALSE(SpdLogConfig::read(file.option(), "Tolv_Common_Log", "common", "x.log").syslogEnable);
}

}  // namespace
