/*
 * Implements a block cipher built from a byte S-box, a column diffusion layer and a word-level
 * Gamma step, running ECB or CBC over whole blocks. BuildKey must run first: it turns a key of two
 * blocks and an optional IV into the round keys RK_ and resets the CBC chain to the IV.
 * EncryptBlock applies the rounds, and DecryptBlock applies their exact inverses in reverse order.
 * Encrypt carries the CBC chain in chain_ from call to call, and Decrypt starts its chain from
 * chain_. The destructor wipes the round keys.
 */
#include "crypto/lumo/clumo_alg.h"

#include <cstring>
#include <initializer_list>

#include "crypto/lumo/lumo_family.h"
#include "crypto/lumo/lumo_gamma.h"
#include "crypto/lumo/lumo_tables.h"
#include "crypto/secure_wipe.h"

namespace {

constexpr size_t kBs = CLumoAlg::kBlockSize;

inline uint8_t RotL1(uint8_t x) { return static_cast<uint8_t>((x << 1) | (x >> 7)); }
inline uint8_t RotR1(uint8_t x) { return static_cast<uint8_t>((x >> 1) | (x << 7)); }
// Flips bit 0 when bit 7 is set; its own inverse.
inline uint8_t Fold7(uint8_t x) { return static_cast<uint8_t>(x ^ (x >> 7)); }

// Works on a full block of kBs bytes.
void XorInto(uint8_t* x, const uint8_t* k) {
  for (size_t i = 0; i < kBs; ++i) x[i] ^= k[i];
}

// S, then Diffusion, in place.
void SubDiffuse(uint8_t* x) {
  // Diffusion reads one column while writing into other columns, so it needs a separate source
  // buffer.
  uint8_t t[kBs];
  CLumoAlg::ReadSBox(x, t);
  CLumoAlg::Diffusion(t, x);
}

// InvDiffusion, then S^-1, in place.
void InvDiffuseSub(uint8_t* x) {
  uint8_t t[kBs];
  CLumoAlg::InvDiffusion(x, t);
  CLumoAlg::ReadInvSBox(t, x);
}

}  // namespace

CLumoAlg::CLumoAlg() {
  std::memset(RK_, 0, sizeof(RK_));
  std::memcpy(C_, lumo::kFamilyConstant, kBs);
  std::memset(IV_, 0, sizeof(IV_));
  std::memset(chain_, 0, sizeof(chain_));
}

CLumoAlg::~CLumoAlg() {
  // Key material does not outlive the object.
  SecureWipe(RK_, sizeof(RK_));
}

void CLumoAlg::Xor2Buf(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}

void CLumoAlg::ReadSBox(const uint8_t* in, uint8_t* out) {
  for (size_t i = 0; i < kBs; ++i) out[i] = lumo::Lumo2S[in[i]];
}

void CLumoAlg::ReadInvSBox(const uint8_t* in, uint8_t* out) {
  for (size_t i = 0; i < kBs; ++i) out[i] = lumo::Lumo2InvS[in[i]];
}

// The four bytes of column c are scattered to positions 4c, 4c+5, 4c+10 and 4c+15 mod 16; for
// example, column 1 goes to 4, 9, 14 and 3. Over the four columns every one of the 16 positions is
// written exactly once, and in and out must not overlap.
void CLumoAlg::Diffusion(const uint8_t* in, uint8_t* out) {
  for (size_t c = 0; c < 4; ++c) {
    const uint8_t a0 = in[4 * c], a1 = in[4 * c + 1], a2 = in[4 * c + 2], a3 = in[4 * c + 3];
    const uint8_t s = a1 ^ a2 ^ a3;
    const uint8_t t = a0 ^ a2;
    const uint8_t u = a0 ^ a1 ^ a2;
    const uint8_t c1 = RotL1(a3) ^ Fold7(s);
    const uint8_t d1 = Fold7(t) ^ c1;
    const uint8_t e1 = RotL1(u) ^ d1;
    const uint8_t y10 = Fold7(c1) ^ RotL1(d1);
    const uint8_t y5 = RotL1(d1) ^ Fold7(e1);
    const uint8_t y15 = RotL1(Fold7(s)) ^ y10;
    const uint8_t y0 = Fold7(e1) ^ y15;
    out[(4 * c + 10) % 16] = y10;
    out[(4 * c + 5) % 16] = y5;
    out[(4 * c + 15) % 16] = y15;
    out[4 * c] = y0;
  }
}

