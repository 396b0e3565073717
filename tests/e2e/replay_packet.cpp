// Sends the first IPv4 packet of a capture file again, byte for byte, through
// a raw socket, so a receiver sees an exact copy of a packet it already had.
// Usage: replay_packet <capture.pcap>
// The capture is a classic pcap file with Ethernet (1) or raw IPv4 (101, 228)
// link type, as written by tcpdump -w.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The two accepted magic values differ only in timestamp resolution, which does not matter here
// because only the length fields are read.
constexpr uint32_t kMagic = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
// The link type sits at offset 20 of the file header. In a record header, the captured length is
// at offset 8 and the original length at offset 12.
constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;

uint32_t read32(const std::vector<uint8_t>& b, size_t at, bool swap) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return swap ? __builtin_bswap32(v) : v;
}

int fail(const char* what) {
  std::fprintf(stderr, "replay_packet: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: replay_packet <capture.pcap>");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail("cannot open the capture file");
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < kFileHeader + kRecordHeader) return fail("capture holds no packet");

  const uint32_t magic = read32(file, 0, false);
  // The magic is read in host order, so seeing it byte-swapped means the file was written with the
  // opposite byte order and every later field needs swapping too.
  const bool swap = magic == __builtin_bswap32(kMagic) || magic == __builtin_bswap32(kMagicNano);
  if (!swap && magic != kMagic && magic != kMagicNano) return fail("not a pcap file");
  const uint32_t linkType = read32(file, 20, swap);
  size_t skip;
  if (linkType == 1)
    skip = kEthernetHeader;
  else if (linkType == 101 || linkType == 228)
    skip = 0;
  else
    return fail("unsupported link type");

  const uint32_t captured = read32(file, kFileHeader + 8, swap);
  const uint32_t original = read32(file, kFileHeader + 12, swap);
  const size_t start = kFileHeader + kRecordHeader;
  // A snapped packet lacks its tail, so it could not be sent again byte for byte.
  if (captured != original) return fail("packet was cut by the capture's snap length");
  if (captured > file.size() - start || captured < skip + 20) return fail("truncated packet record");
  // The EtherType is big-endian in bytes 12-13 of the Ethernet header. It is only checked when an
  // Ethernet header is present.
  if (skip != 0 && (file[start + 12] << 8 | file[start + 13]) != kEtherTypeIpv4) return fail("not an IPv4 frame");

  const uint8_t* ip = file.data() + start + skip;
  const size_t length = captured - skip;
  if ((ip[0] >> 4) != 4) return fail("not an IPv4 packet");
  // Only the IPv4 total length is sent. For example, a 60-byte Ethernet frame carrying a 40-byte
  // packet gives length 46 and total 40, so the 6 bytes of link padding are dropped.
  const size_t total = static_cast<size_t>(ip[2] << 8 | ip[3]);
  if (total < 20 || total > length) return fail("IPv4 length does not fit the record");

  // With IPPROTO_RAW, Linux treats the buffer as a complete IPv4 header plus payload, so the
  // captured source address and other header fields go out unchanged.
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);  // header included
  if (fd < 0) return fail("raw socket refused (needs root)");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // The destination comes from the packet's own header, at IPv4 offset 16.
  std::memcpy(&to.sin_addr, ip + 16, 4);
  const ssize_t sent = sendto(fd, ip, total, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
  // A short send is also treated as a failure.
  if (sent != static_cast<ssize_t>(total)) return fail("send failed");
  char address[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, ip + 16, address, sizeof address);
  std::printf("replayed %zu bytes to %s\n", total, address);
  return 0;
}
