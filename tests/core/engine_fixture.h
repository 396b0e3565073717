/*
 * Gives each engine test a private temporary directory and an engine built on files inside it.
 * Helpers build raw IPv4/UDP and ARP payloads and wrap them in requests for the queue. SetUp
 * points the control options at the directory and then builds the engine. It replaces the engine's
 * logging and trace services and wires the fixture's queue so that every enqueue signals the
 * engine. TearDown undoes these steps in reverse order. CapturedLogger swaps a named spdlog logger
 * for one whose output a test can read back as a string.
 */
#pragma once
// An engine on temporary files, with a recording capture driver and loggers
// that write into strings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "grpc/control_server.h"
#include "recording_driver.h"
#include "vexa/engine/VEXA_Thread.h"

// inet_addr yields the address in network byte order, so the result can be copied straight into
// header bytes.
inline uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// A minimal IPv4/UDP datagram (28 bytes) with the given addresses.
inline std::vector<uint8_t> udpPacket(const char* src, const char* dst, uint16_t srcPort = 4000,
                                      uint16_t dstPort = 5000) {
  // Byte 0 = 0x45 gives version 4 with a 20-byte header. Byte 3 is the low byte of the total
  // length 28, byte 8 is TTL 64 and byte 9 is protocol 17 (UDP). Ports are stored high byte first.
  // Byte 25 sets the UDP length to 8, so there is no payload. Both checksums stay zero.
  std::vector<uint8_t> packet(28, 0);
  packet[0] = 0x45;
  packet[3] = 28;
  packet[8] = 64;
  packet[9] = 17;
  const uint32_t s = ip(src), d = ip(dst);
  std::memcpy(&packet[12], &s, 4);
  std::memcpy(&packet[16], &d, 4);
  packet[20] = srcPort >> 8;
  packet[21] = srcPort & 0xFF;
  packet[22] = dstPort >> 8;
  packet[23] = dstPort & 0xFF;
  packet[25] = 8;
  return packet;
}

inline std::vector<uint8_t> arpRequest() {
  // ARP fields are hardware type 1, protocol 0x0800, address lengths 6 and 4, and opcode 1
  // (request), followed by the sender MAC. Next come the sender IP, a zeroed target MAC and the
  // target IP, for 28 bytes in all.
  std::vector<uint8_t> body = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint32_t sender = ip("10.1.2.3"), target = ip("10.1.2.4");
  body.insert(body.end(), reinterpret_cast<const uint8_t*>(&sender), reinterpret_cast<const uint8_t*>(&sender) + 4);
  body.insert(body.end(), 6, 0);
  body.insert(body.end(), reinterpret_cast<const uint8_t*>(&target), reinterpret_cast<const uint8_t*>(&target) + 4);
  return body;
}

// The payload must fit in the request's IP area; the frame length adds the Ethernet header to the
// payload size.
inline _ETH_REQUEST* makeFrame(uint64_t id, uint16_t etherType, const std::vector<uint8_t>& payload) {
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  request->context = id;
  request->setEtherType(etherType);
  std::memcpy(request->ip(), payload.data(), payload.size());
  request->setFrameLength(static_cast<uint32_t>(payload.size() + kEthHeaderSize));
  return request;
}

// Keeps what a logger wrote; readable while other threads log.
class StringSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // base_sink holds mutex_ while calling sink_it_, so taking it here lets a test read while other
  // threads log.
  std::string text() {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// Captures one named logger's output for the life of the object.
class CapturedLogger {
 public:
  // Any logger already registered under the name is dropped first, because spdlog refuses to
  // register a duplicate name. Pattern "%v" keeps only the message text, so tests can compare
  // exact strings.
  explicit CapturedLogger(const std::string& name) : name_(name), sink_(std::make_shared<StringSink>()) {
    spdlog::drop(name_);
    auto logger = std::make_shared<spdlog::logger>(name_, sink_);
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~CapturedLogger() { spdlog::drop(name_); }
  std::string text() const { return sink_->text(); }

 private:
  std::string name_;
  std::shared_ptr<StringSink> sink_;
};

// Points the control service and the policy store at a test directory for the
// object's lifetime, so an engine under test never reads the machine's
// /etc/tolv nor listens on the daemon's port.
class PrivateControlFiles {
 public:
  // A copy of the current options is kept and written back in the destructor. Copying is deleted
  // so the restore happens only once. Address port 0 lets the system pick a free port.
  explicit PrivateControlFiles(const std::string& dir) : saved_(varnek::controlServerOptions()) {
    varnek::ControlServerOptions& options = varnek::controlServerOptions();
    options.address = "127.0.0.1:0";
    options.caCertificate = dir + "/ca.crt";
    options.privateKey = dir + "/vexa_receive.key";
    options.certificateChain = dir + "/vexa_receive.crt";
    options.policyStore = dir + "/modern_policy.ini";
  }
  ~PrivateControlFiles() { varnek::controlServerOptions() = saved_; }
  PrivateControlFiles(const PrivateControlFiles&) = delete;
  PrivateControlFiles& operator=(const PrivateControlFiles&) = delete;

 private:
  varnek::ControlServerOptions saved_;
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexa-engine-XXXXXX";
    dir_ = mkdtemp(pattern);
    EngineFiles files;
    files.settingsFile = dir_ + "/client.ini";
    files.hspadFile = dir_ + "/HSPAD.txt";
    files.gspadFile = dir_ + "/GSPAD.txt";
    files.specialLogDirectory = dir_ + "/";
    controlFiles_ = std::make_unique<PrivateControlFiles>(dir_);
    engine_ = std::make_unique<CVEXA_Main>(files);
    engine_->services.initLogFilter = [] {};
    engine_->services.initTrafficLoggers = [](unsigned, bool) {};
    // Tests switch tracing on or off through traceSelected_.
    engine_->services.traceSelected = [this](const CPacketFormat&) { return traceSelected_; };
    engine_->packetQueue = &queue_;
    // The engine waits on packetEvent, so each enqueue must set it or queued packets would sit
    // unnoticed.
    queue_.setOnEnqueue([this] { engine_->packetEvent.set(); });
  }
  void TearDown() override {
    // The engine goes first, while the private options still apply; the directory is removed last.
    engine_.reset();
    controlFiles_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Overwrites client.ini with a "[TOLV]" section header followed by the given lines.
  void writeSettings(const std::string& text) { std::ofstream(dir_ + "/client.ini") << "[TOLV]\n" << text; }

  RecordingDriver driver_;
  // Members are built in declaration order, so the driver exists before the guard installs it and
  // outlives the guard.
  DriverGuard installed_{&driver_};
  PacketQueue queue_;
  std::string dir_;
  std::unique_ptr<PrivateControlFiles> controlFiles_;
  std::unique_ptr<CVEXA_Main> engine_;
  bool traceSelected_ = false;
};
