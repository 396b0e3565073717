// The SBox tables are not permutations, so a state byte can never simply be replaced by its
// table value: that would lose information and make decryption impossible. Every use of a
// table here therefore adds or XORs substituted bytes of one word into the other words
// (a Feistel-style step), which the decryption undoes by recomputing the same value from
// the untouched word. Likewise every folded multiplication only feeds another word.
#include "crypto/lumo/lumo128.h"

#include "crypto/lumo/lumo_tables.h"

namespace {

using lumo::SBox;

inline uint32_t RotL(uint32_t x, unsigned n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}
inline uint32_t RotR(uint32_t x, unsigned n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// 32x32-bit product folded to 32 bits by XORing its two halves.
inline uint32_t Fold(uint32_t a, uint32_t b) {
  const uint64_t p = uint64_t{a} * b;
  return static_cast<uint32_t>(p) ^ static_cast<uint32_t>(p >> 32);
}

inline uint32_t SubWord(unsigned r, uint32_t x) {
  const uint8_t* t = SBox[r];
  return uint32_t{t[x >> 24]} << 24 | uint32_t{t[(x >> 16) & 0xFF]} << 16 |
         uint32_t{t[(x >> 8) & 0xFF]} << 8 | uint32_t{t[x & 0xFF]};
}

uint32_t LoadBE(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

void StoreBE(uint32_t w, uint8_t* b) {
  b[0] = static_cast<uint8_t>(w >> 24);
  b[1] = static_cast<uint8_t>(w >> 16);
  b[2] = static_cast<uint8_t>(w >> 8);
  b[3] = static_cast<uint8_t>(w);
}

// Moves word roles one place: (a, b, c, d) -> (b, c, d, a), and back.
void Rotate(uint32_t w[4]) {
  const uint32_t a = w[0];
  w[0] = w[1];
  w[1] = w[2];
  w[2] = w[3];
  w[3] = a;
}

void Unrotate(uint32_t w[4]) {
  const uint32_t d = w[3];
  w[3] = w[2];
  w[2] = w[1];
  w[1] = w[0];
  w[0] = d;
}

// Mixing step of the opening and closing stages, four schedule words.
void Mix(uint32_t w[4], const uint32_t* k) {
  w[0] += k[0];
  w[1] ^= k[1];
  w[2] = RotL(w[2] ^ Fold(w[0], k[2]), Fold(w[1], k[3]));
  w[3] += Fold(w[1] ^ w[2], k[2] ^ k[3]);
  Rotate(w);
}

void Unmix(uint32_t w[4], const uint32_t* k) {
  Unrotate(w);
  w[3] -= Fold(w[1] ^ w[2], k[2] ^ k[3]);
  w[2] = RotR(w[2], Fold(w[1], k[3])) ^ Fold(w[0], k[2]);
  w[1] ^= k[1];
  w[0] -= k[0];
}

// Substitution of round r: each word in turn goes through SBox table r and its substituted
// bytes are spread over the three other words (byte order rotated per target).
void Substitute(uint32_t w[4], unsigned r) {
  for (unsigned j = 0; j < 4; ++j) {
    const uint32_t t = SubWord(r, w[j]);
    w[(j + 1) & 3] ^= t;
    w[(j + 2) & 3] += RotL(t, 8);
    w[(j + 3) & 3] ^= RotL(t, 16);
  }
}

void Unsubstitute(uint32_t w[4], unsigned r) {
  for (unsigned j = 4; j-- > 0;) {
    const uint32_t t = SubWord(r, w[j]);
    w[(j + 3) & 3] ^= RotL(t, 16);
    w[(j + 2) & 3] -= RotL(t, 8);
    w[(j + 1) & 3] ^= t;
  }
}

// Round mixing with four schedule words.
void RoundMix(uint32_t w[4], const uint32_t* k) {
  w[0] += k[0];
  w[1] ^= k[1];
  w[2] += Fold(w[0] ^ k[2], w[1]);
  w[3] ^= Fold(w[2], k[3]);
  Rotate(w);
}

void RoundUnmix(uint32_t w[4], const uint32_t* k) {
  Unrotate(w);
  w[3] ^= Fold(w[2], k[3]);
  w[2] -= Fold(w[0] ^ k[2], w[1]);
  w[1] ^= k[1];
  w[0] -= k[0];
}

constexpr unsigned kMixSteps = 5;     // schedule words 0..19
constexpr unsigned kRounds = 10;      // schedule words 20..59
constexpr unsigned kRoundBase = 20;
constexpr unsigned kCloseBase = 56;   // schedule words 56..79
constexpr unsigned kCloseSteps = 6;
constexpr uint32_t kGolden = 0x9E3779B9u;  // round constants: multiples of the golden ratio

}  // namespace

// Ten rounds over the four key words. Each word's bytes go through SBox table r and are
// added into the next word (a bijective update, so no key entropy is lost round to round);
// each round emits the four words and four folded products of them.
void lumo128set_key(const uint8_t key[kLumo128KeySize], Lumo128Schedule& schedule) {
  uint32_t k[4] = {LoadBE(key), LoadBE(key + 4), LoadBE(key + 8), LoadBE(key + 12)};
  WipeOnExit wipeKey(k);
  for (unsigned r = 0; r < kRounds; ++r) {
    for (unsigned j = 0; j < 4; ++j) {
      k[(j + 1) & 3] += RotL(SubWord(r, k[j]), 8 * j + 3) ^ (kGolden * (4 * r + j + 1));
    }
    for (unsigned j = 0; j < 4; ++j) {
      schedule.k[8 * r + j] = k[j];
      schedule.k[8 * r + 4 + j] = Fold(k[j], k[(j + 2) & 3] | 1) ^ k[(j + 1) & 3];
    }
  }
}

void lumo128encrypt(const uint8_t in[16], uint8_t out[16], const Lumo128Schedule& schedule) {
  const uint32_t* k = schedule.k;
  uint32_t w[4] = {LoadBE(in), LoadBE(in + 4), LoadBE(in + 8), LoadBE(in + 12)};
  for (unsigned i = 0; i < kMixSteps; ++i) Mix(w, k + 4 * i);
  for (unsigned r = 0; r < kRounds; ++r) {
    Substitute(w, r);
    RoundMix(w, k + kRoundBase + 4 * r);
  }
  for (unsigned i = 0; i < kCloseSteps; ++i) Mix(w, k + kCloseBase + 4 * i);
  for (unsigned j = 0; j < 4; ++j) StoreBE(w[j], out + 4 * j);
}

void lumo128decrypt(const uint8_t in[16], uint8_t out[16], const Lumo128Schedule& schedule) {
  const uint32_t* k = schedule.k;
  uint32_t w[4] = {LoadBE(in), LoadBE(in + 4), LoadBE(in + 8), LoadBE(in + 12)};
  for (unsigned i = kCloseSteps; i-- > 0;) Unmix(w, k + kCloseBase + 4 * i);
  for (unsigned r = kRounds; r-- > 0;) {
    RoundUnmix(w, k + kRoundBase + 4 * r);
    Unsubstitute(w, r);
  }
  for (unsigned i = kMixSteps; i-- > 0;) Unmix(w, k + 4 * i);
  for (unsigned j = 0; j < 4; ++j) StoreBE(w[j], out + 4 * j);
}
