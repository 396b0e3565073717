// Tunnel decapsulation of raw datagrams against keyed associations: what
// anyone on the internet can send to the tunnel port. The high four bits of
// the first byte (which the receiver ignores) choose the suite.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "vexa/tunnel/eth_encap.h"
#include "vexa/tunnel/tunnel_packet.h"
#include "vexa/tunnel/vcompress.h"

namespace {

constexpr size_t kOuterHeaders = 28;  // IPv4 20 + UDP 8, as the receiver assumes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VCompress compressor;
  const size_t suite = size == 0 ? 0 : (data[0] >> 4);
  fuzz::KeyedPair& pair = fuzz::Pair(suite);

  // The tunnel packet alone, into an area exactly as large as the capacity
  // given (so a write beyond it is caught); then a worker without handles, and
  // an area too small for anything.
  fuzz::Bytes opened(size + 1);
  unsigned openedLength = 0;
  const unsigned length = static_cast<unsigned>(size);
  DecapsulateVEXAPacket(&pair.in, data, length, opened.data(), length + 1, &openedLength, 0);
  DecapsulateVEXAPacket(&pair.in, data, length, opened.data(), length + 1, &openedLength, 1);
  DecapsulateVEXAPacket(&pair.in, data, length, opened.data(), 1, &openedLength, 0);

  // The same bytes as the payload of a captured outer datagram, the way the
  // inbound path hands it over (header fields read by the caller).
  if (size + kOuterHeaders > 65535) return 0;
  fuzz::Bytes ip(kOuterHeaders + size);
  ip[0] = 0x45;
  ip[2] = static_cast<uint8_t>(ip.size() >> 8);
  ip[3] = static_cast<uint8_t>(ip.size());
  ip[9] = 17;
  if (size != 0) std::memcpy(ip.data() + kOuterHeaders, data, size);
  const uint16_t uncompressed = size >= 12 ? VexaPacketUncompressedLength(data) : 0;
  for (unsigned char compress : {0, 1}) {
    fuzz::Request request = fuzz::RequestWithIp(ip.data(), ip.size());
    DecapsulateEthernetPacket(&compressor, &pair.in, compress, request.get(), 0, uncompressed);
  }
  return 0;
}
