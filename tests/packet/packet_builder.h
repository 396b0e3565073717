#pragma once
// Builds captured IPv4 frames in request buffers, and an independent RFC 1071
// checksum to judge the rewrite code by.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vexa/packet/eth_request.h"

namespace packet_test {

inline uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;  // network order, first octet in the lowest byte
}

// Big-endian word sum, carries folded at the end: deliberately unlike the product code.
inline uint16_t referenceChecksum(const std::vector<uint8_t>& bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint64_t hi = bytes[i];
    const uint64_t lo = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    sum += (hi << 8) | lo;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);  // host order value of the big-endian checksum
}

struct Ipv4Fields {
  uint8_t protocol = 6;
  uint32_t src = addr(10, 1, 2, 3);
  uint32_t dst = addr(192, 168, 7, 9);
  std::vector<uint8_t> options;      // IP options, multiple of 4 bytes
  uint16_t fragment = 0x4000;        // host order: DF, offset 0
  std::vector<uint8_t> transport;    // everything after the IP header
  uint32_t direction = 0;
  uint16_t etherType = 0x0800;
};

inline void put16(std::vector<uint8_t>& v, size_t at, uint16_t hostValue) {
  v[at] = static_cast<uint8_t>(hostValue >> 8);
  v[at + 1] = static_cast<uint8_t>(hostValue);
}

// A TCP header (20 bytes + options) followed by `payload`; checksum left zero.
inline std::vector<uint8_t> tcpSegment(uint16_t sport, uint16_t dport, uint8_t flags,
                                       const std::vector<uint8_t>& options, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> seg(20 + options.size());
  put16(seg, 0, sport);
  put16(seg, 2, dport);
  seg[4] = 0x12; seg[5] = 0x34; seg[6] = 0x56; seg[7] = 0x78;
  seg[12] = static_cast<uint8_t>(((20 + options.size()) / 4) << 4);
  seg[13] = flags;
  put16(seg, 14, 29200);
  std::copy(options.begin(), options.end(), seg.begin() + 20);
  seg.insert(seg.end(), payload.begin(), payload.end());
  return seg;
}

inline std::vector<uint8_t> udpDatagram(uint16_t sport, uint16_t dport, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> d(8);
  put16(d, 0, sport);
  put16(d, 2, dport);
  put16(d, 4, static_cast<uint16_t>(8 + payload.size()));
  put16(d, 6, 0xBEEF);  // some non-zero checksum
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

inline std::vector<uint8_t> payloadOf(size_t n, uint8_t seed = 0x41) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

// The IP packet bytes (header with a correct checksum, then transport).
inline std::vector<uint8_t> ipPacket(const Ipv4Fields& s) {
  const size_t hl = 20 + s.options.size();
  std::vector<uint8_t> p(hl);
  p[0] = static_cast<uint8_t>(0x40 | (hl / 4));
  p[1] = 0x10;
  put16(p, 2, static_cast<uint16_t>(hl + s.transport.size()));
  put16(p, 4, 0x1C46);
  put16(p, 6, s.fragment);
  p[8] = 64;
  p[9] = s.protocol;
  std::memcpy(&p[12], &s.src, 4);
  std::memcpy(&p[16], &s.dst, 4);
  std::copy(s.options.begin(), s.options.end(), p.begin() + 20);
  put16(p, 10, referenceChecksum(p));
  p.insert(p.end(), s.transport.begin(), s.transport.end());
  return p;
}

struct RequestDeleter {
  void operator()(_ETH_REQUEST* r) const { ReleaseRequest(r); }
};
using RequestPtr = std::unique_ptr<_ETH_REQUEST, RequestDeleter>;

inline RequestPtr requestWith(const std::vector<uint8_t>& ip, uint16_t etherType = 0x0800, uint32_t direction = 0) {
  // Standard up to 1500 bytes, sized for the packet beyond that (as the driver does).
  RequestPtr r(MakeRequestWithCapacity(nullptr, ip.size()));
  uint8_t* eth = r->frame();
  const uint8_t dstMac[6] = {0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5d};
  const uint8_t srcMac[6] = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5};
  std::memcpy(eth, dstMac, 6);
  std::memcpy(eth + 6, srcMac, 6);
  r->setEtherType(etherType);
  r->setDirection(direction);
  std::memcpy(r->ip(), ip.data(), std::min(ip.size(), r->ipCapacity()));
  r->setFrameLength(static_cast<uint32_t>(ip.size() + 14));
  return r;
}

inline RequestPtr requestWith(const Ipv4Fields& s) { return requestWith(ipPacket(s), s.etherType, s.direction); }

inline std::vector<uint8_t> ipBytes(const _ETH_REQUEST* r, size_t n) { return {r->ip(), r->ip() + n}; }

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The pseudo-header + segment sum, as a receiver checks it: 0 for a valid checksum.
inline uint16_t transportVerify(const _ETH_REQUEST* r) {
  const uint8_t* ip = r->ip();
  const size_t hl = (ip[0] & 0x0F) * 4u;
  const size_t total = get16(ip + 2);
  std::vector<uint8_t> buf(ip + 12, ip + 20);
  buf.push_back(0);
  buf.push_back(ip[9]);
  buf.push_back(static_cast<uint8_t>((total - hl) >> 8));
  buf.push_back(static_cast<uint8_t>(total - hl));
  buf.insert(buf.end(), ip + hl, ip + total);
  return referenceChecksum(buf);
}

inline uint16_t ipHeaderVerify(const _ETH_REQUEST* r) {
  const size_t hl = (r->ip()[0] & 0x0F) * 4u;
  return referenceChecksum(ipBytes(r, hl));
}

}  // namespace packet_test
