/*
 * Implements the lumo2 key schedule and block transforms on four row words; Lumo2BuildKey must
 * fill the schedule before either block call. Encryption whitens with RK0, runs four
 * Sub-Diffuse-key rounds, Gamma, four key-Sub-Diffuse rounds, RK9 and a second Gamma, then three
 * more rounds and a last Sub between RK13 and RK14. Decryption walks the same steps backward with
 * each layer's inverse.
 */
#include "crypto/lumo/lumo2.h"

#include <initializer_list>

#include "crypto/lumo/lumo_family.h"
#include "crypto/lumo/lumo_gamma.h"
#include "crypto/lumo/lumo_tables.h"

namespace lumo {
namespace {

using Rows = uint32_t[4];

// Bit 0 of every byte, so shifted bits never cross into a neighbouring byte lane.
constexpr uint32_t kLow = 0x01010101u;

inline uint32_t RotL(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t RotR(uint32_t x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }
// Byte-wise rotate left / right by one bit, and the byte-wise bit-7-into-bit-0 fold.
inline uint32_t RotL1(uint32_t x) { return ((x << 1) & 0xFEFEFEFEu) | ((x >> 7) & kLow); }
inline uint32_t RotR1(uint32_t x) { return ((x >> 1) & 0x7F7F7F7Fu) | ((x << 7) & 0x80808080u); }
// Bit 7 is left as it is, so Fold7 undoes itself, which InvDiffuse relies on: byte 0x81 becomes
// 0x80 and 0x80 becomes 0x81.
inline uint32_t Fold7(uint32_t x) { return x ^ ((x >> 7) & kLow); }

// Byte b[i + 4c] lands in lane c of row i, e.g. row 1 holds b[1], b[5], b[9], b[13] from the low
// byte up; StoreRows writes the same positions back.
void LoadRows(const uint8_t* b, Rows r) {
  for (unsigned i = 0; i < 4; ++i) {
    r[i] = uint32_t{b[i]} | uint32_t{b[i + 4]} << 8 | uint32_t{b[i + 8]} << 16 |
           uint32_t{b[i + 12]} << 24;
  }
}

void StoreRows(const Rows r, uint8_t* b) {
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned c = 0; c < 4; ++c) b[i + 4 * c] = static_cast<uint8_t>(r[i] >> (8 * c));
  }
}

// Each byte keeps its lane, so substitution works the same in row or column layout.
inline uint32_t SubWord(uint32_t x, const uint8_t* table) {
  return uint32_t{table[x & 0xFF]} | uint32_t{table[(x >> 8) & 0xFF]} << 8 |
         uint32_t{table[(x >> 16) & 0xFF]} << 16 | uint32_t{table[x >> 24]} << 24;
}

void Sub(Rows r) {
  for (unsigned i = 0; i < 4; ++i) r[i] = SubWord(r[i], Lumo2S);
}

void InvSub(Rows r) {
  for (unsigned i = 0; i < 4; ++i) r[i] = SubWord(r[i], Lumo2InvS);
}

inline void XorKey(Rows r, const uint32_t k[4]) {
  for (unsigned i = 0; i < 4; ++i) r[i] ^= k[i];
}

// Row k carries byte a_k of all four columns, so the per-column formulas run on whole rows.
// Output y10, y5, y15 of column c land in column c+2, c+1, c+3 of rows 2, 1, 3.
void Diffuse(Rows r) {
  // Everything up to the final rotations is lane-wise, so each byte lane computes one column
  // independently.
  const uint32_t s = r[1] ^ r[2] ^ r[3];
  const uint32_t t = r[0] ^ r[2];
  const uint32_t u = r[0] ^ r[1] ^ r[2];
  const uint32_t c1 = RotL1(r[3]) ^ Fold7(s);
  const uint32_t d1 = Fold7(t) ^ c1;
  const uint32_t e1 = RotL1(u) ^ d1;
  const uint32_t y10 = Fold7(c1) ^ RotL1(d1);
  const uint32_t y5 = RotL1(d1) ^ Fold7(e1);
  const uint32_t y15 = RotL1(Fold7(s)) ^ y10;
  const uint32_t y0 = Fold7(e1) ^ y15;
  r[0] = y0;
  r[1] = RotL(y5, 8);
  r[2] = RotL(y10, 16);
  r[3] = RotL(y15, 24);
}

// Each step peels one value off the outputs, using Fold7 as its own inverse and RotR1 against
// RotL1; e.g. y0 ^ y15 is Fold7(e1), and u ^ t cancels rows 0 and 2 to leave row 1.
void InvDiffuse(Rows r) {
  const uint32_t y0 = r[0];
  const uint32_t y5 = RotR(r[1], 8);
  const uint32_t y10 = RotR(r[2], 16);
  const uint32_t y15 = RotR(r[3], 24);
  const uint32_t e1 = Fold7(y0 ^ y15);
  const uint32_t d1 = RotR1(y5 ^ y0 ^ y15);
  const uint32_t c1 = Fold7(y10 ^ RotL1(d1));
  const uint32_t s = Fold7(RotR1(y15 ^ y10));
  const uint32_t a3 = RotR1(c1 ^ Fold7(s));
  const uint32_t t = Fold7(d1 ^ c1);
  const uint32_t u = RotR1(e1 ^ d1);
  const uint32_t a1 = u ^ t;
  const uint32_t a2 = s ^ a1 ^ a3;
  r[0] = t ^ a2;
  r[1] = a1;
  r[2] = a2;
  r[3] = a3;
}

// Gamma groups bits of the little-endian column words; rows and columns are transposes of
// each other, so transpose, apply, transpose back.
void Transpose(Rows r) {
  // Byte j of row i becomes byte i of row j; applying it twice restores the rows.
  Rows t = {0, 0, 0, 0};
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) t[j] |= ((r[i] >> (8 * j)) & 0xFF) << (8 * i);
  }
  for (unsigned i = 0; i < 4; ++i) r[i] = t[i];
}

