#include "crypto/lumo/lumo2fast.h"

#include <cstring>

#include "crypto/lumo/lumo_gamma.h"
#include "crypto/lumo/lumo_tables.h"
#include "crypto/secure_wipe.h"

void ByteToDWordLumo2Fast(const uint8_t* bytes, uint32_t* words, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* b = bytes + 4 * i;
    words[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
  }
}

void DWordToByteLumo2Fast(const uint32_t* words, uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t* b = bytes + 4 * i;
    b[0] = static_cast<uint8_t>(words[i] >> 24);
    b[1] = static_cast<uint8_t>(words[i] >> 16);
    b[2] = static_cast<uint8_t>(words[i] >> 8);
    b[3] = static_cast<uint8_t>(words[i]);
  }
}

namespace {

using namespace lumo;

inline uint8_t B3(uint32_t x) { return static_cast<uint8_t>(x >> 24); }
inline uint8_t B2(uint32_t x) { return static_cast<uint8_t>(x >> 16); }
inline uint8_t B1(uint32_t x) { return static_cast<uint8_t>(x >> 8); }
inline uint8_t B0(uint32_t x) { return static_cast<uint8_t>(x); }
inline uint32_t RotL(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }

// One lookup round: r_j = T1[b3] ^ T2[b2] ^ T3[b1] ^ T4[b0] of word j; word j of the result
// takes bits 31..24 from r_j, 23..16 from r_(j+3), 15..8 from r_(j+2), 7..0 from r_(j+1).
void Round(uint32_t x[4], const uint32_t k[4]) {
  uint32_t r[4];
  for (unsigned j = 0; j < 4; ++j) r[j] = T1[B3(x[j])] ^ T2[B2(x[j])] ^ T3[B1(x[j])] ^ T4[B0(x[j])];
  for (unsigned j = 0; j < 4; ++j) {
    x[j] = (r[j] & 0xFF000000u) | (r[(j + 3) & 3] & 0x00FF0000u) | (r[(j + 2) & 3] & 0x0000FF00u) |
           (r[(j + 1) & 3] & 0x000000FFu);
    x[j] ^= k[j];
  }
}

// Decryption round in the equivalent-inverse order: the state is held behind the inverse
// byte shuffle and inverse linear layer, so one TFI lookup per byte undoes S and moves on.
// Byte k of word j is read from word j + (3 - k) (the inverse of the round's shuffle).
void InvRound(uint32_t y[4], const uint32_t k[4]) {
  uint32_t z[4];
  for (unsigned j = 0; j < 4; ++j) z[j] = y[j] ^ k[j];
  for (unsigned j = 0; j < 4; ++j) {
    y[j] = TFI11[B3(z[j])] ^ TFI12[B2(z[(j + 1) & 3])] ^ TFI13[B1(z[(j + 2) & 3])] ^
           TFI14[B0(z[(j + 3) & 3])];
  }
}

// The inverse shuffle followed by the inverse linear layer, without S. TFI1k[SF_k[b]] is the
// inverse linear layer of byte b in position k.
void InvShuffleLinear(uint32_t x[4]) {
  uint32_t y[4];
  for (unsigned j = 0; j < 4; ++j) {
    y[j] = TFI11[Lumo2FastSub[0][B3(x[j])]] ^ TFI12[Lumo2FastSub[1][B2(x[(j + 1) & 3])]] ^
           TFI13[Lumo2FastSub[2][B1(x[(j + 2) & 3])]] ^ TFI14[Lumo2FastSub[3][B0(x[(j + 3) & 3])]];
  }
  std::memcpy(x, y, sizeof(y));
}

inline uint32_t KeyRoundFunction(uint32_t x) {
  return TFk11[B3(x)] ^ TFk12[B2(x)] ^ TFk13[B1(x)] ^ TFk14[B0(x)];
}

}  // namespace

CLumo2Fast::CLumo2Fast() {
  std::memset(ek_, 0, sizeof(ek_));
  std::memset(dk_, 0, sizeof(dk_));
}

CLumo2Fast::~CLumo2Fast() {
  SecureWipe(ek_, sizeof(ek_));
  SecureWipe(dk_, sizeof(dk_));
}

// Key schedule: an 8-word nonlinear feedback register, seeded with the key (first half
// masked by CorvaneLumo2Fast), clocked 8 times to spread every key word, then 20 times to
// emit the round keys. Each clock: w = r0 ^ F(r7 ^ rc) ^ rotl(r4, 11), shift in w, where F
// is the TFk lookup function and rc the RND1FAST word of the step rotated by the step count.
void CLumo2Fast::SetKey(const uint8_t key[kKeySize]) {
  uint32_t reg[8], corvane[4], rnd[4];
  ByteToDWordLumo2Fast(key, reg, 8);
  ByteToDWordLumo2Fast(CorvaneLumo2Fast, corvane, 4);
  ByteToDWordLumo2Fast(RND1FAST, rnd, 4);
  for (unsigned i = 0; i < 4; ++i) reg[i] ^= corvane[i];

  constexpr unsigned kWarmUp = 8;
  constexpr unsigned kOut = (kRounds + 1) * 4;
  for (unsigned step = 0; step < kWarmUp + kOut; ++step) {
    const uint32_t rc = RotL(rnd[step & 3], step % 31) ^ step;
    const uint32_t w = reg[0] ^ KeyRoundFunction(reg[7] ^ rc) ^ RotL(reg[4], 11);
    std::memmove(reg, reg + 1, 7 * sizeof(uint32_t));
    reg[7] = w;
    if (step >= kWarmUp) {
      const unsigned n = step - kWarmUp;
      ek_[n / 4][n % 4] = w;
    }
  }
  std::memcpy(dk_[0], ek_[0], sizeof(dk_[0]));
  for (unsigned r = 1; r <= kRounds; ++r) {
    std::memcpy(dk_[r], ek_[r], sizeof(dk_[r]));
    InvShuffleLinear(dk_[r]);
  }
  SecureWipe(reg, sizeof(reg));
}

void CLumo2Fast::EncBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const {
  uint32_t x[4];
  ByteToDWordLumo2Fast(in, x, 4);
  for (unsigned j = 0; j < 4; ++j) x[j] ^= ek_[0][j];
  for (unsigned r = 1; r <= kRounds; ++r) Round(x, ek_[r]);
  GammaWords(x);
  DWordToByteLumo2Fast(x, out, 4);
}

void CLumo2Fast::DecBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const {
  uint32_t y[4];
  ByteToDWordLumo2Fast(in, y, 4);
  InvGammaWords(y);
  InvShuffleLinear(y);
  for (unsigned r = kRounds; r >= 2; --r) InvRound(y, dk_[r]);
  // Last step: only the inverse substitution remains.
  uint32_t z[4];
  for (unsigned j = 0; j < 4; ++j) z[j] = y[j] ^ dk_[1][j];
  for (unsigned j = 0; j < 4; ++j) {
    y[j] = uint32_t{Lumo2FastInvSub[0][B3(z[j])]} << 24 | uint32_t{Lumo2FastInvSub[1][B2(z[j])]} << 16 |
           uint32_t{Lumo2FastInvSub[2][B1(z[j])]} << 8 | uint32_t{Lumo2FastInvSub[3][B0(z[j])]};
    y[j] ^= ek_[0][j];
  }
  DWordToByteLumo2Fast(y, out, 4);
}
