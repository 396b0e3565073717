#pragma once
// Sends every formatted line as one UDP datagram to a remote syslog collector.
#include <netinet/in.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

class SyslogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Throws spdlog::spdlog_ex when the socket cannot be opened or `address` is not dotted IPv4.
  SyslogSink(const std::string& address, uint16_t port);
  ~SyslogSink() override;
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

 protected:
  // Never throws: failures go to standard error.
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override {}

 private:
  int m_socket = -1;
  sockaddr_in m_collector{};
};
