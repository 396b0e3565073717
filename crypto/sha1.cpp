#include "crypto/sha1.h"

#include <atomic>
#include <new>

#include "crypto/digest_buffer.h"

#if defined(__x86_64__) || defined(__i386__)
#define VEXA_SHA_HARDWARE 1
#include <immintrin.h>

#include "crypto/sha_extensions.h"
#endif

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

void portableCompile(uint32_t state[5], const unsigned char block[64]) {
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

std::atomic<bool> gForcePortable{false};

bool detectHardware() {
#ifdef VEXA_SHA_HARDWARE
  // May run before the runtime's own CPU probe (static initialisation), so probe first.
  __builtin_cpu_init();
  return cpuHasShaExtensions() && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

bool hardwareSupported() {
  static const bool supported = detectHardware();
  return supported;
}

inline bool useHardware() { return hardwareSupported() && !gForcePortable.load(std::memory_order_relaxed); }

#ifdef VEXA_SHA_HARDWARE
#define VEXA_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Group g covers rounds 4g..4g+3 with the words in m[g % 4] and round function F; e[g % 2]
// carries E into the group while the other takes the state for the next one. The schedule
// for later groups is completed alongside.
template <int F>
[[gnu::always_inline]] VEXA_SHA_TARGET inline void hardwareGroup(int g, __m128i& abcd, __m128i (&e)[2], __m128i (&m)[4]) {
  const __m128i cur = m[g & 3];
  __m128i& ein = e[g & 1];
  ein = (g == 0) ? _mm_add_epi32(ein, cur) : _mm_sha1nexte_epu32(ein, cur);
  e[(g + 1) & 1] = abcd;
  if (g >= 3 && g < 19) m[(g + 1) & 3] = _mm_sha1msg2_epu32(m[(g + 1) & 3], cur);
  abcd = _mm_sha1rnds4_epu32(abcd, ein, F);
  if (g >= 1 && g < 17) m[(g + 3) & 3] = _mm_sha1msg1_epu32(m[(g + 3) & 3], cur);
  if (g >= 2 && g < 18) m[(g + 2) & 3] = _mm_xor_si128(m[(g + 2) & 3], cur);
}

VEXA_SHA_TARGET void hardwareCompile(uint32_t state[5], const unsigned char block[64]) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e[2] = {_mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0), _mm_setzero_si128()};
  const __m128i abcdStart = abcd, eStart = e[0];
  __m128i m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
  }
#pragma GCC unroll 5
  for (int g = 0; g < 5; ++g) hardwareGroup<0>(g, abcd, e, m);
#pragma GCC unroll 5
  for (int g = 5; g < 10; ++g) hardwareGroup<1>(g, abcd, e, m);
#pragma GCC unroll 5
  for (int g = 10; g < 15; ++g) hardwareGroup<2>(g, abcd, e, m);
#pragma GCC unroll 5
  for (int g = 15; g < 20; ++g) hardwareGroup<3>(g, abcd, e, m);
  // After group 19, e[0] holds the state that becomes the next E.
  const __m128i eOut = _mm_sha1nexte_epu32(e[0], eStart);
  abcd = _mm_add_epi32(abcd, abcdStart);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(eOut, 3));
}
#endif

}  // namespace

bool sha1_hardware_supported() { return hardwareSupported(); }

bool sha1_hardware_in_use() { return useHardware(); }

void sha1_force_portable(bool force) { gForcePortable.store(force, std::memory_order_relaxed); }

void sha1_compile(uint32_t state[5], const unsigned char block[64]) {
#ifdef VEXA_SHA_HARDWARE
  if (useHardware()) {
    hardwareCompile(state, block);
    return;
  }
#endif
  portableCompile(state, block);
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
