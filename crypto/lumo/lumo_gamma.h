// The lumo2 family's Boolean layer. Four 32-bit words are read as 32 parallel 4-bit values:
// bit j of the value at position i is bit i of word j. Each value v becomes G[v], computed on
// whole words with AND, OR and NOT only, so the layer costs no table lookups and no
// data-dependent memory access.
#pragma once

#include <cstdint>

namespace lumo {

inline constexpr uint8_t kGamma[16] = {0xA, 0x3, 0x5, 0x2, 0x1, 0x4, 0x8, 0xC,
                                       0x7, 0x0, 0xD, 0x6, 0xE, 0xF, 0xB, 0x9};
inline constexpr uint8_t kInvGamma[16] = {0x9, 0x4, 0x3, 0x1, 0x5, 0x2, 0xB, 0x8,
                                          0x6, 0xF, 0x0, 0xE, 0x7, 0xA, 0xC, 0xD};

// Bit-sliced lookup: every output bit is the OR of the minterms (one per input value) whose
// table entry has that bit set.
inline void BitsliceNibbles(uint32_t w[4], const uint8_t (&table)[16]) {
  const uint32_t n0 = ~w[0], n1 = ~w[1], n2 = ~w[2], n3 = ~w[3];
  const uint32_t low[4] = {n0 & n1, w[0] & n1, n0 & w[1], w[0] & w[1]};   // v & 3
  const uint32_t high[4] = {n2 & n3, w[2] & n3, n2 & w[3], w[2] & w[3]};  // v >> 2
  uint32_t out[4] = {0, 0, 0, 0};
  for (unsigned v = 0; v < 16; ++v) {
    const uint32_t minterm = low[v & 3] & high[v >> 2];
    for (unsigned j = 0; j < 4; ++j) {
      if ((table[v] >> j) & 1) out[j] |= minterm;
    }
  }
  for (unsigned j = 0; j < 4; ++j) w[j] = out[j];
}

inline void GammaWords(uint32_t w[4]) { BitsliceNibbles(w, kGamma); }
inline void InvGammaWords(uint32_t w[4]) { BitsliceNibbles(w, kInvGamma); }

}  // namespace lumo
