#include "vexa/paths/fragment.h"

#include <algorithm>
#include <cstring>

#include "vexa/packet/eth_request.h"
#include "vexa/paths/ip_bytes.h"
#include "vexa/tunnel/eth_encap.h"
#include "vexa/tunnel/sad.h"
#include "vexa/tunnel/tunnel_packet.h"

using namespace vexa::paths;

namespace {

constexpr unsigned kIpHeader = 20;
constexpr uint16_t kReservedFlag = 0x8000;
constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kOffsetMask = 0x1FFF;
// Ethernet, outer IPv4 and UDP in front of the tunnel packet.
constexpr unsigned kFrameOverhead = 14 + 20 + 8;
constexpr unsigned kTrailer = 2;  // pad length and next header

}  // namespace

int FragIPEx(_ETH_REQUEST*& request, _ETH_REQUEST** fragments, unsigned short mtu) {
  if (request == nullptr || !request->buffer || fragments == nullptr) return 0;
  const unsigned total = request->ipTotalLength();
  // Every piece repeats the whole header, options included, so that each one
  // parses at the same payload offset as the packet it came from.
  const unsigned header = (request->ip()[0] & 0x0Fu) * 4u;
  if (header < kIpHeader || total < header || total > request->ipCapacity()) return 0;
  if (total <= mtu) {
    fragments[0] = request;
    request = nullptr;
    return 1;
  }
  if (mtu < MINIMUM_MTU) return -1;

  const unsigned chunk = (mtu - header) / 8 * 8;  // at least 136: MINIMUM_MTU less a 60-byte header
  const unsigned data = total - header;
  const unsigned n = (data + chunk - 1) / chunk;
  if (n > kMaxFragments) return -1;  // cannot happen for MINIMUM_MTU and 65535 bytes; kept as a guard
  const unsigned last = data - (n - 1) * chunk;

  const uint8_t* whole = request->ip();
  const uint16_t flags = readHost16(whole + 6);
  const uint16_t ownUnits = flags & kOffsetMask;
  // Pieces whose offsets would not fit the 13-bit field cannot be numbered.
  if (ownUnits * 8u + data > 0xFFFFu) return 0;
  const uint16_t keptFlags = flags & (kReservedFlag | kMoreFragments);

  for (unsigned i = 0; i < n; ++i) {
    _ETH_REQUEST* piece = DuplicateRequestForFragment(request, header + chunk);
    const unsigned length = i + 1 == n ? last : chunk;
    uint8_t* ip = piece->ip();
    std::memcpy(ip + kIpHeader, whole + kIpHeader, header - kIpHeader);
    std::memcpy(ip + header, whole + header + i * chunk, length);
    writeHost16(ip + 2, static_cast<uint16_t>(length + header));
    uint16_t word = static_cast<uint16_t>(keptFlags | ((ownUnits + i * chunk / 8) & kOffsetMask));
    if (i + 1 < n) word |= kMoreFragments;
    writeHost16(ip + 6, word);
    refreshHeaderChecksum(ip, header);
    piece->setFrameLength(length + header + static_cast<uint32_t>(kEthHeaderSize));
    fragments[i] = piece;
  }
  ReleaseRequest(request);
  return static_cast<int>(n);
}

uint16_t TunnelInnerLimit(uint16_t mtu, const S_BSAD& sa) {
  const unsigned frame = std::min<unsigned>(mtu, kMaxIpPacketSize);
  const unsigned tunnelMax = std::min<unsigned>(MAX_TUNNEL_PACKET_LENGTH, frame > kFrameOverhead ? frame - kFrameOverhead : 0);
  const unsigned fixed = VEXA_HEADER_LENGTH + sa.icvLength;
  if (tunnelMax <= fixed + kTrailer) return 0;
  const unsigned block = sa.blockLength == 0 ? 1 : sa.blockLength;
  const unsigned body = (tunnelMax - fixed) / block * block;
  return body > kTrailer ? static_cast<uint16_t>(body - kTrailer) : 0;
}
