/*
 * Builds the outer IPv4 and UDP headers of tunnel datagrams into caller buffers, and sends one
 * datagram on a short-lived socket. Addresses and ports are copied as already held in network
 * order, while lengths, the identification and the checksum are written big-endian through put16.
 * Each IP header takes its identification from one process-wide atomic counter that concurrent
 * workers share.
 */
#include "vexa/tunnel/outer_headers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Advanced only by compare-exchange, so concurrent callers get distinct values until the counter
// wraps.
std::atomic<uint16_t> g_identification{1};

void put16(unsigned char* at, uint16_t hostValue) {
  at[0] = static_cast<unsigned char>(hostValue >> 8);
  at[1] = static_cast<unsigned char>(hostValue);
}

uint16_t headerChecksum(const unsigned char* header, unsigned length) {
  uint32_t sum = 0;
  // Sums big-endian 16-bit words, folds the carries back in and inverts the result, as the IPv4
  // header checksum requires.
  for (unsigned i = 0; i + 1 < length; i += 2) sum += (static_cast<uint32_t>(header[i]) << 8) | header[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

uint16_t NextIPIdentification() {
  uint16_t current = g_identification.load(std::memory_order_relaxed);
  for (;;) {
    // A wrapped counter restarts at 1: 0 is never sent.
    const uint16_t value = current == 0 ? 1 : current;
    const uint16_t next = static_cast<uint16_t>(value + 1);
    if (g_identification.compare_exchange_weak(current, next, std::memory_order_relaxed)) return value;
  }
}

void SetIPIdentification(uint16_t value) { g_identification.store(value, std::memory_order_relaxed); }

E_VEXA_ERROR GenIPHeader(S_IPPARAM* addresses, const unsigned char* /*payload*/, unsigned length, unsigned char* out) {
  // 65535 - 20 = 65515 is the largest payload whose total length still fits the 16-bit field.
  if (length > 65535u - OUTER_IP_HEADER_LENGTH) return VEXA_INVALID_IP_LENGTH;
  out[0] = 0x45;
  out[1] = 0;
  put16(out + 2, static_cast<uint16_t>(length + OUTER_IP_HEADER_LENGTH));
  put16(out + 4, NextIPIdentification());
  // 0x4000 sets Don't Fragment with fragment offset 0; the next byte, 128, is the TTL.
  put16(out + 6, 0x4000);
  out[8] = 128;
  out[9] = IPPROTO_UDP;
  // The checksum field must be zero while the header is summed.
  out[10] = out[11] = 0;
  std::memcpy(out + 12, &addresses->source, 4);
  std::memcpy(out + 16, &addresses->destination, 4);
  put16(out + 10, headerChecksum(out, OUTER_IP_HEADER_LENGTH));
  return VEXA_SUCCESS;
}

E_VEXA_ERROR GenUDPHeader(S_UDPPARAM* ports, const unsigned char* /*payload*/, unsigned length, unsigned char* out) {
  if (length >= 65536u - OUTER_UDP_HEADER_LENGTH) return VEXA_INVALID_UDP_LENGTH;
  std::memcpy(out, &ports->sourcePort, 2);
  std::memcpy(out + 2, &ports->destinationPort, 2);
  put16(out + 4, static_cast<uint16_t>(length + OUTER_UDP_HEADER_LENGTH));
  out[6] = out[7] = 0;
  return VEXA_SUCCESS;
}

bool SendUdp(unsigned address, unsigned short port, const unsigned char* data, unsigned length) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  // Used as given, so the caller passes both address and port in network order.
  to.sin_port = port;
  const ssize_t sent = ::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  ::close(fd);
  // A partial send counts as a failure, just like an error return.
  return sent >= 0 && static_cast<unsigned>(sent) == length;
}
