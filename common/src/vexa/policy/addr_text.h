#pragma once
// Address text helpers of the policy code; words in network byte order.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

inline std::string spadDotted(uint32_t netOrder) {
  const uint32_t h = ntohl(netOrder);
  return fmt::format("{}.{}.{}.{}", h >> 24, (h >> 16) & 0xFFu, (h >> 8) & 0xFFu, h & 0xFFu);
}

// Host-order value of a port held in the low half of a network-order word.
inline uint16_t spadPortHost(uint32_t netPortWord) { return ntohs(static_cast<uint16_t>(netPortWord)); }
// Network-order port word from a host-order port.
inline uint32_t spadPortNet(uint16_t hostPort) { return htons(hostPort); }
