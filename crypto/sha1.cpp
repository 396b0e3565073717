#include "crypto/sha1.h"

#include <new>

#include "crypto/digest_buffer.h"

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

Sha1Context* stateOf(CryptoContext* ctx) { return static_cast<Sha1Context*>(ctx->digestState); }

}  // namespace

void sha1_compile(uint32_t state[5], const unsigned char block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = loadBigEndian32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  // One loop per round function keeps the selection out of the inner loop.
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    const uint32_t t = rotl(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5a827999, w[i]);
  for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ed9eba1, w[i]);
  for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[i]);
  for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xca62c1d6, w[i]);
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
