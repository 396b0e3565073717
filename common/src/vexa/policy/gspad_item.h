#pragma once
// The flat policy record exchanged between the controller translation, the
// stored client policies and the entry builder. Host byte order throughout.
#include <cstdint>

struct GSPADItem {
  uint32_t reserved0 = 0;
  // 0 inbound, 1 outbound, 2 outbound plus its mirrored inbound entry.
  uint32_t side = 0;
  uint32_t srcAddr = 0;
  uint32_t srcMask = 0;  // or the range end
  uint32_t dstAddr = 0;
  uint32_t dstMask = 0;  // or the range end
  uint8_t protocol = 0;
  uint32_t srcPortFrom = 0;
  uint32_t dstPortFrom = 0;
  uint32_t srcPortTo = 0;
  uint32_t dstPortTo = 0;
  // 0 forward, 0xFFFFFFFF reject, else apply: digest id << 16 | cipher id.
  uint32_t algorithms = 0;
  uint32_t tunnelLocalAddr = 0;
  uint32_t tunnelRemoteAddr = 0;
  // Tunnel endpoint kinds: 0 = 0xFFFFFFFF, 1 = the address field, other = 0.
  uint8_t tunnelRemoteKind = 0;
  uint8_t tunnelLocalKind = 0;
  // Selector kinds: 0 = "ME", 1 = any, 2 = explicit.
  uint8_t dstKind = 0;
  uint8_t srcKind = 0;
  uint8_t cipherKey[64] = {};
  uint8_t hashKey[64] = {};
  uint8_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t spi = 0;
  uint32_t natAddr = 0;
  uint32_t vip = 0;
  uint8_t compress = 0;
  uint8_t srcIsRange = 0;
  uint8_t dstIsRange = 0;
};

// Swaps the addresses (32-bit) and ports (low 16 bits, high half cleared)
// between host and network order, in place.
void ConvertGSPADItem(GSPADItem& item);
