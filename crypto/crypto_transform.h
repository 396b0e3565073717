// Transforms behind CryptoTransform, chosen by category, function and mode.
#pragma once

#include <cstdint>

#include "crypto/crypto_api.h"

struct CryptoContext;

uint32_t CryptoTransformBlockCipher(CryptoHandle h, const unsigned char* in, uint32_t length,
                                    unsigned char** out, uint32_t* outLength);
uint32_t CryptoTransformBlockCipherHMAC(CryptoHandle h, const unsigned char* in, uint32_t length,
                                        unsigned char** out, uint32_t* outLength);
uint32_t CryptoTransformBlockCipherHASH(CryptoHandle h, const unsigned char* in, uint32_t length,
                                        unsigned char** out, uint32_t* outLength);
uint32_t CryptoTransformDigestHash(CryptoHandle h, const unsigned char* in, uint32_t length,
                                   unsigned char** out, uint32_t* outLength);
uint32_t CryptoTransformDigestHMac(CryptoHandle h, const unsigned char* in, uint32_t length,
                                   unsigned char** out, uint32_t* outLength);
uint32_t CryptoTransformStreamCipher(CryptoHandle h, const unsigned char* in, uint32_t length,
                                     unsigned char** out, uint32_t* outLength);
uint32_t CryptoTransformCompression(CryptoHandle h, const unsigned char* in, uint32_t length,
                                    unsigned char** out, uint32_t* outLength);

// The modes work in place on `data` (already the output buffer).
uint32_t CryptoTransformBlockCipher_ECB(CryptoHandle h, unsigned char* data, uint32_t length);
uint32_t CryptoTransformBlockCipher_CBC(CryptoHandle h, unsigned char* data, uint32_t length);
uint32_t CryptoTransformBlockCipher_CFB(CryptoHandle h, unsigned char* data, uint32_t length);
uint32_t CryptoTransformBlockCipher_OFB(CryptoHandle h, unsigned char* data, uint32_t length);
uint32_t CryptoTransformBlockCipher_RAZ(CryptoHandle h, unsigned char* data, uint32_t length);
uint32_t CryptoTransformBlockCipher_CTR(CryptoHandle h, unsigned char* data, uint32_t length);
uint32_t CryptoTransformBlockCipher_OLDCTR(CryptoHandle h, unsigned char* data, uint32_t length);

// Counter steps: CTR adds 1 big-endian (carry towards byte 0), OLDCTR little-endian.
void CryptoCTRInc(unsigned char* counter, uint32_t length);
void CryptoOLDCTRInc(unsigned char* counter, uint32_t length);
