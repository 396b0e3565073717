#pragma once
// Shared fixture pieces: a recording shell runner (so nothing is ever run on
// the host), a captured "common" logger, a temporary special-log directory and
// packet builders.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "utils/shell_runner.h"
#include "vexa/packet/packet_format.h"

namespace navtest {

uint32_t ip(const char* dotted);   // network order
uint16_t port(uint16_t hostPort);  // network order

CPacketFormat clientPacket(const char* natAddr, uint16_t natPort, const char* realAddr, uint32_t userId = 7,
                           uint16_t dstPort = 443);

// Records every shell command instead of running it.
class ShellRecorder {
 public:
  ShellRecorder();
  ~ShellRecorder();
  std::vector<std::string> commands() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  varnek::ShellRunner previous_;
};

// Captures the "common" logger's lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> logger_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace navtest
