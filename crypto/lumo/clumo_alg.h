// CLumoAlg: byte-oriented implementation of the lumo2 family cipher (128-bit block, 256-bit
// key, 15 round keys). It computes exactly what "lumo2" computes on row words; it is kept as
// a readable reference and for callers that want its own ECB/CBC helpers.
#pragma once

#include <cstddef>
#include <cstdint>

class CLumoAlg {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kRounds = 15;  // round keys RK0..RK14
  static constexpr uint32_t kModeCbc = 1;
  static constexpr uint32_t kBadLength = 0xFFFFFFFF;

  CLumoAlg();
  virtual ~CLumoAlg();

  // Builds RK0..RK14 from a 32-byte key. `iv` (16 bytes, may be null for zero) is stored
  // and also becomes the chaining value, so a fresh BuildKey starts a new CBC message.
  void BuildKey(const uint8_t* key, const uint8_t* iv);

  // One 16-byte block; `in` and `out` may be the same buffer.
  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;

  // `length` must be a multiple of 16, else kBadLength is returned and nothing is written
  // (also for null buffers with a non-zero length). Mode kModeCbc chains through the
  // chaining value, any other mode is ECB. Returns 0 on success.
  // CBC encryption stores its last ciphertext block as the new chaining value, so
  // successive calls continue one message. CBC decryption starts from the chaining value
  // and leaves it unchanged: each call decrypts a message (or a whole chain) on its own.
  uint32_t Encrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode);
  uint32_t Decrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint32_t mode);

  // out = a XOR b over n bytes (out may alias either input).
  static void Xor2Buf(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);
  // Every byte of a block through S (ReadSBox) or S^-1 (ReadInvSBox); in place allowed.
  static void ReadSBox(const uint8_t* in, uint8_t* out);
  static void ReadInvSBox(const uint8_t* in, uint8_t* out);
  // Linear diffusion layer on a block; `in` and `out` must not overlap.
  static void Diffusion(const uint8_t* in, uint8_t* out);
  static void InvDiffusion(const uint8_t* in, uint8_t* out);
  // Boolean layer on a block in place (words are little-endian, bytes 0..3 first).
  static void Gamma(uint8_t* block);
  static void InvGamma(uint8_t* block);

  const uint8_t* RoundKey(size_t r) const { return RK_[r]; }
  const uint8_t* Iv() const { return IV_; }
  const uint8_t* ChainingValue() const { return chain_; }

 private:
  uint8_t RK_[kRounds][kBlockSize];
  uint8_t C_[kBlockSize];
  uint8_t IV_[kBlockSize];
  uint8_t chain_[kBlockSize];
};
