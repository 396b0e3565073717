/*
 * Implements DES and EDE triple DES with lookup tables expanded from the standard bit-numbered
 * tables, namely byte-at-a-time images for the initial and final permutations and S-box tables
 * already passed through P. des_begin turns eight key bytes into sixteen round keys of eight 6-bit
 * groups, and des_block runs the sixteen Feistel rounds, taking the keys in reverse order to
 * decrypt. The library entry points keep a schedule behind ctx->privateContext, so the order is
 * init, then setkey, then encrypt or decrypt, then release.
 */
#include "crypto/des.h"

#include <array>
#include <cstring>
#include <new>

namespace {

// Bit numbers are 1-based from the most significant bit, as in the DES tables.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The first 28 entries build C and the last 28 build D; bits 8, 16, ..., 64 never appear, which is
// how the parity bits are dropped.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Numbers count from the top of the 56-bit C||D value; each run of six entries makes the group for
// one S-box.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so after the sixteenth round C and D are back in their starting
// position.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7, 12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9, 14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4, 14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3, 7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7, 6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1, 15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0, 6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5, 6,  11}};

// Bit 1 is the top bit of a width-bit value; for example, width 64 and bit 1 shift right by 63.
constexpr bool bitOf(uint64_t v, int oneBased, int width) { return (v >> (width - oneBased)) & 1; }

// 64-bit permutations done a byte at a time: entry [i][b] is the permuted image of byte
// value b at byte position i (0 = most significant).
using Perm64 = std::array<std::array<uint64_t, 256>, 8>;

// A bit permutation is linear over OR, so the image of a whole word is the OR of the images of its
// eight bytes. table[i] names the input bit that lands in output bit i+1.
constexpr Perm64 makePerm(const uint8_t (&table)[64]) {
  Perm64 p{};
  for (int pos = 0; pos < 8; ++pos) {
    for (int b = 0; b < 256; ++b) {
      const uint64_t in = uint64_t(b) << (56 - 8 * pos);
      uint64_t out = 0;
      for (int i = 0; i < 64; ++i) {
        if (bitOf(in, table[i], 64)) out |= uint64_t(1) << (63 - i);
      }
      p[pos][b] = out;
    }
  }
  return p;
}

// Output bit i+1 comes from input bit table[i], so the inverse sends table[i] back to i+1; for
// example, kIP[0] = 58 gives inv[57] = 1. The input must be a permutation of 1..64.
constexpr std::array<uint8_t, 64> invert(const uint8_t (&table)[64]) {
  std::array<uint8_t, 64> inv{};
  for (int i = 0; i < 64; ++i) inv[table[i] - 1] = static_cast<uint8_t>(i + 1);
  return inv;
}

constexpr auto kFPTable = invert(kIP);

// makePerm takes a reference to a C array, so the std::array result is copied into one first.
constexpr Perm64 makeFP() {
  uint8_t t[64] = {};
  for (int i = 0; i < 64; ++i) t[i] = kFPTable[i];
  return makePerm(t);
}

// Each table holds 8 x 256 words of 64 bits, which is 16 KiB.
const Perm64 kIPPerm = makePerm(kIP);
const Perm64 kFPPerm = makeFP();

// SP[j][x]: S-box j applied to the 6-bit input x, placed in its nibble, then through P.
using SPTable = std::array<std::array<uint32_t, 64>, 8>;

constexpr SPTable makeSP() {
  SPTable sp{};
  for (int j = 0; j < 8; ++j) {
    for (int x = 0; x < 64; ++x) {
      // The row comes from the outer bits (bit 5 and bit 0) and the column from the middle four;
      // for example, x = 33 (100001) gives row 3 and column 0, which is entry 48.
      const int row = ((x >> 4) & 2) | (x & 1);
      const int col = (x >> 1) & 0xF;
      // S-box j's 4-bit output goes into nibble j counted from the top, which is where P expects
      // it.
      const uint32_t s = uint32_t(kS[j][row * 16 + col]) << (28 - 4 * j);
      uint32_t out = 0;
      for (int i = 0; i < 32; ++i) {
        if (bitOf(s, kP[i], 32)) out |= uint32_t(1) << (31 - i);
      }
      sp[j][x] = out;
    }
  }
  return sp;
}

const SPTable kSP = makeSP();

inline uint64_t permute(const Perm64& p, uint64_t v) {
  uint64_t r = 0;
  // Byte i of v, counted from the top, indexes table i, and the partial images are ORed together.
  for (int i = 0; i < 8; ++i) r |= p[i][(v >> (56 - 8 * i)) & 0xff];
  return r;
}

// The & 31 keeps the right shift in range when n is 0; a shift of 32 would be undefined, and with
// the mask rotl(x, 0) returns x.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

inline uint32_t feistel(uint32_t r, const uint8_t* k) {
  // Expansion E: group j is bits 4j..4j+5 of R (1-based, wrapping), i.e. a left rotation.
  uint32_t f = 0;
  // The low six bits of the rotation are E's group j; for example, j = 0 rotates by 5 and yields
  // bits 32,1..5, and j = 7 rotates by 33 & 31 = 1 and yields bits 28..32,1. Each SP entry only
  // sets bits from its own S-box, so ORing the eight gives the full f.
  for (int j = 0; j < 8; ++j) f |= kSP[j][(rotl(r, (4 * j + 5) & 31) & 0x3f) ^ k[j]];
  return f;
}

// Reads four bytes as stored and reverses their order through MirrorBytes32.
inline uint32_t loadBE(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return MirrorBytes32(v);
}

inline void storeBE(unsigned char* p, uint32_t v) {
  v = MirrorBytes32(v);
  std::memcpy(p, &v, 4);
}

// privateContext must already hold a T set up by the matching init; nothing checks its type.
template <typename T>
T* scheduleOf(CryptoContext* ctx) {
  return static_cast<T*>(ctx->privateContext);
}

}  // namespace

