/*
 * Exercises EncapsulateEthernetPacket and DecapsulateEthernetPacket on Ethernet requests carrying
 * an IPv4 packet. The fixture keys a sender and receiver association pair and gives the outbound
 * side fixed addresses and ports. Each encapsulate call seals a copy of it stamped with the next
 * sequence number. tunnelCarrying builds a request around an arbitrary sealed body, so the
 * receiving side can be fed compressed or malformed payloads. Tests check when compression
 * applies, the outer IPv4 and UDP headers, size limits in both directions, and that every refusal
 * leaves the request's buffer byte for byte as it was.
 */
#include "vexa/tunnel/eth_encap.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tunnel_oracle.h"
#include "vexa/packet/eth_request.h"
#include "vexa/tunnel/tunnel_packet.h"

using namespace tunnel_test;

namespace {

// Reads a big-endian 16-bit field.
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// An IPv4 packet of `length` bytes whose payload either repeats a short text
// (LZO shrinks it) or is random (LZO cannot).
Bytes innerPacket(unsigned length, bool compressible, unsigned seed = 7) {
  std::mt19937 rng(seed);
  Bytes p(length);
  // The payload starts after a 20-byte header, and the text has 26 characters, so i % 26 stays
  // inside it.
  for (unsigned i = 20; i < length; ++i)
    p[i] = compressible ? static_cast<unsigned char>("GET /index.html HTTP/1.1\r\n"[i % 26]) : static_cast<unsigned char>(rng());
  // Minimal IPv4 header: 0x45 is version 4 with a 20-byte header, bytes 2 and 3 hold the total
  // length, then TTL 64, protocol 6, and the two addresses from offset 12.
  p[0] = 0x45;
  p[2] = static_cast<unsigned char>(length >> 8);
  p[3] = static_cast<unsigned char>(length);
  p[8] = 64;
  p[9] = 6;
  std::memcpy(p.data() + 12, "\x0a\x01\x02\x03\xc0\xa8\x07\x09", 8);
  return p;
}

// Lets the unique_ptr hand requests back through ReleaseRequest.
struct RequestDeleter {
  void operator()(_ETH_REQUEST* r) const { ReleaseRequest(r); }
};
using Request = std::unique_ptr<_ETH_REQUEST, RequestDeleter>;

// Standard up to 1500 bytes, sized for the packet beyond that (as the driver does).
Request requestWith(const Bytes& ip) {
  Request r(MakeRequestWithCapacity(nullptr, ip.size()));
  r->setEtherType(0x0800);
  std::memcpy(r->ip(), ip.data(), ip.size());
  // The frame length counts the 14-byte Ethernet header on top of the IP packet.
  r->setFrameLength(static_cast<uint32_t>(ip.size() + 14));
  return r;
}

// Snapshot of the whole buffer, compared before and after a refusal to show nothing was written.
Bytes bufferOf(const Request& r) { return Bytes(r->buffer.get(), r->buffer.get() + r->bufferSize()); }

class EthEncap : public CryptoLibrary {
 protected:
  void SetUp() override {
    // A 16-byte cipher key and a 32-byte MAC key, the lengths used for aes and sha256.
    pair = std::make_unique<KeyedPair>(Suite{"aes", "sha256"}, Bytes(16, 0x31), Bytes(32, 0x52));
    ASSERT_TRUE(pair->ok());
    pair->out.spi = pair->in.spi = 0x01020304;
    pair->out.ipParam.source = inet_addr("10.1.2.3");
    pair->out.ipParam.destination = inet_addr("172.16.9.8");
    pair->out.udpParam.sourcePort = htons(4500);
    pair->out.udpParam.destinationPort = htons(4501);
  }

  // Encapsulates with a per-packet copy as the outbound path does.
  E_VEXA_ERROR encapsulate(Request& r, unsigned char compress, unsigned short offset = 0) {
    // Working on a copy keeps the shared association's sequence and ports unchanged; sent gives
    // each packet the next number.
    S_BSAD copy = pair->out;
    copy.sequence = ++sent;
    return EncapsulateEthernetPacket(&sender, &copy, compress, r.get(), 0, offset, false);
  }
  E_VEXA_ERROR decapsulate(Request& r, unsigned char compress = 1) {
    // The tunnel header starts 28 bytes into the IP area, past the 20-byte IP and 8-byte UDP
    // headers.
    const unsigned short uncompressed = VexaPacketUncompressedLength(r->ip() + 28);
    return DecapsulateEthernetPacket(&receiver, &pair->in, compress, r.get(), 1, uncompressed);
  }
  // Places a tunnel packet sealed by the sender around an arbitrary body.
  Request tunnelCarrying(const Bytes& body, unsigned short uncompressed) {
    // The 100 spare bytes leave room for the header, block padding and MAC around the body.
    const unsigned room = static_cast<unsigned>(body.size()) + 100;
    Bytes ip(28 + room);
    unsigned length = 0;
    S_BSAD copy = pair->out;
    copy.sequence = ++sent;
    EXPECT_EQ(EncapsulateVEXAPacket(&copy, body.data(), static_cast<unsigned>(body.size()), ip.data() + 28, room,
                                    &length, 0, uncompressed, false),
              VEXA_SUCCESS);
    ip.resize(28 + length);
    return requestWith(ip);
  }

