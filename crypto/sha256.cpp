/*
 * Computes SHA-256 over a CryptoContext whose digestState points at a Sha256Context. The calls run
 * in this order: sha256_init allocates the zeroed context, sha256_begin loads the initial chaining
 * state, sha256_hash passes data to absorbBlocks with sha256_compress as the block callback,
 * sha256_end pads through padBigEndianLength and writes 32 big-endian bytes, and sha256_release
 * frees the context. For each block, sha256_compress chooses between the portable rounds and the
 * x86 SHA-instruction rounds. The choice depends on a CPU probe that runs once and on a
 * process-wide flag that forces the portable code. sha256_set and sha256_state load and read a
 * bare chaining state together with its byte count.
 */
#include "crypto/sha256.h"

#include <atomic>
#include <new>

#include "crypto/digest_buffer.h"

#if defined(__x86_64__) || defined(__i386__)
#define VEXA_SHA_HARDWARE 1
#include <immintrin.h>

#include "crypto/sha_extensions.h"
#endif

namespace {

// Round constants, one per round; the hardware path reads them four at a time at kK + 4 * g, so
// there must be exactly 64.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Chaining state that sha256_begin loads before the first block.
constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Every caller passes n between 1 and 31, so neither shift is by 32.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Only valid between sha256_init and sha256_release; digestState is null otherwise.
Sha256Context* stateOf(CryptoContext* ctx) { return static_cast<Sha256Context*>(ctx->digestState); }

}  // namespace

namespace {

// One round with the working variables renamed by the caller instead of moved: only d and h
// change (h becomes the new a, d the new e).
[[gnu::always_inline]] inline void step(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                 uint32_t kw) {
  // The choice term is written as g ^ (e & (f ^ g)) and the majority term as (a & b) | (c & (a |
  // b)); both give the same bits as the textbook forms.
  const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
  const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

// Message word j of the block, the schedule rolling through 16 words.
[[gnu::always_inline]] inline uint32_t schedule(uint32_t w[16], int j) {
  // Rounds 0..15 use the loaded words as they are; from round 16 on, each word overwrites the slot
  // of the word 16 rounds older.
  if (j < 16) return w[j];
  // With j = 20, x is w[5] (word 5 = j - 15), y is w[2] (word 18 = j - 2), and w[13] below is word
  // 13 = j - 7.
  const uint32_t x = w[(j + 1) & 15], y = w[(j + 14) & 15];
  const uint32_t s0 = rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
  const uint32_t s1 = rotr(y, 17) ^ rotr(y, 19) ^ (y >> 10);
  // w[j & 15] still holds word j - 16, so adding to it in place completes word j.
  w[j & 15] += s0 + w[(j + 9) & 15] + s1;
  return w[j & 15];
}

void portableCompress(uint32_t state[8], const unsigned char block[64]) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadBigEndian32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  // Eight rounds bring the variables back to their places.
  for (int i = 0; i < 64; i += 8) {
    // Each call writes its result into d and h, so the next call passes the names shifted by one;
    // after eight calls the names are back in order.
    step(a, b, c, d, e, f, g, h, kK[i] + schedule(w, i));
    step(h, a, b, c, d, e, f, g, kK[i + 1] + schedule(w, i + 1));
    step(g, h, a, b, c, d, e, f, kK[i + 2] + schedule(w, i + 2));
    step(f, g, h, a, b, c, d, e, kK[i + 3] + schedule(w, i + 3));
    step(e, f, g, h, a, b, c, d, kK[i + 4] + schedule(w, i + 4));
    step(d, e, f, g, h, a, b, c, kK[i + 5] + schedule(w, i + 5));
    step(c, d, e, f, g, h, a, b, kK[i + 6] + schedule(w, i + 6));
    step(b, c, d, e, f, g, h, a, kK[i + 7] + schedule(w, i + 7));
  }
  // Feed-forward: the block's result is added to the chaining state it started from.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// Read with relaxed ordering on every block, so a change takes effect at the next compressed
// block.
std::atomic<bool> gForcePortable{false};

// True only on x86 builds where the CPU reports SHA, SSE4.1 and SSSE3, which are the targets
// hardwareCompress is compiled for.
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
  // Probed once, on the first call; the initialisation of a function-local static is thread-safe.
  static const bool supported = detectHardware();
  return supported;
}

inline bool useHardware() { return hardwareSupported() && !gForcePortable.load(std::memory_order_relaxed); }

#ifdef VEXA_SHA_HARDWARE
// The SHA instructions keep the state as (A,B,E,F) and (C,D,G,H) and take the message words
// and round constants four at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void hardwareCompress(uint32_t state[8], const unsigned char block[64]) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // These lines and the two that follow rearrange the eight words A..H into the (A,B,E,F) and
  // (C,D,G,H) registers.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);
  // Kept for the feed-forward additions after the last group.
  const __m128i abefStart = abef, cdghStart = cdgh;

