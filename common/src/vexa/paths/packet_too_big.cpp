/*
 * Builds ICMP fragmentation-needed messages and reads received ones at fixed offsets. The builder
 * writes a 70-byte frame: a copied Ethernet header, an IPv4 header without options, the ICMP
 * header and a 28-byte quote. The readers go through capturedIpLength, so a fixed offset is read
 * only when the capture reaches it.
 */
#include "vexa/paths/packet_too_big.h"

#include <cstring>

#include "vexa/packet/eth_request.h"
#include "vexa/paths/ip_bytes.h"

using namespace vexa::paths;

namespace {

constexpr size_t kLinkFieldOffset = kFrameLengthOffset + 4;
constexpr unsigned kIcmpLength = 36;   // 8-byte header and 28 quoted bytes
constexpr unsigned kQuotedLength = 28;  // 20-byte header and 8 bytes of payload
constexpr uint8_t kDefaultTtl = 128;

// Bytes of the IP packet that were really captured (bounded by the buffer).
uint32_t capturedIpLength(const _ETH_REQUEST* request) {
  // Frames shorter than an Ethernet header count as empty; e.g. a 70-byte frame gives 56 IP bytes,
  // or fewer when the buffer holds fewer.
  const uint32_t frameLength = request->frameLength();
  if (frameLength < kEthHeaderSize) return 0;
  const uint32_t length = frameLength - static_cast<uint32_t>(kEthHeaderSize);
  return length > request->ipCapacity() ? static_cast<uint32_t>(request->ipCapacity()) : length;
}

}  // namespace

_ETH_REQUEST* MakePacketTooBig(const _ETH_REQUEST* quoted, uint32_t source, uint32_t destination, int mtu) {
  if (quoted == nullptr || !quoted->buffer) return nullptr;
  _ETH_REQUEST* message = MakeEmptyRequest(reinterpret_cast<void*>(quoted->context));
  message->context = quoted->context;
  message->setDirection(kPacketTooBigDirection);
  std::memcpy(message->buffer.get() + kLinkFieldOffset, quoted->buffer.get() + kLinkFieldOffset, 4);
  std::memcpy(message->frame(), quoted->frame(), kEthHeaderSize);
  // The destination MAC becomes the quoted packet's source MAC, while the source MAC and EtherType
  // stay as copied from the quoted frame.
  std::memcpy(message->frame(), quoted->frame() + 6, 6);  // back to the quoted packet's sender
  message->setFrameLength(kPacketTooBigFrameLength);

  uint8_t* ip = message->ip();
  ip[0] = 0x45;
  // Total length is 20 + 36 = 56, which with the 14-byte Ethernet header gives the 70 of
  // kPacketTooBigFrameLength.
  writeHost16(ip + 2, 20 + kIcmpLength);
  ip[8] = kDefaultTtl;
  ip[9] = 1;
  writeWord(ip + 12, source);
  writeWord(ip + 16, destination != 0 ? destination : sourceOf(quoted));
  refreshHeaderChecksum(ip);

  uint8_t* icmp = ip + 20;
  icmp[0] = 3;
  icmp[1] = 4;
  writeHost16(icmp + 6, static_cast<uint16_t>(mtu));
  std::memcpy(icmp + 8, quoted->ip(), kQuotedLength);
  const uint16_t sum = vexa::checksum::finish(vexa::checksum::addBytes(0, icmp, kIcmpLength));
  std::memcpy(icmp + 2, &sum, sizeof(sum));
  return message;
}

bool IsPacketTooBig(const _ETH_REQUEST* request) {
  if (request == nullptr || !request->buffer) return false;
  if (capturedIpLength(request) < 28) return false;
  const uint8_t* ip = request->ip();
  // 0x45 requires a 20-byte header without options, which is what puts type, code and MTU at
  // offsets 20, 21 and 26.
  return ip[0] == 0x45 && ip[9] == 1 && ip[20] == 3 && ip[21] == 4;
}

uint16_t getMtuFromPacketTooBig(const _ETH_REQUEST* request) {
  if (!IsPacketTooBig(request)) return 65535;
  return readHost16(request->ip() + 26);
}

uint32_t getDstAddrFromPacketTooBig(const _ETH_REQUEST* request) {
  // 48 bytes reach the end of the quoted IP header (20 + 8 + 20), and its destination lies 16
  // bytes into that header, at offset 44.
  if (!IsPacketTooBig(request) || capturedIpLength(request) < 48) return 0xFFFFFFFFu;
  return readWord(request->ip() + 44);
}
