#pragma once
// Identity of one tunnelled client: the NAT binding it arrives through plus
// its own (inner) source address. All fields as they stand in packets.
#include <cstddef>
#include <cstdint>

struct NNRR {
  uint32_t natAddr = 0;   // outer source address of the tunnel packet
  uint16_t natPort = 0;   // outer source port
  uint32_t realAddr = 0;  // inner source address
  uint8_t flag1 = 0;      // reserved; keys built by NAV keep both flags 0
  uint8_t flag2 = 0;

  friend bool operator==(const NNRR&, const NNRR&) = default;
};

// A plain XOR of the key fields: cheap on the packet path, and NAT address,
// port and real address vary independently between clients.
struct NNRRHash {
  size_t operator()(const NNRR& key) const noexcept {
    const uint16_t flags = static_cast<uint16_t>(key.flag1 | (key.flag2 << 8));
    return static_cast<size_t>(key.natAddr ^ key.natPort ^ key.realAddr ^ flags);
  }
};