// Both names reverse all four bytes through the GCC/Clang builtin.
uint32_t MirrorBytes(uint32_t value) { return __builtin_bswap32(value); }
uint32_t MirrorBytes32(uint32_t value) { return __builtin_bswap32(value); }

// The key bytes are packed with byte 0 on top, PC1 splits them into the 28-bit halves, and each
// round rotates the halves by kShifts before PC2 takes six bits per S-box group.
void des_begin(DesSchedule& schedule, const unsigned char key[8]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint32_t c = 0, d = 0;  // 28-bit halves
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | uint32_t(bitOf(k, kPC1[i], 64));
    d = (d << 1) | uint32_t(bitOf(k, kPC1[i + 28], 64));
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // c >> 27 brings bit 28 around to the bottom, and the mask keeps the halves to 28 bits.
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    const uint64_t cd = (uint64_t(c) << 28) | d;
    for (int j = 0; j < 8; ++j) {
      uint8_t g = 0;
      for (int b = 0; b < 6; ++b) g = static_cast<uint8_t>((g << 1) | bitOf(cd, kPC2[6 * j + b], 56));
      schedule.subkeys[round][j] = g;
    }
  }
}

// in is fully read before out is written, so in and out may be the same buffer; the 3DES passes
// depend on this.
void des_block(const DesSchedule& schedule, const unsigned char in[8], unsigned char out[8], bool decrypt) {
  const uint64_t v = permute(kIPPerm, (uint64_t(loadBE(in)) << 32) | loadBE(in + 4));
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = schedule.subkeys[decrypt ? 15 - round : round];
    const uint32_t t = l ^ feistel(r, k);
    l = r;
    r = t;
  }
  // Putting r above l undoes the swap made by the last round before the final permutation.
  const uint64_t o = permute(kFPPerm, (uint64_t(r) << 32) | l);
  storeBE(out, static_cast<uint32_t>(o >> 32));
  storeBE(out + 4, static_cast<uint32_t>(o));
}