void CLumoAlg::InvDiffusion(const uint8_t* in, uint8_t* out) {
  for (size_t c = 0; c < 4; ++c) {
    const uint8_t y10 = in[(4 * c + 10) % 16];
    const uint8_t y5 = in[(4 * c + 5) % 16];
    const uint8_t y15 = in[(4 * c + 15) % 16];
    const uint8_t y0 = in[4 * c];
    // Undo the forward steps from the last one back.
    const uint8_t e1 = Fold7(y0 ^ y15);
    const uint8_t d1 = RotR1(y5 ^ y0 ^ y15);
    const uint8_t c1 = Fold7(y10 ^ RotL1(d1));
    const uint8_t s = Fold7(RotR1(y15 ^ y10));
    const uint8_t a3 = RotR1(c1 ^ Fold7(s));
    const uint8_t t = Fold7(d1 ^ c1);
    const uint8_t u = RotR1(e1 ^ d1);
    // u ^ t = (a0^a1^a2) ^ (a0^a2), which leaves a1.
    const uint8_t a1 = u ^ t;
    const uint8_t a2 = s ^ a1 ^ a3;
    const uint8_t a0 = t ^ a2;
    out[4 * c] = a0;
    out[4 * c + 1] = a1;
    out[4 * c + 2] = a2;
    out[4 * c + 3] = a3;
  }
}

namespace {

// Byte 4j is the lowest byte of word j (little-endian); StoreWords reverses this exactly.
void LoadWords(const uint8_t* b, uint32_t w[4]) {
  for (size_t j = 0; j < 4; ++j) {
    w[j] = uint32_t{b[4 * j]} | uint32_t{b[4 * j + 1]} << 8 | uint32_t{b[4 * j + 2]} << 16 |
           uint32_t{b[4 * j + 3]} << 24;
  }
}

void StoreWords(const uint32_t w[4], uint8_t* b) {
  for (size_t j = 0; j < 4; ++j) {
    for (size_t k = 0; k < 4; ++k) b[4 * j + k] = static_cast<uint8_t>(w[j] >> (8 * k));
  }
}

}  // namespace

void CLumoAlg::Gamma(uint8_t* block) {
  uint32_t w[4];
  LoadWords(block, w);
  lumo::GammaWords(w);
  StoreWords(w, block);
}

void CLumoAlg::InvGamma(uint8_t* block) {
  uint32_t w[4];
  LoadWords(block, w);
  lumo::InvGammaWords(w);
  StoreWords(w, block);
}

// key must hold two blocks, k1 followed by k2. The slots are seeded with k1^k2, C_, k1 and k2,
// then chained: each slot except 0, 4 and 9 becomes SubDiffuse(previous result ^ seed).
void CLumoAlg::BuildKey(const uint8_t* key, const uint8_t* iv) {
  const uint8_t* k1 = key;
  const uint8_t* k2 = key + kBs;
  Xor2Buf(k1, k2, RK_[0], kBs);
  for (size_t r : {1, 5, 8, 12}) std::memcpy(RK_[r], C_, kBs);
  for (size_t r : {2, 6, 10, 13}) std::memcpy(RK_[r], k1, kBs);
  for (size_t r : {3, 7, 11, 14}) std::memcpy(RK_[r], k2, kBs);

  uint8_t t[kBs];
  WipeOnExit wipeT(t);
  std::memcpy(t, RK_[0], kBs);
  for (size_t r = 1; r < kRounds; ++r) {
    if (r == 4 || r == 9) continue;
    XorInto(t, RK_[r]);
    SubDiffuse(t);
    std::memcpy(RK_[r], t, kBs);
  }
  // Slots 4 and 9 are the XOR of the four final keys before them, so they depend on every chained
  // key.
  Xor2Buf(RK_[0], RK_[1], RK_[4], kBs);
  XorInto(RK_[4], RK_[2]);
  XorInto(RK_[4], RK_[3]);
  Xor2Buf(RK_[5], RK_[6], RK_[9], kBs);
  XorInto(RK_[9], RK_[7]);
  XorInto(RK_[9], RK_[8]);

  // A null IV means a zero IV.
  if (iv != nullptr) {
    std::memcpy(IV_, iv, kBs);
  } else {
    std::memset(IV_, 0, kBs);
  }
  std::memcpy(chain_, IV_, kBs);
}

