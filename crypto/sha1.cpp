#include "crypto/sha1.h"

#include <new>

#include "crypto/digest_buffer.h"

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

Sha1Context* stateOf(CryptoContext* ctx) { return static_cast<Sha1Context*>(ctx->digestState); }

}  // namespace

namespace {

// One round with the working variables renamed by the caller instead of moved; only the
// two that change are written.
template <typename F>
[[gnu::always_inline]] inline void step(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t k, uint32_t w, F f) {
  e += rotl(a, 5) + f(b, c, d) + k + w;
  b = rotl(b, 30);
}

// Lambdas rather than functions: each has its own type, so the round function is inlined
// instead of called through a pointer.
constexpr auto choose = [](uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); };
constexpr auto parity = [](uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; };
constexpr auto majority = [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); };

// Five rounds starting at `i`, after which the variables are back in their places. The
// message schedule rolls through 16 words.
template <typename F>
[[gnu::always_inline]] inline void fiveSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t w[16], int i,
                      uint32_t k, F f) {
  auto next = [w](int j) {
    if (j < 16) return w[j];
    const uint32_t v = rotl(w[(j + 13) & 15] ^ w[(j + 8) & 15] ^ w[(j + 2) & 15] ^ w[j & 15], 1);
    w[j & 15] = v;
    return v;
  };
  step(a, b, c, d, e, k, next(i), f);
  step(e, a, b, c, d, k, next(i + 1), f);
  step(d, e, a, b, c, k, next(i + 2), f);
  step(c, d, e, a, b, k, next(i + 3), f);
  step(b, c, d, e, a, k, next(i + 4), f);
}

}  // namespace

void sha1_compile(uint32_t state[5], const unsigned char block[64]) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBigEndian32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 4
  for (int i = 0; i < 20; i += 5) fiveSteps(a, b, c, d, e, w, i, 0x5a827999, choose);
#pragma GCC unroll 4
  for (int i = 20; i < 40; i += 5) fiveSteps(a, b, c, d, e, w, i, 0x6ed9eba1, parity);
#pragma GCC unroll 4
  for (int i = 40; i < 60; i += 5) fiveSteps(a, b, c, d, e, w, i, 0x8f1bbcdc, majority);
#pragma GCC unroll 4
  for (int i = 60; i < 80; i += 5) fiveSteps(a, b, c, d, e, w, i, 0xca62c1d6, parity);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

uint32_t sha1_begin(CryptoContext* ctx) {
  Sha1Context* s = stateOf(ctx);
  static constexpr uint32_t kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  for (int i = 0; i < 5; ++i) s->state[i] = kInit[i];
  s->bytes = 0;
  return CRYPTO_SUCCESS;
}

uint32_t sha1_hash(CryptoContext* ctx, const unsigned char* data, uint32_t length) {
  Sha1Context* s = stateOf(ctx);
  absorbBlocks(s->buffer, s->bytes, data, length, [s](const unsigned char* b) { sha1_compile(s->state, b); });
  return CRYPTO_SUCCESS;
}

uint32_t sha1_end(CryptoContext* ctx, unsigned char* digest) {
  Sha1Context* s = stateOf(ctx);
  padBigEndianLength(s->buffer, s->bytes, [s](const unsigned char* b) { sha1_compile(s->state, b); });
  for (int i = 0; i < 5; ++i) storeBigEndian32(digest + 4 * i, s->state[i]);
  return CRYPTO_SUCCESS;
}

uint32_t sha1_init(CryptoContext* ctx) {
  auto* s = new (std::nothrow) Sha1Context{};
  if (s == nullptr) return CRYPTO_NO_MEMORY;
  ctx->digestState = s;
  return CRYPTO_SUCCESS;
}

uint32_t sha1_release(CryptoContext* ctx) {
  delete stateOf(ctx);
  ctx->digestState = nullptr;
  return CRYPTO_SUCCESS;
}