void Gamma(Rows r) {
  Transpose(r);
  GammaWords(r);
  Transpose(r);
}

void InvGamma(Rows r) {
  Transpose(r);
  InvGammaWords(r);
  Transpose(r);
}

}  // namespace

void Lumo2BuildKey(const uint8_t key[kLumo2KeySize], Lumo2Schedule& schedule) {
  auto& rk = schedule.rk;
  Rows k1, k2, c;
  WipeOnExit wipeK1(k1);
  WipeOnExit wipeK2(k2);
  LoadRows(key, k1);
  LoadRows(key + 16, k2);
  LoadRows(kFamilyConstant, c);
  auto copy = [](uint32_t* dst, const uint32_t* src) {
    for (unsigned i = 0; i < 4; ++i) dst[i] = src[i];
  };
  // Seeds: RK0 = k1 ^ k2, the constant in RK1, 5, 8, 12, k1 in RK2, 6, 10, 13 and k2 in RK3, 7,
  // 11, 14; RK4 and RK9 wait for the chain.
  for (unsigned i = 0; i < 4; ++i) rk[0][i] = k1[i] ^ k2[i];
  for (unsigned r : {1u, 5u, 8u, 12u}) copy(rk[r], c);
  for (unsigned r : {2u, 6u, 10u, 13u}) copy(rk[r], k1);
  for (unsigned r : {3u, 7u, 11u, 14u}) copy(rk[r], k2);

  Rows t;
  WipeOnExit wipeT(t);
  copy(t, rk[0]);
  // t starts as RK0 and passes through each seed in order, so every chained key depends on all
  // earlier ones; RK0 stays k1 ^ k2, and skipping 4 and 9 leaves t unchanged.
  for (unsigned r = 1; r < 15; ++r) {
    if (r == 4 || r == 9) continue;
    XorKey(t, rk[r]);
    Sub(t);
    Diffuse(t);
    copy(rk[r], t);
  }
  for (unsigned i = 0; i < 4; ++i) {
    rk[4][i] = rk[0][i] ^ rk[1][i] ^ rk[2][i] ^ rk[3][i];
    rk[9][i] = rk[5][i] ^ rk[6][i] ^ rk[7][i] ^ rk[8][i];
    schedule.reserved[i] = 0;
  }
}

void Lumo2EncryptBlock(const Lumo2Schedule& schedule, const uint8_t in[16], uint8_t out[16]) {
  const auto& rk = schedule.rk;
  Rows x;
  LoadRows(in, x);
  XorKey(x, rk[0]);
  // Rounds 1..4 add the key after Diffuse, later rounds before Sub; decryption mirrors each order.
  for (unsigned r = 1; r <= 4; ++r) {
    Sub(x);
    Diffuse(x);
    XorKey(x, rk[r]);
  }
  Gamma(x);
  for (unsigned r = 5; r <= 8; ++r) {
    XorKey(x, rk[r]);
    Sub(x);
    Diffuse(x);
  }
  XorKey(x, rk[9]);
  Gamma(x);
  for (unsigned r = 10; r <= 12; ++r) {
    XorKey(x, rk[r]);
    Sub(x);
    Diffuse(x);
  }
  // No Diffuse in the last round, so decryption opens with a bare InvSub.
  XorKey(x, rk[13]);
  Sub(x);
  XorKey(x, rk[14]);
  StoreRows(x, out);
}

void Lumo2DecryptBlock(const Lumo2Schedule& schedule, const uint8_t in[16], uint8_t out[16]) {
  const auto& rk = schedule.rk;
  Rows x;
  LoadRows(in, x);
  XorKey(x, rk[14]);
  InvSub(x);
  XorKey(x, rk[13]);
  for (unsigned r = 12; r >= 10; --r) {
    InvDiffuse(x);
    InvSub(x);
    XorKey(x, rk[r]);
  }
  InvGamma(x);
  XorKey(x, rk[9]);
  for (unsigned r = 8; r >= 5; --r) {
    InvDiffuse(x);
    InvSub(x);
    XorKey(x, rk[r]);
  }
  InvGamma(x);
  for (unsigned r = 4; r >= 1; --r) {
    XorKey(x, rk[r]);
    InvDiffuse(x);
    InvSub(x);
  }
  XorKey(x, rk[0]);
  StoreRows(x, out);
}

}  // namespace lumo