// An 8-byte key means single DES, 16 means two-key and 24 or more means three-key; for example, 28
// gives u = 7 and sub-keys at 0, 7 and 14, ending at byte 21.
bool tripledes_key_length_ok(uint32_t length) {
  // Sub-keys are 8 bytes at offsets 0, u, 2u (u = 7 for multiples of 7, else 8): lengths
  // 1-7, 9-15 and 17-23 (7, 14 and 21 included) would read past the key.
  return length == 8 || length == 16 || length >= 24;
}

// Only the first 8 bytes are used; any further bytes are ignored.
uint32_t des_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length) {
  if (key == nullptr || length < 8) return CRYPTO_BAD_KEY_LENGTH;
  des_begin(*scheduleOf<DesSchedule>(ctx), key);
  return CRYPTO_SUCCESS;
}

uint32_t des_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  des_block(*scheduleOf<DesSchedule>(ctx), in, out, false);
  return CRYPTO_SUCCESS;
}

uint32_t des_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  des_block(*scheduleOf<DesSchedule>(ctx), in, out, true);
  return CRYPTO_SUCCESS;
}

// The schedule starts zeroed. If allocation fails, privateContext is left as it was.
uint32_t des_init(CryptoContext* ctx) {
  auto* s = new (std::nothrow) DesSchedule{};
  if (s == nullptr) return CRYPTO_NO_MEMORY;
  ctx->privateContext = s;
  return CRYPTO_SUCCESS;
}

// The destructor wipes the round keys before the memory goes; privateContext is cleared
// afterwards, so a second release deletes null, which does nothing.
uint32_t des_release(CryptoContext* ctx) {
  delete scheduleOf<DesSchedule>(ctx);
  ctx->privateContext = nullptr;
  return CRYPTO_SUCCESS;
}

uint32_t tripledes_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length) {
  if (key == nullptr || !tripledes_key_length_ok(length)) return CRYPTO_BAD_KEY_LENGTH;
  auto* s = scheduleOf<TripleDesSchedule>(ctx);
  // For example, 24 gives step 8 (offsets 0, 8, 16), while 28 and 35 give step 7 (offsets 0, 7,
  // 14).
  const uint32_t step = (length % 7 == 0) ? 7 : 8;
  des_begin(s->k1, key);
  // After the length check, this branch covers 16 and any length of 24 or more.
  if (length >= 9) {
    des_begin(s->k2, key + step);
    // Here a length above 16 means 24 or more.
    if (length > 16) {
      des_begin(s->k3, key + 2 * step);
    } else {
      s->k3 = s->k1;  // two-key 3DES
    }
  } else {
    s->k2 = s->k1;  // 8-byte key: EDE collapses to single DES
    s->k3 = s->k1;
  }
  return CRYPTO_SUCCESS;
}

// The steps are encrypt with k1, decrypt with k2, encrypt with k3. When k2 equals k1, the first
// two cancel, so an 8-byte key gives plain DES under k1.
uint32_t tripledes_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  const auto* s = scheduleOf<TripleDesSchedule>(ctx);
  des_block(s->k1, in, out, false);
  des_block(s->k2, out, out, true);
  des_block(s->k3, out, out, false);
  return CRYPTO_SUCCESS;
}

// The inverse of the encryption runs the same keys in reverse order with each direction flipped.
uint32_t tripledes_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  const auto* s = scheduleOf<TripleDesSchedule>(ctx);
  des_block(s->k3, in, out, true);
  des_block(s->k2, out, out, false);
  des_block(s->k1, out, out, true);
  return CRYPTO_SUCCESS;
}

// The schedule starts zeroed, covering all three keys. If allocation fails, privateContext is left
// as it was.
uint32_t tripledes_init(CryptoContext* ctx) {
  auto* s = new (std::nothrow) TripleDesSchedule{};
  if (s == nullptr) return CRYPTO_NO_MEMORY;
  ctx->privateContext = s;
  return CRYPTO_SUCCESS;
}

uint32_t tripledes_release(CryptoContext* ctx) {
  delete scheduleOf<TripleDesSchedule>(ctx);
  ctx->privateContext = nullptr;
  return CRYPTO_SUCCESS;
}
