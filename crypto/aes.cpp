/*
 * Implements AES block encryption and CBC mode behind a CryptoContext whose privateContext points
 * to an AesSchedule. The S-boxes and round tables are computed at compile time from GF(2^8)
 * arithmetic. rijndael_setup expands a key into word and byte forms of both the encryption
 * schedule and the equivalent-inverse decryption schedule. Each public call takes the AES-NI path
 * when the CPU supports it and portable use has not been forced, and otherwise the table-driven
 * code; both use the same schedule. aes_init must run before any other call on a context, and
 * aes_release after the last.
 */
#include "crypto/aes.h"

#include <array>
#include <atomic>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#define VEXA_AES_HARDWARE 1
#include <immintrin.h>
#endif

namespace {

// Multiplies by 2 in GF(2^8), reducing by 0x1b when the top bit falls out: 0x57 gives 0xae, and
// 0xae gives 0x47.
constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication built on xtime; e.g. gmul(0x57, 0x13) is 0xfe.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// Multiplicative inverses in GF(2^8) from log and antilog tables over the
// generator 3: a few hundred steps, well inside every compiler's budget for
// constant evaluation.
constexpr std::array<uint8_t, 256> makeInverses() {
  std::array<uint8_t, 256> antilog{};
  std::array<uint8_t, 256> log{};
  uint8_t x = 1;
  // Powers of 3 run through all 255 nonzero values once, so every nonzero byte gets a log.
  for (int i = 0; i < 255; ++i) {
    antilog[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ xtime(x));  // x * 3
  }
  std::array<uint8_t, 256> inverse{};  // 0 has none and maps to 0
  // The inverse of 3^k is 3^(255-k); for v = 1, log 0 maps to antilog[0] = 1.
  for (int v = 1; v < 256; ++v) inverse[v] = antilog[(255 - log[v]) % 255];
  return inverse;
}

// The S-box is derived (multiplicative inverse in GF(2^8) followed by the affine map) rather
// than typed in, so a transcription slip cannot creep in.
constexpr std::array<uint8_t, 256> makeSbox() {
  constexpr std::array<uint8_t, 256> inverse = makeInverses();
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t b = inverse[x];
    uint8_t r = b;
    // Four one-bit left rotations XORed in form the affine map b ^ rotl1 ^ rotl2 ^ rotl3 ^ rotl4,
    // and 0x63 is added after it.
    for (int i = 0; i < 4; ++i) {
      b = static_cast<uint8_t>((b << 1) | (b >> 7));
      r ^= b;
    }
    s[x] = static_cast<uint8_t>(r ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();
// Pins four entries so that a slip in the field arithmetic fails the build.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7c && kSbox[0x53] == 0xed && kSbox[0xff] == 0x16);

constexpr std::array<uint8_t, 256> makeInvSbox() {
  std::array<uint8_t, 256> inv{};
  // The S-box is a permutation, so writing each index at its image inverts it.
  for (int i = 0; i < 256; ++i) inv[kSbox[i]] = static_cast<uint8_t>(i);
  return inv;
}

constexpr std::array<uint8_t, 256> kInvSbox = makeInvSbox();

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

constexpr uint32_t rotr8(uint32_t x) { return (x >> 8) | (x << 24); }

// Round tables: Te0[x] is the MixColumns column of S[x] in row 0; Te1..Te3 are its rotations.
struct Tables {
  std::array<uint32_t, 256> te[4];
  // td[0][x] is InvSbox[x] times the InvMixColumns column (14, 9, 13, 11); td[1..3] are its
  // rotations.
  std::array<uint32_t, 256> td[4];
};

constexpr Tables makeTables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSbox[x];
    const uint32_t e = word(gmul(s, 2), s, s, gmul(s, 3));
    const uint8_t v = kInvSbox[x];
    const uint32_t d = word(gmul(v, 14), gmul(v, 9), gmul(v, 13), gmul(v, 11));
    t.te[0][x] = e;
    t.td[0][x] = d;
    for (int k = 1; k < 4; ++k) {
      t.te[k][x] = rotr8(t.te[k - 1][x]);
      t.td[k][x] = rotr8(t.td[k - 1][x]);
    }
  }
  return t;
}

constexpr Tables kTables = makeTables();

inline uint32_t load32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline uint32_t subWord(uint32_t w) {
  return word(kSbox[w >> 24], kSbox[(w >> 16) & 0xff], kSbox[(w >> 8) & 0xff], kSbox[w & 0xff]);
}

// InvMixColumns of one round-key word, for the equivalent inverse cipher.
inline uint32_t invMixWord(uint32_t w) {
  // td already applies the inverse S-box, so indexing it with S[b] cancels that step and leaves
  // InvMixColumns of the plain bytes.
  const auto& td = kTables.td;
  return td[0][kSbox[w >> 24]] ^ td[1][kSbox[(w >> 16) & 0xff]] ^ td[2][kSbox[(w >> 8) & 0xff]] ^
         td[3][kSbox[w & 0xff]];
}

// Requires aes_init to have stored the schedule.
AesSchedule* scheduleOf(CryptoContext* ctx) { return static_cast<AesSchedule*>(ctx->privateContext); }

// Read with relaxed ordering on every call because it is an independent switch; a change applies
// from the next call on.
std::atomic<bool> gForcePortable{false};

bool detectHardware() {
#ifdef VEXA_AES_HARDWARE
  // May run before the runtime's own CPU probe (static initialisation), so probe first.
  __builtin_cpu_init();
  // Both AES and SSE4.1 are required because the hardware functions are compiled for that pair.
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
#else
  return false;
#endif
}

bool hardwareSupported() {
  // A function-local static probes the CPU once, on first use, even with concurrent callers.
  static const bool supported = detectHardware();
  return supported;
}

inline bool useHardware() { return hardwareSupported() && !gForcePortable.load(std::memory_order_relaxed); }

#ifdef VEXA_AES_HARDWARE
#define VEXA_AES_TARGET __attribute__((target("aes,sse4.1")))

VEXA_AES_TARGET inline __m128i loadBlock(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VEXA_AES_TARGET inline void storeBlock(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

VEXA_AES_TARGET inline __m128i hwEncrypt(const AesSchedule& s, __m128i b) {
  // encBytes stores each round-key word big-endian, the same byte order in which a block is
  // loaded, so the words line up with the state.
  const unsigned char* k = s.encBytes;
  b = _mm_xor_si128(b, loadBlock(k));
  // For a 16-byte key, rounds is 10: one whitening XOR, nine AESENC and one AESENCLAST.
  for (uint32_t r = 1; r < s.rounds; ++r) b = _mm_aesenc_si128(b, loadBlock(k + 16 * r));
  return _mm_aesenclast_si128(b, loadBlock(k + 16 * s.rounds));
}

// The decryption keys are those of the equivalent inverse cipher, which is what AESDEC expects.
VEXA_AES_TARGET inline __m128i hwDecrypt(const AesSchedule& s, __m128i b) {
  const unsigned char* k = s.decBytes;
  b = _mm_xor_si128(b, loadBlock(k));
  for (uint32_t r = 1; r < s.rounds; ++r) b = _mm_aesdec_si128(b, loadBlock(k + 16 * r));
  return _mm_aesdeclast_si128(b, loadBlock(k + 16 * s.rounds));
}

VEXA_AES_TARGET void hwEncryptBlock(const AesSchedule& s, const unsigned char* in, unsigned char* out) {
  storeBlock(out, hwEncrypt(s, loadBlock(in)));
}

VEXA_AES_TARGET void hwDecryptBlock(const AesSchedule& s, const unsigned char* in, unsigned char* out) {
  storeBlock(out, hwDecrypt(s, loadBlock(in)));
}

VEXA_AES_TARGET void hwCbcEncrypt(const AesSchedule& s, unsigned char* data, uint32_t length, unsigned char* ivBytes) {
  __m128i iv = loadBlock(ivBytes);
  // Each block needs the previous ciphertext, so encryption runs one block at a time. A tail
  // shorter than 16 bytes is left untouched.
  for (uint32_t off = 0; off + 16 <= length; off += 16) {
    iv = hwEncrypt(s, _mm_xor_si128(loadBlock(data + off), iv));
    storeBlock(data + off, iv);
  }
  // The last ciphertext becomes the IV, so the next call continues the chain. With under 16 bytes
  // the IV stays as given.
  storeBlock(ivBytes, iv);
}

// Decryption has no chain dependency between blocks, so four run interleaved to keep the
// AES unit busy.
VEXA_AES_TARGET void hwCbcDecrypt(const AesSchedule& s, unsigned char* data, uint32_t length, unsigned char* ivBytes) {
  const unsigned char* k = s.decBytes;
  const uint32_t rounds = s.rounds;
  __m128i iv = loadBlock(ivBytes);
  uint32_t off = 0;
  for (; off + 64 <= length; off += 64) {
    unsigned char* p = data + off;
    // Ciphertexts are kept because the plaintext overwrites them in place and each one chains into
    // the next block.
    const __m128i c0 = loadBlock(p), c1 = loadBlock(p + 16), c2 = loadBlock(p + 32), c3 = loadBlock(p + 48);
    const __m128i k0 = loadBlock(k);
    __m128i b0 = _mm_xor_si128(c0, k0), b1 = _mm_xor_si128(c1, k0);
    __m128i b2 = _mm_xor_si128(c2, k0), b3 = _mm_xor_si128(c3, k0);
    for (uint32_t r = 1; r < rounds; ++r) {
      const __m128i kr = loadBlock(k + 16 * r);
      b0 = _mm_aesdec_si128(b0, kr);
      b1 = _mm_aesdec_si128(b1, kr);
      b2 = _mm_aesdec_si128(b2, kr);
      b3 = _mm_aesdec_si128(b3, kr);
    }
    const __m128i kl = loadBlock(k + 16 * rounds);
    storeBlock(p, _mm_xor_si128(_mm_aesdeclast_si128(b0, kl), iv));
    storeBlock(p + 16, _mm_xor_si128(_mm_aesdeclast_si128(b1, kl), c0));
    storeBlock(p + 32, _mm_xor_si128(_mm_aesdeclast_si128(b2, kl), c1));
    storeBlock(p + 48, _mm_xor_si128(_mm_aesdeclast_si128(b3, kl), c2));
    iv = c3;
  }
  // Handles the last one to three whole blocks. For example, length 100 runs one group of four,
  // then the blocks at 64 and 80, and leaves 4 bytes.
  for (; off + 16 <= length; off += 16) {
    const __m128i c = loadBlock(data + off);
    storeBlock(data + off, _mm_xor_si128(hwDecrypt(s, c), iv));
    iv = c;
  }
  storeBlock(ivBytes, iv);
}
#endif

inline void xorBlock(unsigned char* dst, const unsigned char* src) {
  for (int i = 0; i < 16; ++i) dst[i] ^= src[i];
}

void portableCbcEncrypt(const AesSchedule& s, unsigned char* data, uint32_t length, unsigned char* iv) {
  const unsigned char* chain = iv;
  uint32_t off = 0;
  for (; off + 16 <= length; off += 16) {
    unsigned char* block = data + off;
    xorBlock(block, chain);
    rijndael_encrypt(s, block, block);
    // The chain points at the ciphertext just written in place, which avoids a copy per block.
    chain = block;
  }
  // Only when at least one block was processed does the last ciphertext become the IV.
  if (chain != iv) std::memcpy(iv, chain, 16);
}

void portableCbcDecrypt(const AesSchedule& s, unsigned char* data, uint32_t length, unsigned char* iv) {
  unsigned char cipher[16];
  for (uint32_t off = 0; off + 16 <= length; off += 16) {
    unsigned char* block = data + off;
    // Saved before the in-place decryption overwrites it, since it chains into the next block.
    std::memcpy(cipher, block, 16);
    rijndael_decrypt(s, block, block);
    xorBlock(block, iv);
    std::memcpy(iv, cipher, 16);
  }
}

}  // namespace

const std::array<unsigned char, 256>& rijndael_s = kSbox;

bool rijndael_setup(AesSchedule& schedule, const unsigned char* key, uint32_t length) {
  // Key lengths 16, 24 and 32 give 10, 12 and 14 rounds. For example, 24 bytes gives nk 6, 12
  // rounds and 52 schedule words. The 20- and 28-byte Rijndael sizes get 11 and 13 rounds.
  const uint32_t nk = length / 4;
  if (nk < 4 || nk > 8) return false;
  // Rounds: the larger of key words and block words (4), plus 6.
  const uint32_t rounds = nk + 6;
  const uint32_t total = 4 * (rounds + 1);
  uint32_t* w = schedule.encKeys;
  for (uint32_t i = 0; i < nk; ++i) w[i] = load32(key + 4 * i);
  uint8_t rcon = 1;
  for (uint32_t i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Every nk-th word takes RotWord, SubWord and the round constant. The constant doubles each
      // time: 1, 2, 4, up to 0x80, then 0x1b, 0x36.
      t = subWord((t << 8) | (t >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  // Decryption keys: reversed round order, inner rounds through InvMixColumns.
  uint32_t* d = schedule.decKeys;
  for (uint32_t r = 0; r <= rounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      const uint32_t k = w[4 * (rounds - r) + c];
      // The first and last keys stay as they are because those steps have no MixColumns to undo.
      d[4 * r + c] = (r == 0 || r == rounds) ? k : invMixWord(k);
    }
  }
  schedule.rounds = rounds;
  // Byte copies of both schedules feed the hardware path's 16-byte loads.
  for (uint32_t i = 0; i < total; ++i) {
    store32(schedule.encBytes + 4 * i, w[i]);
    store32(schedule.decBytes + 4 * i, d[i]);
  }
  return true;
}

void rijndael_encrypt(const AesSchedule& schedule, const unsigned char in[16], unsigned char out[16]) {
  const auto& te = kTables.te;
  const uint32_t* rk = schedule.encKeys;
  uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  for (uint32_t r = 1; r < schedule.rounds; ++r) {
    rk += 4;
    // One T-table lookup per byte does SubBytes, ShiftRows and MixColumns at once. Column i takes
    // its rows from s_i, s_i+1, s_i+2 and s_i+3.
    const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^ te[3][s3 & 0xff] ^ rk[0];
    const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^ te[3][s0 & 0xff] ^ rk[1];
    const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^ te[3][s1 & 0xff] ^ rk[2];
    const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^ te[3][s2 & 0xff] ^ rk[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  rk += 4;
  // The last round has no MixColumns, so it uses the S-box alone with the same row shifts.
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return word(kSbox[a >> 24], kSbox[(b >> 16) & 0xff], kSbox[(c >> 8) & 0xff], kSbox[d & 0xff]);
  };
  store32(out, last(s0, s1, s2, s3) ^ rk[0]);
  store32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  store32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  store32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void rijndael_decrypt(const AesSchedule& schedule, const unsigned char in[16], unsigned char out[16]) {
  const auto& td = kTables.td;
  const uint32_t* rk = schedule.decKeys;
  uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  for (uint32_t r = 1; r < schedule.rounds; ++r) {
    rk += 4;
    // Inverse ShiftRows reads the other way: column i takes its rows from s_i, s_i-1, s_i-2 and
    // s_i-3.
    const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^ td[3][s1 & 0xff] ^ rk[0];
    const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^ td[3][s2 & 0xff] ^ rk[1];
    const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^ td[3][s3 & 0xff] ^ rk[2];
    const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^ td[3][s0 & 0xff] ^ rk[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return word(kInvSbox[a >> 24], kInvSbox[(b >> 16) & 0xff], kInvSbox[(c >> 8) & 0xff], kInvSbox[d & 0xff]);
  };
  store32(out, last(s0, s3, s2, s1) ^ rk[0]);
  store32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
  store32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
  store32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

uint32_t aes_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length) {
  AesSchedule fresh{};
  // Key lengths outside 16..35 bytes have no Rijndael schedule; refusing them keeps the old key.
  if (key == nullptr || !rijndael_setup(fresh, key, length)) return CRYPTO_BAD_KEY_LENGTH;
  *scheduleOf(ctx) = fresh;
  return CRYPTO_SUCCESS;
}

bool aes_hardware_supported() { return hardwareSupported(); }

bool aes_hardware_in_use() { return useHardware(); }

void aes_force_portable(bool force) { gForcePortable.store(force, std::memory_order_relaxed); }

// in and out may be the same buffer, because both paths read the whole block before writing.
uint32_t aes_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
#ifdef VEXA_AES_HARDWARE
  if (useHardware()) {
    hwEncryptBlock(*scheduleOf(ctx), in, out);
    return CRYPTO_SUCCESS;
  }
#endif
  rijndael_encrypt(*scheduleOf(ctx), in, out);
  return CRYPTO_SUCCESS;
}

uint32_t aes_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
#ifdef VEXA_AES_HARDWARE
  if (useHardware()) {
    hwDecryptBlock(*scheduleOf(ctx), in, out);
    return CRYPTO_SUCCESS;
  }
#endif
  rijndael_decrypt(*scheduleOf(ctx), in, out);
  return CRYPTO_SUCCESS;
}

// Works in place on whole 16-byte blocks and leaves the following IV in iv.
void aes_cbc_encrypt(CryptoContext* ctx, unsigned char* data, uint32_t length, unsigned char* iv) {
#ifdef VEXA_AES_HARDWARE
  if (useHardware()) {
    hwCbcEncrypt(*scheduleOf(ctx), data, length, iv);
    return;
  }
#endif
  portableCbcEncrypt(*scheduleOf(ctx), data, length, iv);
}

void aes_cbc_decrypt(CryptoContext* ctx, unsigned char* data, uint32_t length, unsigned char* iv) {
#ifdef VEXA_AES_HARDWARE
  if (useHardware()) {
    hwCbcDecrypt(*scheduleOf(ctx), data, length, iv);
    return;
  }
#endif
  portableCbcDecrypt(*scheduleOf(ctx), data, length, iv);
}

uint32_t aes_init(CryptoContext* ctx) {
  // An unkeyed handle behaves as AES-128 under the all-zero key rather than reading garbage.
  auto* s = new (std::nothrow) AesSchedule{};
  if (s == nullptr) return CRYPTO_NO_MEMORY;
  static const unsigned char zero[16] = {};
  // A 16-byte key always succeeds, so the result needs no check.
  rijndael_setup(*s, zero, 16);
  ctx->privateContext = s;
  return CRYPTO_SUCCESS;
}

uint32_t aes_release(CryptoContext* ctx) {
  // Nulling the pointer makes a second release delete a null pointer, which does nothing.
  delete scheduleOf(ctx);
  ctx->privateContext = nullptr;
  return CRYPTO_SUCCESS;
}
