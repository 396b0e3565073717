// Crypto-library descriptors and entry points of the in-house block ciphers "lumo" (4360),
// "lumo2" (4357) and "lumo2fast" (4377). The library registers the descriptors; the entry
// points work on the handle's context block, whose private context each init allocates.
#pragma once

#include <cstdint>

#include "crypto/crypto_algorithm.h"

inline constexpr uint32_t kLumoAlgId = 4360;       // 0x1108
inline constexpr uint32_t kLumo2AlgId = 4357;      // 0x1105
inline constexpr uint32_t kLumo2FastAlgId = 4377;  // 0x1119

// Filled static descriptors: each call clears the category-and-name part and refills every
// field, with list links and library handle null.
CryptoAlgorithm* LumoAlgorithmDescriptor();
CryptoAlgorithm* Lumo2AlgorithmDescriptor();
CryptoAlgorithm* Lumo2FastAlgorithmDescriptor();

// "lumo": a key of any length but 16 is refused with 32 and the schedule kept.
uint32_t lumo128_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length);
uint32_t lumo128_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t lumo128_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t lumo128_init(CryptoContext* ctx);
uint32_t lumo128_release(CryptoContext* ctx);

// "lumo2" and "lumo2fast" take 32-byte keys; a shorter key is zero-padded and bytes beyond
// 32 are ignored, so no length ever reads past the caller's key.
uint32_t lumo2_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length);
uint32_t lumo2_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t lumo2_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t lumo2_init(CryptoContext* ctx);
uint32_t lumo2_release(CryptoContext* ctx);

uint32_t Lumo2Fast_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length);
uint32_t Lumo2Fast_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t Lumo2Fast_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
uint32_t Lumo2Fast_init(CryptoContext* ctx);
uint32_t Lumo2Fast_release(CryptoContext* ctx);
