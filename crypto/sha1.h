// SHA-1 (FIPS 180-4) and its library entry points.
#pragma once

#include <cstdint>

#include "crypto/crypto_algorithm.h"
#include "crypto/secure_wipe.h"

struct Sha1Context {
  uint32_t state[5];
  uint64_t bytes;
  unsigned char buffer[64];

  // An HMAC handle's running state is keyed (it has absorbed the key block): wiped
  // when the handle is released.
  ~Sha1Context() { SecureWipe(this, sizeof(*this)); }
};

void sha1_compile(uint32_t state[5], const unsigned char block[64]);

// Blocks are compressed with the processor's SHA instructions when it has them. Forcing the
// portable code lets tests check both implementations on any machine.
bool sha1_hardware_supported();
bool sha1_hardware_in_use();
void sha1_force_portable(bool force);

uint32_t sha1_begin(CryptoContext* ctx);
uint32_t sha1_hash(CryptoContext* ctx, const unsigned char* data, uint32_t length);
uint32_t sha1_end(CryptoContext* ctx, unsigned char* digest);
uint32_t sha1_init(CryptoContext* ctx);
uint32_t sha1_release(CryptoContext* ctx);
