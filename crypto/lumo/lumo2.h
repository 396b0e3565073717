// "lumo2": the lumo2 family cipher on four 32-bit row words (row i holds block bytes i, i+4,
// i+8 and i+12 from its least significant byte up), which turns the byte-wise diffusion into
// a handful of whole-word operations. Produces exactly what CLumoAlg produces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/secure_wipe.h"

namespace lumo {

// The private context of a "lumo2" handle: 256 bytes, round keys RK0..RK14 as row words.
struct Lumo2Schedule {
  uint32_t rk[15][4];
  uint32_t reserved[4];

  ~Lumo2Schedule() { SecureWipe(this, sizeof(*this)); }
};
static_assert(sizeof(Lumo2Schedule) == 256);

inline constexpr size_t kLumo2KeySize = 32;

void Lumo2BuildKey(const uint8_t key[kLumo2KeySize], Lumo2Schedule& schedule);
// One 16-byte block; in and out may be the same buffer.
void Lumo2EncryptBlock(const Lumo2Schedule& schedule, const uint8_t in[16], uint8_t out[16]);
void Lumo2DecryptBlock(const Lumo2Schedule& schedule, const uint8_t in[16], uint8_t out[16]);

}  // namespace lumo
