// MD5 (RFC 1321) and its library entry points.
#pragma once

#include <cstdint>

#include "crypto/crypto_algorithm.h"
#include "crypto/secure_wipe.h"

struct Md5Context {
  uint32_t state[4];
  uint64_t bytes;
  unsigned char buffer[64];

  // An HMAC handle's running state is keyed (it has absorbed the key block): wiped
  // when the handle is released.
  ~Md5Context() { SecureWipe(this, sizeof(*this)); }
};

inline constexpr uint32_t MD5_DIGEST_LENGTH = 16;

// Caller-provided context MD5, used for the plug-in signature.
void sign_md5_init(Md5Context* ctx);
void sign_md5_update(Md5Context* ctx, const unsigned char* data, uint32_t length);
void sign_md5_final(Md5Context* ctx, unsigned char digest[16]);

uint32_t md5_start(CryptoContext* ctx);
uint32_t md5_update(CryptoContext* ctx, const unsigned char* data, uint32_t length);
uint32_t md5_final(CryptoContext* ctx, unsigned char* digest);
uint32_t md5_init(CryptoContext* ctx);
uint32_t md5_release(CryptoContext* ctx);
