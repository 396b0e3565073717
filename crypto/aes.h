// AES (Rijndael with a 128-bit block) core and its library entry points.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/crypto_algorithm.h"

// Expanded key: encryption and decryption round keys for up to 14 rounds.
struct AesSchedule {
  uint32_t rounds;
  uint32_t encKeys[60];
  uint32_t decKeys[60];
};

// Key expansion for 16..35 key bytes (4..8 key words; rounds = words + 6). Returns false
// for other lengths.
bool rijndael_setup(AesSchedule& schedule, const unsigned char* key, uint32_t length);
void rijndael_encrypt(const AesSchedule& schedule, const unsigned char in[16], unsigned char out[16]);
void rijndael_decrypt(const AesSchedule& schedule, const unsigned char in[16], unsigned char out[16]);

extern const std::array<unsigned char, 256>& rijndael_s;

uint32_t aes_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length);
uint32_t aes_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t aes_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t aes_init(CryptoContext* ctx);
uint32_t aes_release(CryptoContext* ctx);
