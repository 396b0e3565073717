// Sends ICMP echo requests and checks that the replies carry the same payload,
// so a gateway in between is shown to pass packets unchanged.
// Usage: netprobe <destination> <payload bytes> <count> [df]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This is the Internet checksum. It sums big-endian 16-bit words, pads an odd last byte with a
// zero low byte, folds carries back into 16 bits and complements the result. For example, 0xFFFF
// plus 0x0001 gives 0x10000, which folds to 0x0001.
uint16_t checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The result is returned in network order, so memcpy can place it straight into the header.
  return htons(static_cast<uint16_t>(~sum));
}

// Sends one echo request and waits up to 3 seconds for the matching reply. It returns true only
// when the reply's payload is byte-for-byte what was sent.
bool echo(int fd, const sockaddr_in& to, uint16_t id, uint16_t sequence, size_t size) {
  std::vector<uint8_t> request(8 + size);
  request[0] = ICMP_ECHO;
  // id and sequence are copied in host byte order. The reply is matched with memcmp on the same
  // bytes, so the match does not depend on that order.
  std::memcpy(&request[4], &id, 2);
  std::memcpy(&request[6], &sequence, 2);
  // The payload pattern depends on the sequence number, so a reply carrying another request's
  // payload fails the comparison.
  for (size_t i = 0; i < size; ++i) request[8 + i] = static_cast<uint8_t>((i * 7 + sequence) & 0xFF);
  // The checksum is computed while bytes 2 and 3 are still zero from the vector's initialization,
  // and then written into them.
  const uint16_t sum = checksum(request.data(), request.size());
  std::memcpy(&request[2], &sum, 2);
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0) {
    std::perror("sendto");
    return false;
  }
  // 70000 bytes is more than the largest IPv4 datagram, so no reply is cut short.
  std::vector<uint8_t> reply(70000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd descriptor{fd, POLLIN, 0};
    // Polling in 200 ms slices lets the loop recheck the deadline. Timeouts and poll errors simply
    // retry.
    if (poll(&descriptor, 1, 200) <= 0) continue;
    const ssize_t length = recv(fd, reply.data(), reply.size(), 0);
    // A raw ICMP socket returns the IP header as well. Fewer than 20 bytes cannot hold even a
    // minimal header.
    if (length < 20) continue;
    // The low nibble of the first byte counts 32-bit words, so 0x45 gives a 20-byte header.
    const size_t headerLength = (reply[0] & 0x0F) * 4u;
    if (static_cast<size_t>(length) < headerLength + 8) continue;
    const uint8_t* icmp = reply.data() + headerLength;
    // Unrelated ICMP traffic, such as other processes' probes, is skipped rather than treated as a
    // failure.
    if (icmp[0] != ICMP_ECHOREPLY || std::memcmp(icmp + 4, &id, 2) != 0 || std::memcmp(icmp + 6, &sequence, 2) != 0)
      continue;
    const size_t payload = static_cast<size_t>(length) - headerLength - 8;
    if (payload != size || std::memcmp(icmp + 8, request.data() + 8, size) != 0) {
      std::fprintf(stderr, "reply %u changed: %zu bytes\n", sequence, payload);
      return false;
    }
    return true;
  }
  std::fprintf(stderr, "no reply to %u\n", sequence);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: netprobe <destination> <payload bytes> <count> [df]\n");
    return 2;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
  const size_t size = std::strtoul(argv[2], nullptr, 10);
  const int count = std::atoi(argv[3]);
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) {
    std::perror("socket");
    return 2;
  }
  // With "df", the kernel sets Don't Fragment and does not fragment locally, so an oversized
  // payload fails instead of being split.
  if (argc > 4 && std::string(argv[4]) == "df") {
    const int mode = IP_PMTUDISC_DO;
    setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof(mode));
  }
  // The low 16 bits of the process id serve as the ICMP identifier, which keeps replies to
  // concurrent probes apart.
  const uint16_t id = static_cast<uint16_t>(getpid());
  int answered = 0;
  // Sequence numbers start at 1 and are truncated to 16 bits.
  for (int i = 1; i <= count; ++i) answered += echo(fd, to, id, static_cast<uint16_t>(i), size) ? 1 : 0;
  close(fd);
  std::printf("%d/%d replies of %zu bytes\n", answered, count, size);
  // The exit code is 0 only when every request came back unchanged, 1 otherwise, and 2 for setup
  // errors.
  return answered == count ? 0 : 1;
}
