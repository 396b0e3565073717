// AES (Rijndael with a 128-bit block) core and its library entry points.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/crypto_algorithm.h"
#include "crypto/secure_wipe.h"

// Expanded key: encryption and decryption round keys for up to 14 rounds.
struct AesSchedule {
  uint32_t rounds;
  uint32_t encKeys[60];
  uint32_t decKeys[60];
  // The same round keys as bytes in block order, the form the processor's AES instructions take.
  alignas(16) unsigned char encBytes[240];
  alignas(16) unsigned char decBytes[240];

  // Round keys do not outlive the schedule (freed handle or a stack copy made while keying).
  ~AesSchedule() { SecureWipe(this, sizeof(*this)); }
};

// Key expansion for 16..35 key bytes (4..8 key words; rounds = words + 6). Returns false
// for other lengths.
bool rijndael_setup(AesSchedule& schedule, const unsigned char* key, uint32_t length);
void rijndael_encrypt(const AesSchedule& schedule, const unsigned char in[16], unsigned char out[16]);
void rijndael_decrypt(const AesSchedule& schedule, const unsigned char in[16], unsigned char out[16]);

extern const std::array<unsigned char, 256>& rijndael_s;

// CBC over the whole 16-byte blocks of `data`, in place, chaining through `iv` (16 bytes, left
// holding the last ciphertext block); a trailing partial block is left untouched.
void aes_cbc_encrypt(CryptoContext* ctx, unsigned char* data, uint32_t length, unsigned char* iv);
void aes_cbc_decrypt(CryptoContext* ctx, unsigned char* data, uint32_t length, unsigned char* iv);

// The blocks run on the processor's AES instructions when it has them. Forcing the portable
// code lets tests check both implementations on any machine.
bool aes_hardware_supported();
bool aes_hardware_in_use();
void aes_force_portable(bool force);

uint32_t aes_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length);
uint32_t aes_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t aes_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t aes_init(CryptoContext* ctx);
uint32_t aes_release(CryptoContext* ctx);
