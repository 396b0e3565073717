/*
 * Builds descriptors for the built-in block ciphers and digests and registers them with the
 * registry. fillCommon resets a descriptor and sets its category, name and sizes. fillBlock and
 * fillDigest then fill the category's entry-point slots. Each initialize_ function fills its own
 * file-scope static descriptor and returns its address, so a second call refills that same object.
 * CryptoAddStaticAlgorithms calls the initializers in a fixed order, skips any that return null,
 * and stops at the first registration that fails.
 */
#include "crypto/crypto_catalogue.h"

#include <cstring>

#include "crypto/aes.h"
#include "crypto/crypto_registry.h"
#include "crypto/des.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

#if __has_include("crypto/lumo/lumo_alg.h")
#include "crypto/lumo/lumo_alg.h"
#ifndef VEXA_CRYPTO_HAVE_LUMO
#define VEXA_CRYPTO_HAVE_LUMO 1
#endif
#endif

namespace {

CryptoAlgorithm g_des;
CryptoAlgorithm g_3des;
CryptoAlgorithm g_aes;
CryptoAlgorithm g_aes256;
CryptoAlgorithm g_md5;
CryptoAlgorithm g_sha1;
CryptoAlgorithm g_sha256;

void fillCommon(CryptoAlgorithm& d, uint32_t category, const char* name, uint32_t id, uint32_t block,
                uint32_t key, uint32_t output) {
  // Value-initializing clears every field, including referenceCount, the list links and the unused
  // union slots. It also leaves libraryHandle null, which marks a built-in algorithm.
  d = CryptoAlgorithm{};
  d.category = category;
  // Copying at most 31 bytes keeps the last byte zero from the reset. A longer name is cut but
  // still NUL-terminated.
  std::strncpy(d.name, name, sizeof(d.name) - 1);
  d.id = id;
  d.blockLength = block;
  d.keyLength = key;
  d.outputLength = output;
}

CryptoAlgorithm* fillBlock(CryptoAlgorithm& d, const char* name, uint32_t id, uint32_t block, uint32_t key,
                           CryptoSetKeyFn setKey, CryptoBlockFn enc, CryptoBlockFn dec, CryptoContextFn init,
                           CryptoContextFn release) {
  // For block ciphers the output length is the block length, so "aes" gets 16 for both.
  fillCommon(d, CRYPTO_BLOCK_CIPHER, name, id, block, key, block);
  d.setKey = setKey;
  d.encrypt = enc;
  d.decrypt = dec;
  d.init = init;
  d.release = release;
  return &d;
}

CryptoAlgorithm* fillDigest(CryptoAlgorithm& d, const char* name, uint32_t id, uint32_t key, uint32_t output,
                            CryptoContextFn start, CryptoUpdateFn update, CryptoFinalFn final,
                            CryptoContextFn init, CryptoContextFn release) {
  // All three digests get a 64-byte compression block, which is also their HMAC block length.
  fillCommon(d, CRYPTO_DIGEST, name, id, 64, key, output);
  d.start = start;
  d.update = update;
  d.final = final;
  d.init = init;
  d.release = release;
  return &d;
}

#ifdef VEXA_CRYPTO_HAVE_LUMO
// A descriptor handed over by another module: clear what the registry owns.
CryptoAlgorithm* adopt(CryptoAlgorithm* d) {
  // A null descriptor passes through unchanged, so the initializer returns null and registration
  // skips it.
  if (d != nullptr) {
    d->referenceCount = 0;
    d->libraryHandle = nullptr;
    d->next = nullptr;
    d->previous = nullptr;
  }
  return d;
}
#endif

}  // namespace

CryptoAlgorithm* initialize_des() {
  return fillBlock(g_des, "des", CRYPTO_ID_DES, 8, 8, des_setkey, des_encrypt, des_decrypt, des_init,
                   des_release);
}

CryptoAlgorithm* initialize_3des() {
  return fillBlock(g_3des, "3des", CRYPTO_ID_3DES, 8, 24, tripledes_setkey, tripledes_encrypt,
                   tripledes_decrypt, tripledes_init, tripledes_release);
}

CryptoAlgorithm* initialize_aes() {
  return fillBlock(g_aes, "aes", CRYPTO_ID_AES, 16, 16, aes_setkey, aes_encrypt, aes_decrypt, aes_init,
                   aes_release);
}

CryptoAlgorithm* initialize_aes256() {
  // This uses the same entry points as "aes"; only the 32-byte key length differs. rijndael_setup
  // turns 32 bytes into 8 key words and 14 rounds, against 4 words and 10 rounds for 16 bytes.
  return fillBlock(g_aes256, "aes256", CRYPTO_ID_AES256, 16, 32, aes_setkey, aes_encrypt, aes_decrypt,
                   aes_init, aes_release);
}

CryptoAlgorithm* initialize_md5() {
  return fillDigest(g_md5, "md5", CRYPTO_ID_MD5, 16, 16, md5_start, md5_update, md5_final, md5_init,
                    md5_release);
}

CryptoAlgorithm* initialize_sha1() {
  // Here 16 is the default HMAC key length and 20 is the digest size.
  return fillDigest(g_sha1, "sha1", CRYPTO_ID_SHA1, 16, 20, sha1_begin, sha1_hash, sha1_end, sha1_init,
                    sha1_release);
}

CryptoAlgorithm* initialize_sha256() {
  return fillDigest(g_sha256, "sha256", CRYPTO_ID_SHA256, 32, 32, sha256_begin, sha256_hash, sha256_end,
                    sha256_init, sha256_release);
}

#ifdef VEXA_CRYPTO_HAVE_LUMO
CryptoAlgorithm* initialize_lumo128() { return adopt(LumoAlgorithmDescriptor()); }
CryptoAlgorithm* initialize_lumo2() { return adopt(Lumo2AlgorithmDescriptor()); }
CryptoAlgorithm* initialize_Lumo2Fast() { return adopt(Lumo2FastAlgorithmDescriptor()); }
#else
CryptoAlgorithm* initialize_lumo128() { return nullptr; }
CryptoAlgorithm* initialize_lumo2() { return nullptr; }
CryptoAlgorithm* initialize_Lumo2Fast() { return nullptr; }
#endif

uint32_t CryptoAddStaticAlgorithms() {
  using Init = CryptoAlgorithm* (*)();
  // Registration pushes at the head, so the list (and CryptoAlgorithms output) is the reverse.
  static constexpr Init kOrder[] = {initialize_3des,  initialize_des,   initialize_lumo128,
                                    initialize_aes,   initialize_aes256, initialize_lumo2,
                                    initialize_Lumo2Fast, initialize_md5, initialize_sha1,
                                    initialize_sha256};
  // The result stays 0 (CRYPTO_FAILED) only if every initializer returns null. Otherwise it holds
  // the last registration result.
  uint32_t result = 0;
  for (Init init : kOrder) {
    CryptoAlgorithm* d = init();
    if (d == nullptr) continue;  // in-house cipher not built in
    result = CryptoAlgRegister(d);
    // The function stops at the first failure. Descriptors registered before it are not removed
    // here.
    if (result != CRYPTO_SUCCESS) return result;
  }
  return result;
}
