// Lookup tables of the in-house block ciphers. The values are generated once by
// scripts/gen_lumo_tables.py and committed in lumo_tables.cpp; they define the ciphers, so
// both ends of a tunnel and the policy store depend on them never changing.
#pragma once

#include <cstdint>

namespace lumo {

// Byte permutation of the lumo2 family and its inverse.
extern const uint8_t Lumo2S[256];
extern const uint8_t Lumo2InvS[256];

// "lumo": table r feeds round r of the key schedule and of the cipher. Not permutations.
extern const uint8_t SBox[10][256];

// "lumo2fast": per-byte-position permutations (index 0 = most significant byte) and inverses.
extern const uint8_t Lumo2FastSub[4][256];
extern const uint8_t Lumo2FastInvSub[4][256];

// "lumo2fast" round tables, indexed by one byte: T1 by the most significant byte.
extern const uint32_t T1[256];
extern const uint32_t T2[256];
extern const uint32_t T3[256];
extern const uint32_t T4[256];
// Decryption rounds (inverse linear layer in front of the inverse substitution).
extern const uint32_t TFI11[256];
extern const uint32_t TFI12[256];
extern const uint32_t TFI13[256];
extern const uint32_t TFI14[256];
// Key schedule round function.
extern const uint32_t TFk11[256];
extern const uint32_t TFk12[256];
extern const uint32_t TFk13[256];
extern const uint32_t TFk14[256];

extern const uint8_t RND1FAST[16];
extern const uint8_t CorvaneLumo2Fast[16];

}  // namespace lumo
