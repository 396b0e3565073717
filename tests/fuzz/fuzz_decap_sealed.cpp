// Tunnel decapsulation behind the integrity check: the fuzzer's bytes are the
// plaintext body (inner packet, padding, pad length, next header), encrypted
// and MACed as a valid tunnel packet, so padding, lengths, LZO and the inner
// packet are all reached.
//
// Input: one control byte (suite in the low four bits, compression switch in
// bit 4), the declared uncompressed length (16 bits, little-endian), the body.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "vexa/packet/packet_format.h"
#include "vexa/tunnel/eth_encap.h"
#include "vexa/tunnel/tunnel_packet.h"
#include "vexa/tunnel/vcompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VCompress compressor;
  fuzz::Input input(data, size);
  const uint8_t control = input.u8();
  const size_t suite = control & 0x0F;
  const unsigned char compress = (control >> 4) & 1;
  const uint16_t uncompressed = input.u16();
  const fuzz::Bytes body = input.restBytes();
  if (body.size() > 65535 - 28 - 12 - 64) return 0;

  fuzz::KeyedPair& pair = fuzz::Pair(suite);
  const fuzz::Bytes packet = fuzz::SealRawBody(suite, 1, uncompressed, 1, body);
  if (packet.empty()) return 0;

  fuzz::Bytes opened(packet.size());
  unsigned openedLength = 0;
  DecapsulateVEXAPacket(&pair.in, packet.data(), static_cast<unsigned>(packet.size()), opened.data(),
                        static_cast<unsigned>(opened.size()), &openedLength, 0);

  fuzz::Bytes ip(28 + packet.size());
  ip[0] = 0x45;
  ip[2] = static_cast<uint8_t>(ip.size() >> 8);
  ip[3] = static_cast<uint8_t>(ip.size());
  ip[9] = 17;
  std::memcpy(ip.data() + 28, packet.data(), packet.size());
  fuzz::Request request = fuzz::RequestWithIp(ip.data(), ip.size());
  if (DecapsulateEthernetPacket(&compressor, &pair.in, compress, request.get(), 0, uncompressed) != 0) return 0;

  // What the inbound path does next with the opened packet.
  CPacketFormat format;
  if (format.CheckAndFill(request.get())) IsVEXAed(request.get(), &format);
  return 0;
}
