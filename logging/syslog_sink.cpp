/*
 * Sends each formatted log line as one UDP datagram to the collector address parsed at
 * construction; base_sink's mutex serialises calls to sink_it_.
 */
#include "logging/syslog_sink.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

SyslogSink::SyslogSink(const std::string& address, uint16_t port) {
  m_collector.sin_family = AF_INET;
  m_collector.sin_port = htons(port);
  // The address is checked before the socket is opened, so a bad address throws without leaving a
  // descriptor behind.
  if (inet_pton(AF_INET, address.c_str(), &m_collector.sin_addr) != 1)
    throw spdlog::spdlog_ex("Invalid syslog server address");
  m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) throw spdlog::spdlog_ex("Failed to create sockets API to send logs to syslog");
}

SyslogSink::~SyslogSink() {
  if (m_socket >= 0) ::close(m_socket);
}

void SyslogSink::sink_it_(const spdlog::details::log_msg& message) {
  try {
    spdlog::memory_buf_t line;
    try {
      // formatter_ is the one base_sink holds, set through set_pattern; a formatting failure drops
      // only this line.
      formatter_->format(message, line);
    } catch (...) {
      std::cerr << "Error in formatting log for syslog" << std::endl;
      return;
    }
    // A failed or short send is reported on standard error and the line is not retried.
    const ssize_t sent = ::sendto(m_socket, line.data(), line.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&m_collector), sizeof(m_collector));
    if (sent < 0) {
      std::cerr << "Error in sending log to syslog: " << errno << std::endl;
    } else if (static_cast<size_t>(sent) != line.size()) {
      std::cerr << "Error in sending log to syslog, data was not sent completely." << std::endl;
    }
  } catch (...) {
    std::cerr << "Unknown error in syslog sink." << std::endl;
  }
}
