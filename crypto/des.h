// DES and two/three-key 3DES (EDE) cores and their library entry points.
#pragma once

#include <cstdint>

#include "crypto/crypto_algorithm.h"
#include "crypto/secure_wipe.h"

// Sixteen round keys, each as eight 6-bit groups (one per S-box).
struct DesSchedule {
  uint8_t subkeys[16][8];

  // Round keys do not outlive the schedule; a 3DES schedule wipes its three through this.
  ~DesSchedule() { SecureWipe(subkeys, sizeof(subkeys)); }
};

struct TripleDesSchedule {
  DesSchedule k1, k2, k3;
};

uint32_t MirrorBytes(uint32_t value);
uint32_t MirrorBytes32(uint32_t value);

// Builds the round keys from 8 key bytes (parity bits ignored).
void des_begin(DesSchedule& schedule, const unsigned char key[8]);
void des_block(const DesSchedule& schedule, const unsigned char in[8], unsigned char out[8], bool decrypt);

// Whether a 3DES key of this length can be split into sub-keys without reading past its end.
bool tripledes_key_length_ok(uint32_t length);

uint32_t des_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length);
uint32_t des_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t des_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t des_init(CryptoContext* ctx);
uint32_t des_release(CryptoContext* ctx);

uint32_t tripledes_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length);
uint32_t tripledes_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t tripledes_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t tripledes_init(CryptoContext* ctx);
uint32_t tripledes_release(CryptoContext* ctx);
