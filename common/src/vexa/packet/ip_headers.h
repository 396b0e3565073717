#pragma once
// Wire layouts of the IPv4, UDP, TCP and ICMP headers. Packed: the IP packet
// sits at an offset of 66 in a request buffer, so its fields are not aligned.
// Multi-byte fields are in network order unless a Be2Le copy says otherwise.
#include <cstdint>

#pragma pack(push, 1)
struct ip_header {
  uint8_t verIhl;           // version (high nibble), header length in 32-bit words (low nibble)
  uint8_t tos;
  uint16_t totalLength;
  uint16_t identification;
  uint16_t fragment;        // flags (DF 0x4000, MF 0x2000) and offset in 8-byte units
  uint8_t ttl;
  uint8_t protocol;
  uint16_t checksum;
  uint32_t srcAddr;
  uint32_t dstAddr;
};

struct udp_header {
  uint16_t srcPort;
  uint16_t dstPort;
  uint16_t length;
  uint16_t checksum;
};

struct tcp_header {
  uint16_t srcPort;
  uint16_t dstPort;
  uint32_t seq;
  uint32_t ack;
  uint8_t dataOffset;       // header length in 32-bit words (high nibble)
  uint8_t flags;            // FIN 0x01, SYN 0x02, RST 0x04, PSH 0x08, ACK 0x10
  uint16_t window;
  uint16_t checksum;
  uint16_t urgent;
};

struct icmp_header {
  uint8_t type;
  uint8_t code;
  uint16_t checksum;
  uint32_t rest;            // identifier/sequence, or unused + next-hop MTU
};
#pragma pack(pop)

static_assert(sizeof(ip_header) == 20);
static_assert(sizeof(udp_header) == 8);
static_assert(sizeof(tcp_header) == 20);
static_assert(sizeof(icmp_header) == 8);

inline constexpr uint8_t kProtoIcmp = 1;
inline constexpr uint8_t kProtoTcp = 6;
inline constexpr uint8_t kProtoUdp = 17;

inline constexpr uint16_t kIpFlagDF = 0x4000;
inline constexpr uint16_t kIpFlagMF = 0x2000;
inline constexpr uint16_t kIpOffsetMask = 0x1FFF;

inline constexpr uint8_t kTcpFlagSyn = 0x02;

inline constexpr uint16_t kEtherTypeIPv4 = 0x0800;
inline constexpr uint16_t kEtherTypeArp = 0x0806;
inline constexpr uint16_t kEtherTypeIPv6 = 0x86DD;
