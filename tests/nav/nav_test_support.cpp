/*
 * Provides test helpers: dotted IPv4 text and ports converted to network order, a client
 * CPacketFormat with a fixed destination and virtualised address, a recorder that replaces the
 * process-wide shell runner while it lives, a capture of the "common" spdlog logger into a string,
 * and a temporary directory deleted on destruction. ShellRecorder restores the previous runner
 * when it ends. LogCapture drops "common" without restoring it.
 */
#include "nav_test_support.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>

namespace navtest {

uint32_t ip(const char* dotted) {
  in_addr addr{};
  // inet_pton returns 1 only for valid text; on failure the test fails naming the text, and the
  // zeroed address is returned.
  EXPECT_EQ(inet_pton(AF_INET, dotted, &addr), 1) << dotted;
  return addr.s_addr;
}

uint16_t port(uint16_t hostPort) { return htons(hostPort); }

CPacketFormat clientPacket(const char* natAddr, uint16_t natPort, const char* realAddr, uint32_t userId,
                           uint16_t dstPort) {
  CPacketFormat packet;
  // etherType is set in host order, while addresses and ports are in network order.
  packet.etherType = 0x0800;
  packet.protocol = 6;
  packet.srcAddr = ip(realAddr);
  packet.dstAddr = ip("192.168.40.9");
  packet.srcPort = port(51515);
  packet.dstPort = port(dstPort);
  packet.tunnelSrcAddr = ip(natAddr);
  packet.tunnelSrcPort = port(natPort);
  packet.userId = userId;
  packet.navRealAddr = ip("172.20.1.2");
  return packet;
}

ShellRecorder::ShellRecorder() {
  // The runner may be called from other threads, hence the mutex; returning 0 makes every command
  // look successful.
  previous_ = varnek::setShellRunner([this](const std::string& command) {
    std::lock_guard guard(mutex_);
    commands_.push_back(command);
    return 0;
  });
}

ShellRecorder::~ShellRecorder() { varnek::setShellRunner(previous_); }

std::vector<std::string> ShellRecorder::commands() const {
  std::lock_guard guard(mutex_);
  return commands_;
}

LogCapture::LogCapture() {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
  sink->set_pattern("%v");
  logger_ = std::make_shared<spdlog::logger>("common", sink);
  logger_->set_level(spdlog::level::trace);
  // Dropped first because spdlog refuses to register a second logger under a name already in use.
  spdlog::drop("common");
  spdlog::register_logger(logger_);
}

LogCapture::~LogCapture() { spdlog::drop("common"); }

std::string LogCapture::text() const {
  // Flushed so every logged line has reached the stream before it is read.
  logger_->flush();
  return stream_.str();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "navtest.XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the buffer itself, which is why pattern is copied into path_
  // only afterwards.
  const char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::read(const std::string& name) const {
  // A missing file reads as an empty string.
  std::ifstream in(path_ / name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace navtest
