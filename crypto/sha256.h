// SHA-256 (FIPS 180-4) and its library entry points.
#pragma once

#include <cstdint>

#include "crypto/crypto_algorithm.h"
#include "crypto/secure_wipe.h"

struct Sha256Context {
  uint32_t state[8];
  uint64_t bytes;
  unsigned char buffer[64];

  // An HMAC handle's running state is keyed (it has absorbed the key block): wiped
  // when the handle is released.
  ~Sha256Context() { SecureWipe(this, sizeof(*this)); }
};

void sha256_compress(uint32_t state[8], const unsigned char block[64]);

// Blocks are compressed with the processor's SHA instructions when it has them. Forcing the
// portable code lets tests check both implementations on any machine.
bool sha256_hardware_supported();
bool sha256_hardware_in_use();
void sha256_force_portable(bool force);

uint32_t sha256_begin(CryptoContext* ctx);
uint32_t sha256_hash(CryptoContext* ctx, const unsigned char* data, uint32_t length);
uint32_t sha256_end(CryptoContext* ctx, unsigned char* digest);
uint32_t sha256_init(CryptoContext* ctx);
uint32_t sha256_release(CryptoContext* ctx);

// Loads a chaining state given as eight big-endian words (32 bytes) and the byte count
// already hashed (whole blocks; any buffered partial block is dropped).
void sha256_set(CryptoContext* ctx, const unsigned char words[32], uint64_t length);
// Writes the current chaining state as 32 big-endian bytes; returns the byte count.
uint64_t sha256_state(CryptoContext* ctx, unsigned char out[32]);