  __m128i m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
  }
  // Group g covers rounds 4g..4g+3 with the words in m[g % 4]; the schedule for later groups
  // is completed alongside.
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    // Each sha256rnds2 runs two rounds; the first uses the lower two message-plus-constant sums.
    const __m128i cur = m[g & 3];
    __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
    // Groups 3..14 finish the words of group g + 1 (groups 4..15), which the next iteration reads
    // from the slot that held group g - 3.
    if (g >= 3 && g < 15) {
      __m128i& next = m[(g + 1) & 3];
      next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(g + 3) & 3], 4));
      next = _mm_sha256msg2_epu32(next, cur);
    }
    // Brings the upper two sums down for the second pair of rounds.
    msg = _mm_shuffle_epi32(msg, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
    // Groups 1..12 start the schedule for group g + 3 from the words of group g - 1, which that
    // slot still holds.
    if (g >= 1 && g < 13) {
      __m128i& previous = m[(g + 3) & 3];
      previous = _mm_sha256msg1_epu32(previous, cur);
    }
  }

  abef = _mm_add_epi32(abef, abefStart);
  cdgh = _mm_add_epi32(cdgh, cdghStart);
  // The shuffles and blends undo the register layout so the state is stored in order A..H.
  tmp = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}
#endif

}  // namespace

bool sha256_hardware_supported() { return hardwareSupported(); }

bool sha256_hardware_in_use() { return useHardware(); }

void sha256_force_portable(bool force) { gForcePortable.store(force, std::memory_order_relaxed); }

void sha256_compress(uint32_t state[8], const unsigned char block[64]) {
#ifdef VEXA_SHA_HARDWARE
  if (useHardware()) {
    hardwareCompress(state, block);
    return;
  }
#endif
  portableCompress(state, block);
}

uint32_t sha256_begin(CryptoContext* ctx) {
  Sha256Context* s = stateOf(ctx);
  // Does not clear the buffer; bytes = 0 alone marks it empty.
  for (int i = 0; i < 8; ++i) s->state[i] = kInit[i];
  s->bytes = 0;
  return CRYPTO_SUCCESS;
}

uint32_t sha256_hash(CryptoContext* ctx, const unsigned char* data, uint32_t length) {
  Sha256Context* s = stateOf(ctx);
  // The lambda captures s, so each block full to 64 bytes is compressed straight into this
  // context's state.
  absorbBlocks(s->buffer, s->bytes, data, length, [s](const unsigned char* b) { sha256_compress(s->state, b); });
  return CRYPTO_SUCCESS;
}

uint32_t sha256_end(CryptoContext* ctx, unsigned char* digest) {
  Sha256Context* s = stateOf(ctx);
  // The final state is read only after padding compresses the last block. sha256_end leaves the
  // context finished, so another message needs sha256_begin first.
  padBigEndianLength(s->buffer, s->bytes, [s](const unsigned char* b) { sha256_compress(s->state, b); });
  for (int i = 0; i < 8; ++i) storeBigEndian32(digest + 4 * i, s->state[i]);
  return CRYPTO_SUCCESS;
}

uint32_t sha256_init(CryptoContext* ctx) {
  // Value-initialised, so state, bytes and buffer start zeroed.
  auto* s = new (std::nothrow) Sha256Context{};
  if (s == nullptr) return CRYPTO_NO_MEMORY;
  ctx->digestState = s;
  return CRYPTO_SUCCESS;
}

uint32_t sha256_release(CryptoContext* ctx) {
  // The destructor wipes the context before it is freed.
  delete stateOf(ctx);
  ctx->digestState = nullptr;
  return CRYPTO_SUCCESS;
}

void sha256_set(CryptoContext* ctx, const unsigned char words[32], uint64_t length) {
  Sha256Context* s = stateOf(ctx);
  // For example, length 130 is stored as bytes 128.
  for (int i = 0; i < 8; ++i) s->state[i] = loadBigEndian32(words + 4 * i);
  // Only whole blocks can stand behind a bare chaining state.
  s->bytes = length - length % 64;
}

uint64_t sha256_state(CryptoContext* ctx, unsigned char out[32]) {
  Sha256Context* s = stateOf(ctx);
  for (int i = 0; i < 8; ++i) storeBigEndian32(out + 4 * i, s->state[i]);
  // Returns the counter as it stands, which can include buffered bytes not yet in the state.
  return s->bytes;
}
