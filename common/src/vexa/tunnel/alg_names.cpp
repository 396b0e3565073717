/*
 * Wraps the crypto library's algorithm name and id lookups, turning a failed lookup into a null
 * buffer or a 0 id.
 */
#include "vexa/tunnel/alg_names.h"

#include "crypto/crypto_api.h"

char* GetEncAlgName(unsigned id, char* buffer) {
  if (buffer == nullptr) return nullptr;
  return CryptoGetAlgName(id, buffer) == CRYPTO_SUCCESS ? buffer : nullptr;
}

char* GetHashAlgName(unsigned id, char* buffer) {
  if (buffer == nullptr) return nullptr;
  return CryptoGetAlgName(id, buffer) == CRYPTO_SUCCESS ? buffer : nullptr;
}

unsigned GetHashAlgCode(const char* name) {
  uint32_t id = 0;
  return CryptoGetAlgID(name, &id) == CRYPTO_SUCCESS ? id : 0;
}