// The order is whitening with RK_[0], then four rounds, Gamma, four rounds, RK_[9] and Gamma,
// three rounds, and a last S-box layer closed by RK_[14].
void CLumoAlg::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  uint8_t x[kBs];
  Xor2Buf(in, RK_[0], x, kBs);
  for (size_t r = 1; r <= 4; ++r) {
    SubDiffuse(x);
    XorInto(x, RK_[r]);
  }
  Gamma(x);
  for (size_t r = 5; r <= 8; ++r) {
    XorInto(x, RK_[r]);
    SubDiffuse(x);
  }
  XorInto(x, RK_[9]);
  Gamma(x);
  for (size_t r = 10; r <= 12; ++r) {
    XorInto(x, RK_[r]);
    SubDiffuse(x);
  }
  XorInto(x, RK_[13]);
  // The S-box is applied byte by byte, so reading and writing the same buffer is fine.
  ReadSBox(x, x);
  Xor2Buf(x, RK_[14], out, kBs);
}

void CLumoAlg::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  uint8_t x[kBs];
  Xor2Buf(in, RK_[14], x, kBs);
  ReadInvSBox(x, x);
  XorInto(x, RK_[13]);
  for (size_t r = 12; r >= 10; --r) {
    InvDiffuseSub(x);
    XorInto(x, RK_[r]);
  }
  InvGamma(x);
  XorInto(x, RK_[9]);
  for (size_t r = 8; r >= 5; --r) {
    InvDiffuseSub(x);
    XorInto(x, RK_[r]);
  }
  InvGamma(x);
  for (size_t r = 4; r >= 1; --r) {
    XorInto(x, RK_[r]);
    InvDiffuseSub(x);
  }
  Xor2Buf(x, RK_[0], out, kBs);
}

// The length must be a whole number of blocks, and zero blocks are accepted with null pointers.
// Any mode other than kModeCbc runs as ECB.
uint32_t CLumoAlg::Encrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) {
  if (length % kBs != 0 || (length != 0 && (in == nullptr || out == nullptr))) return kBadLength;
  for (uint32_t off = 0; off < length; off += kBs) {
    if (mode == kModeCbc) {
      uint8_t x[kBs];
      // The block is XORed into a local copy, so in and out may be one buffer. chain_ keeps the
      // last ciphertext, so the next call continues the chain.
      Xor2Buf(in + off, chain_, x, kBs);
      EncryptBlock(x, out + off);
      std::memcpy(chain_, out + off, kBs);
    } else {
      EncryptBlock(in + off, out + off);
    }
  }
  return 0;
}

uint32_t CLumoAlg::Decrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode) {
  if (length % kBs != 0 || (length != 0 && (in == nullptr || out == nullptr))) return kBadLength;
  uint8_t prev[kBs];
  // The chain starts from chain_; prev then follows each ciphertext block in turn.
  std::memcpy(prev, chain_, kBs);
  for (uint32_t off = 0; off < length; off += kBs) {
    if (mode == kModeCbc) {
      uint8_t ct[kBs];
      std::memcpy(ct, in + off, kBs);  // in and out may be one buffer
      DecryptBlock(ct, out + off);
      XorInto(out + off, prev);
      std::memcpy(prev, ct, kBs);
    } else {
      DecryptBlock(in + off, out + off);
    }
  }
  return 0;
}