  std::unique_ptr<KeyedPair> pair;
  VCompress sender;
  VCompress receiver;
  uint32_t sent = 0;
};

TEST_F(EthEncap, CompressionOnlyFromTwoHundredBytesAndOnlyWhenItShrinks) {
  struct Case {
    unsigned length;
    bool compressible;
    unsigned char compress;
    bool compressed;
  } cases[] = {
      {199, true, 1, false}, {200, true, 1, true},   {1400, true, 1, true},   {1500, true, 1, true},
      {199, false, 1, false}, {200, false, 1, false}, {1400, false, 1, false}, {1400, true, 0, false},
      {20, false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << (c.compressible ? " compressible" : " random")
                                      << " compress=" << int(c.compress));
    const Bytes inner = innerPacket(c.length, c.compressible);
    Request r = requestWith(inner);
    ASSERT_EQ(encapsulate(r, c.compress, 3), VEXA_SUCCESS);

    const unsigned char* ip = r->ip();
    // 42 is 14 Ethernet + 20 IP + 8 UDP bytes, leaving the tunnel packet's length.
    const unsigned tunnelLength = r->frameLength() - 42;
    // The field is 0 when the body went out uncompressed, otherwise the inner packet's original
    // length.
    EXPECT_EQ(VexaPacketUncompressedLength(ip + 28), c.compressed ? c.length : 0u);
    if (c.compressed) {
      EXPECT_LT(tunnelLength, c.length);
    } else {
      // 12-byte header, then the packet plus 2 trailer bytes rounded up to 16-byte blocks, then a
      // 32-byte HMAC; for 1400 that is 12 + 1408 + 32 = 1452.
      EXPECT_EQ(tunnelLength, 12 + (c.length + 2 + 15) / 16 * 16 + 32);
    }
    // Outer headers.
    EXPECT_EQ(ip[0], 0x45);
    EXPECT_EQ(be16(ip + 2), tunnelLength + 28);
    EXPECT_EQ(ip[9], 17);
    EXPECT_EQ(std::memcmp(ip + 12, "\x0a\x01\x02\x03\xac\x10\x09\x08", 8), 0);
    EXPECT_EQ(be16(ip + 20), 4500 + 3 * 256) << "offset added to the port as held in network order";
    EXPECT_EQ(be16(ip + 22), 4501);
    EXPECT_EQ(be16(ip + 24), tunnelLength + 8);

    ASSERT_EQ(decapsulate(r), VEXA_SUCCESS);
    // The 1500-byte packet compressed on the way out but cannot be opened in place here.
    if (c.length == 1500) {
      // Too long for the IP area with its spare byte: delivered as an empty (zeroed) area.
      EXPECT_EQ(Bytes(r->ip(), r->ip() + 1500), Bytes(1500, 0));
      continue;
    }
    EXPECT_EQ(r->frameLength(), c.length + 14);
    EXPECT_EQ(Bytes(r->ip(), r->ip() + c.length), inner);
    // Everything after the delivered packet up to 1500 bytes is zeroed.
    EXPECT_EQ(Bytes(r->ip() + c.length, r->ip() + 1500), Bytes(1500 - c.length, 0));
  }
}

TEST_F(EthEncap, FrameLimitLeavesRequestUntouched) {
  Request fits = requestWith(innerPacket(1400, false));
  ASSERT_EQ(encapsulate(fits, 1), VEXA_SUCCESS);
  EXPECT_EQ(fits->frameLength(), 1452u + 42);

  // The same test with offset 9 also shows a refused packet does not apply the offset to the
  // copy's source port.
  Request tooLong = requestWith(innerPacket(1420, false));
  const Bytes before = bufferOf(tooLong);
  S_BSAD copy = pair->out;
  EXPECT_EQ(EncapsulateEthernetPacket(&sender, &copy, 1, tooLong.get(), 0, 9, false), VEXA_ETHERNET_LONG_PAYLOAD);
  EXPECT_EQ(bufferOf(tooLong), before);
  EXPECT_EQ(copy.udpParam.sourcePort, pair->out.udpParam.sourcePort);
}

// A packet beyond the 1500-byte frame never becomes one datagram (the
// outbound path splits it first); the request is left as it was.
TEST_F(EthEncap, PacketsBeyondTheFrameAreRefusedWhole) {
  for (unsigned length : {1501u, 3000u}) {
    Request r = requestWith(innerPacket(length, true));
    const Bytes before = bufferOf(r);
    EXPECT_EQ(encapsulate(r, 1), VEXA_ETHERNET_LONG_PAYLOAD) << length;
    EXPECT_EQ(bufferOf(r), before);
  }
  // A length field beyond what the request holds is never read.
  Request r = requestWith(innerPacket(1400, false));
  // 1400 is 0x0578; raising the high byte to 0x0B claims 0x0B78 = 2936 bytes, more than the
  // request holds.
  r->ip()[2] = 0x0B;  // 2936 bytes claimed
  EXPECT_EQ(encapsulate(r, 0), VEXA_INVALID_IP_LENGTH);
}

// A datagram the kernel reassembled beyond 1500 bytes opens into its own
// request; a frame length beyond that request's capacity is refused.
TEST_F(EthEncap, DatagramBeyondAStandardRequestOpensIntoItsOwnBuffer) {
  const Bytes original = innerPacket(3000, false);
  Request r = tunnelCarrying(original, 0);
  // The 3000-byte body got a request sized to it rather than the standard 1500 bytes.
  ASSERT_GT(r->ipCapacity(), 3000u);
  ASSERT_EQ(decapsulate(r, 0), VEXA_SUCCESS);
  EXPECT_EQ(r->frameLength(), 3014u);
  EXPECT_EQ(Bytes(r->ip(), r->ip() + 3000), original);
  EXPECT_EQ(Bytes(r->ip() + 3000, r->ip() + r->ipCapacity()), Bytes(r->ipCapacity() - 3000, 0));

  Request tooLong = tunnelCarrying(original, 0);
  // One byte more than the IP area can take once the 14-byte Ethernet header is counted.
  tooLong->setFrameLength(static_cast<uint32_t>(tooLong->ipCapacity() + 15));
  const Bytes before = bufferOf(tooLong);
  EXPECT_EQ(decapsulate(tooLong, 0), VEXA_INVALID_PAYLOAD_LENGTH);
  EXPECT_EQ(bufferOf(tooLong), before);
}

TEST_F(EthEncap, CorruptCompressedPayloadsAreRefused) {
  const Bytes original = innerPacket(1400, true);
  Bytes packed(1600);
  // Compresses directly so the cases below can reuse or damage a known stream.
  const size_t n = sender.compress(original.data(), original.size(), packed.data(), packed.size());
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, 1400u);
  packed.resize(n);
  std::mt19937 rng(3);

