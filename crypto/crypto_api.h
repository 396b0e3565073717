// Flat, handle-based interface of the crypto library.
//
// Every function returns a 32-bit result code; 1 (CRYPTO_SUCCESS) means success.
// The library never logs and never throws. Buffers it hands out (transform output,
// CryptoInterpretError text) are allocated with malloc and released by the caller with free().
#pragma once

#include <cstddef>
#include <cstdint>

struct CryptoState;
// A handle is the pointer to the library-owned state of one open algorithm instance.
using CryptoHandle = CryptoState*;

// ---- result codes --------------------------------------------------------------------------
inline constexpr uint32_t CRYPTO_FAILED = 0;
inline constexpr uint32_t CRYPTO_SUCCESS = 1;
inline constexpr uint32_t CRYPTO_NOT_AUTHENTICATED = 2;
inline constexpr uint32_t CRYPTO_GENERAL_ERROR = 3;
inline constexpr uint32_t CRYPTO_NOT_SUPPORTED = 4;
inline constexpr uint32_t CRYPTO_INVALID_HANDLE = 5;
inline constexpr uint32_t CRYPTO_NO_MEMORY = 6;
inline constexpr uint32_t CRYPTO_INVALID_PARAMETER = 7;
inline constexpr uint32_t CRYPTO_NOT_INITIALIZED = 10;
inline constexpr uint32_t CRYPTO_ALG_NOT_REGISTERED = 11;
inline constexpr uint32_t CRYPTO_ALG_NOT_LOADED = 12;
inline constexpr uint32_t CRYPTO_ALG_NOT_IN_LIBRARY = 13;
inline constexpr uint32_t CRYPTO_NULL_HANDLE = 14;
inline constexpr uint32_t CRYPTO_NULL_KEY = 15;
inline constexpr uint32_t CRYPTO_BAD_KEY_LENGTH = 16;
inline constexpr uint32_t CRYPTO_REMOVE_HANDLE_FAILED = 17;
inline constexpr uint32_t CRYPTO_TRANSFORM_FAILED = 18;
inline constexpr uint32_t CRYPTO_CONTROL_SET_FAILED = 19;
inline constexpr uint32_t CRYPTO_CONTROL_GET_FAILED = 20;
inline constexpr uint32_t CRYPTO_BAD_IV_LENGTH = 21;
inline constexpr uint32_t CRYPTO_SET_IV_FAILED = 22;
inline constexpr uint32_t CRYPTO_GET_IV_FAILED = 23;
inline constexpr uint32_t CRYPTO_IV_NOT_SET = 24;
inline constexpr uint32_t CRYPTO_BAD_FEEDBACK_LENGTH = 25;
inline constexpr uint32_t CRYPTO_CFB_BLOCK_CIPHER_ONLY = 26;
inline constexpr uint32_t CRYPTO_DIGEST_NOT_PERFORMED = 27;
inline constexpr uint32_t CRYPTO_BLOCK_CIPHER_NOT_PERFORMED = 28;
inline constexpr uint32_t CRYPTO_STREAM_CIPHER_NOT_PERFORMED = 29;
inline constexpr uint32_t CRYPTO_NO_ALGORITHMS = 30;
inline constexpr uint32_t CRYPTO_ALG_NOT_AUTHENTICATED = 31;
inline constexpr uint32_t CRYPTO_ALG_FUNCTION_ERROR = 32;
inline constexpr uint32_t CRYPTO_NULL_KEYSTORE = 33;
inline constexpr uint32_t CRYPTO_BAD_KEYSTORE_SIZE = 34;
inline constexpr uint32_t CRYPTO_BAD_LFSR_SEED = 35;
inline constexpr uint32_t CRYPTO_COMPRESSION_INIT_FAILED = 36;
inline constexpr uint32_t CRYPTO_COMPRESSION_FAILED = 37;
inline constexpr uint32_t CRYPTO_ADD_STATIC_FAILED = 38;
inline constexpr uint32_t CRYPTO_LAST_RESULT_CODE = 38;

// ---- enumerations (plain 32-bit values on the interface) -----------------------------------
enum CryptoCategory : uint32_t {
  CRYPTO_BLOCK_CIPHER = 1,
  CRYPTO_STREAM_CIPHER = 2,
  CRYPTO_COMPRESSION = 4,
  CRYPTO_DIGEST = 5,
};

enum CryptoMode : uint32_t {
  CRYPTO_MODE_ECB = 1,
  CRYPTO_MODE_CBC = 2,
  CRYPTO_MODE_CFB = 3,
  CRYPTO_MODE_OFB = 4,
  CRYPTO_MODE_RAZ = 5,
  CRYPTO_MODE_CTR = 6,
  CRYPTO_MODE_OLDCTR = 7,
};

enum CryptoFunction : uint32_t {
  CRYPTO_ENCRYPT = 1,     // block cipher
  CRYPTO_DECRYPT = 2,     // block cipher
  CRYPTO_COMPRESS = 5,    // compression
  CRYPTO_DECOMPRESS = 6,  // compression
  CRYPTO_HASH = 7,        // digest; block cipher: hash built on the cipher
  CRYPTO_MAC = 8,         // digest: HMAC; block cipher: MAC built on the cipher
};

