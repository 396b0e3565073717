// Algorithm descriptor and the context block every entry point works on.
// Built-in algorithms fill a static CryptoAlgorithm; a plug-in returns one from its
// extern "C" CryptoAlgorithm* create_instance().
#pragma once

#include <cstdint>

#include "crypto/crypto_api.h"

// The per-handle context block handed to every entry point. The leading fields keep this
// order and these widths: the raw-context control codes copy them as a prefix.
struct CryptoContext {
  int32_t keyLength;    // compression handles: the function (5 or 6)
  int32_t blockLength;
  uint32_t mode;        // digests: output length; stream ciphers: resolution in bits
  uint32_t function;
  union {
    unsigned char* iv;  // block ciphers: block-length IV buffer owned by the handle
    void* digestState;  // digests: the running hash state (allocated by init)
  };
  union {
    uint32_t residual;        // block ciphers: unused keystream bytes of the last cipher output
    unsigned char* hmacKey;   // digests: the HMAC key block (descriptor block length)
  };
  void* privateContext;       // key schedule, allocated by init, freed by release
  uint32_t lfsr[4];           // w0 (least significant) .. w3
  const unsigned char* keystore;  // caller-owned, RAZ mode
  uint32_t keystoreSize;
  uint32_t chainLength;       // bytes per cipher call in CFB, OFB, CTR
};

// Entry point shapes. Each returns 1 on success.
using CryptoContextFn = uint32_t (*)(CryptoContext* ctx);
using CryptoSetKeyFn = uint32_t (*)(CryptoContext* ctx, const unsigned char* key, uint32_t length);
using CryptoBlockFn = uint32_t (*)(CryptoContext* ctx, const unsigned char* in, unsigned char* out);
using CryptoStreamFn = uint32_t (*)(CryptoContext* ctx, const unsigned char* in, unsigned char* out,
                                    uint32_t length);
// Compression: the algorithm allocates *out; the library hands it back through the free slot.
using CryptoCompressFn = uint32_t (*)(CryptoContext* ctx, const unsigned char* in, uint32_t length,
                                      unsigned char** out, uint32_t* outLength);
using CryptoFreeBufferFn = uint32_t (*)(CryptoContext* ctx, unsigned char* buffer);
using CryptoUpdateFn = uint32_t (*)(CryptoContext* ctx, const unsigned char* data, uint32_t length);
using CryptoFinalFn = uint32_t (*)(CryptoContext* ctx, unsigned char* digest);

inline constexpr int CRYPTO_NAME_LENGTH = 32;

struct CryptoAlgorithm {
  uint32_t category;              // CryptoCategory
  char name[CRYPTO_NAME_LENGTH];  // NUL-terminated, matched exactly
  uint32_t id;
  uint32_t blockLength;   // bytes; digests: compression-function block (HMAC block)
  uint32_t keyLength;     // bytes; digests: default HMAC key length
  uint32_t outputLength;  // bytes; cipher block or digest size
  uint32_t referenceCount;
  void* libraryHandle;    // dynamic-loader handle; null for built-in algorithms
  CryptoAlgorithm* next;
  CryptoAlgorithm* previous;

  // Five entry-point slots; which member is meaningful depends on the category.
  union {  // slot 1
    CryptoSetKeyFn setKey;       // block, stream
    CryptoCompressFn compress;   // compression
    CryptoContextFn start;       // digest
  };
  union {  // slot 2
    CryptoBlockFn encrypt;       // block
    CryptoStreamFn transform;    // stream
    CryptoCompressFn decompress; // compression
    CryptoUpdateFn update;       // digest
  };
  union {  // slot 3
    CryptoBlockFn decrypt;          // block
    CryptoContextFn streamInit;     // stream
    CryptoFreeBufferFn freeBuffer;  // compression
    CryptoFinalFn final;            // digest
  };
  union {  // slot 4
    CryptoContextFn init;           // block, compression, digest
    CryptoContextFn streamRelease;  // stream
  };
  CryptoContextFn release;  // slot 5: block, compression, digest
};

// Name of the factory symbol a plug-in shared object exports.
inline constexpr const char* CRYPTO_PLUGIN_FACTORY = "create_instance";
using CryptoCreateInstanceFn = CryptoAlgorithm* (*)();