  struct Case {
    const char* name;
    Bytes body;
    unsigned short declared;
    bool delivered;
  } cases[] = {
      {"valid stream", packed, 1400, true},
      {"random bytes", randomBytes(rng, 300), 800, false},
      {"truncated stream", Bytes(packed.begin(), packed.begin() + static_cast<long>(n / 2)), 1400, false},
      {"declared length too small", packed, 300, false},
      {"declared length one short", packed, 1399, false},
  };
  for (const auto& c : cases) {
    // declared goes into the header's uncompressed-length field; the 1399 case shows decapsulation
    // refuses a stream that does not yield exactly that many bytes.
    Request r = tunnelCarrying(c.body, c.declared);
    const Bytes before = bufferOf(r);
    const E_VEXA_ERROR rc = decapsulate(r);
    if (c.delivered) {
      EXPECT_EQ(rc, VEXA_SUCCESS) << c.name;
      EXPECT_EQ(Bytes(r->ip(), r->ip() + 1400), original) << c.name;
    } else {
      EXPECT_EQ(rc, VEXA_INVALID_PAYLOAD_LENGTH) << c.name;
      EXPECT_EQ(bufferOf(r), before) << c.name;
    }
  }
}

TEST_F(EthEncap, DecompressorStopsAtTheDeclaredLength) {
  const Bytes original = innerPacket(1400, true);
  Bytes packed(1600);
  const size_t n = sender.compress(original.data(), original.size(), packed.data(), packed.size());
  ASSERT_GT(n, 0u);
  Bytes out(300 + 64, 0xCC);
  // Asked for 300 bytes from a stream that expands to 1400, the decompressor returns 0 and the 64
  // guard bytes after the limit keep 0xCC.
  EXPECT_EQ(receiver.decompress(packed.data(), n, out.data(), 300), 0u);
  EXPECT_EQ(Bytes(out.begin() + 300, out.end()), Bytes(64, 0xCC));
  EXPECT_EQ(receiver.decompress(packed.data(), n, out.data(), 0), 0u);
}

TEST_F(EthEncap, ImpossibleFrameLengthsAreRefused) {
  // 0 and 41 are below the 42 header bytes; 1515 is one past a standard request's 1500-byte IP
  // area plus Ethernet header; 0xFFFFFFFF tests the extreme.
  for (uint32_t frameLength : {0u, 41u, 1515u, 0xFFFFFFFFu}) {
    Request r = requestWith(innerPacket(100, false));
    ASSERT_EQ(encapsulate(r, 0), VEXA_SUCCESS);
    r->setFrameLength(frameLength);
    const Bytes before = bufferOf(r);
    EXPECT_EQ(DecapsulateEthernetPacket(&receiver, &pair->in, 1, r.get(), 0, 0), VEXA_INVALID_PAYLOAD_LENGTH)
        << frameLength;
    EXPECT_EQ(bufferOf(r), before);
  }
}

}  // namespace