// CryptoControl directions.
inline constexpr uint32_t CRYPTO_GET = 1;
inline constexpr uint32_t CRYPTO_SET = 2;

// CryptoControl codes. `data` points to a uint32_t value unless noted; `length` points to a
// uint32_t length for the codes that use one.
inline constexpr uint32_t CRYPTO_CTRL_KEY_LENGTH = 1;
inline constexpr uint32_t CRYPTO_CTRL_BLOCK_LENGTH = 2;
inline constexpr uint32_t CRYPTO_CTRL_MODE = 3;
inline constexpr uint32_t CRYPTO_CTRL_IV = 4;             // data = IV bytes, length = block length
inline constexpr uint32_t CRYPTO_CTRL_KEY = 5;            // set only; data = key bytes, length = key length
inline constexpr uint32_t CRYPTO_CTRL_FUNCTION = 6;
inline constexpr uint32_t CRYPTO_CTRL_RESOLUTION = 8;     // get only
inline constexpr uint32_t CRYPTO_CTRL_OUTPUT_LENGTH = 9;
inline constexpr uint32_t CRYPTO_CTRL_KEYSTORE = 10;      // set only; data = the keystore bytes (caller keeps them)
inline constexpr uint32_t CRYPTO_CTRL_KEYSTORE_SIZE = 11; // set only
inline constexpr uint32_t CRYPTO_CTRL_LFSR_SEED = 12;     // data = 16 bytes, length = 16
inline constexpr uint32_t CRYPTO_CTRL_RAW_CONTEXT = 13;   // whole context block
inline constexpr uint32_t CRYPTO_CTRL_RAW_PARAMS_IV = 14; // key/block length, mode, function + IV
inline constexpr uint32_t CRYPTO_CTRL_RAW_HEAD = 15;      // key length .. residual-count slot
inline constexpr uint32_t CRYPTO_CTRL_RAW_PARAMS = 16;    // key/block length, mode, function
inline constexpr uint32_t CRYPTO_CTRL_CHAIN_LENGTH = 19;  // set only; CFB/OFB/CTR bytes per cipher call

// CryptoAlgorithms kinds.
inline constexpr uint32_t CRYPTO_ALGS_BUILTIN = 1;
inline constexpr uint32_t CRYPTO_ALGS_LOADED = 2;

// Buffer sizes callers provide.
inline constexpr size_t CRYPTO_ALG_NAME_SIZE = 32;    // CryptoGetAlgName output, NUL included
inline constexpr size_t CRYPTO_ALG_LIST_SIZE = 256;   // default CryptoAlgorithms output capacity
inline constexpr size_t CRYPTO_ERROR_TEXT_SIZE = 200; // CryptoInterpretError buffer

// ---- library life cycle --------------------------------------------------------------------
uint32_t GetCryptoLibVersion();  // 402
uint32_t CryptoPluginInit();     // 1, or CRYPTO_ADD_STATIC_FAILED
uint32_t CryptoPluginFini();     // 1, or CRYPTO_NOT_INITIALIZED; closes every open handle

// ---- handles -------------------------------------------------------------------------------
uint32_t CryptoOpen(CryptoHandle* handle, const char* name);
// CRYPTO_INVALID_HANDLE for a handle that is not open (e.g. closed already).
uint32_t CryptoClose(CryptoHandle handle);
// `*output` is malloc'ed by the library (may be null when nothing is produced); free() it.
uint32_t CryptoTransform(CryptoHandle handle, const unsigned char* input, uint32_t length,
                         unsigned char** output, uint32_t* outputLength);
// Raw-context codes copy a prefix of the context block (crypto/crypto_algorithm.h); when
// `length` is given on a get it must hold at least that prefix size and receives it. A set
// copies values into the handle's own buffers and refuses values that would not be safe.
uint32_t CryptoControl(CryptoHandle handle, uint32_t direction, uint32_t code, void* data,
                       uint32_t* length);

// ---- catalogue -----------------------------------------------------------------------------
// Comma-separated names of one category, most recently registered first. `out` holds
// `outSize` bytes; a list that does not fit is cut (always NUL-terminated).
uint32_t CryptoAlgorithms(uint32_t kind, uint32_t category, char* out,
                          size_t outSize = CRYPTO_ALG_LIST_SIZE);
// `out` holds CRYPTO_ALG_NAME_SIZE bytes. Returns 1 if a built-in algorithm has this id, else 0.
uint32_t CryptoGetAlgName(uint32_t id, char* out);
// Returns 1 and the id if any registered algorithm (built-in or loaded) has exactly this name.
uint32_t CryptoGetAlgID(const char* name, uint32_t* id);
// `*message` gets a malloc'ed CRYPTO_ERROR_TEXT_SIZE-byte text; free() it.
uint32_t CryptoInterpretError(uint32_t code, char** message);
