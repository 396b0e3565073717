/*
 * Keys a security association. For each of `count` workers it opens one HMAC handle and, when a
 * cipher is named, one CBC cipher handle, and it records the digest's ICV length and the cipher's
 * block length in the association. InitESAD and InitDSAD both go through InitSAD; the decrypting
 * variant then switches each cipher handle from encrypt to decrypt. The pad states are derived
 * once, from the first worker's MAC handle, and all workers share them. CloseSAD releases
 * everything InitSAD allocated, including after a failure that left some handles open.
 */
#include "vexa/tunnel/sad.h"

#include "crypto/crypto_api.h"
#include "crypto/inplace.h"

namespace {

// Reads or writes one 32-bit control value; the length is passed by pointer, as CryptoControl
// takes it.
uint32_t getValue(CryptoHandle handle, uint32_t code, uint32_t* value) {
  uint32_t length = sizeof(*value);
  return CryptoControl(handle, CRYPTO_GET, code, value, &length);
}

uint32_t setValue(CryptoHandle handle, uint32_t code, uint32_t value) {
  uint32_t length = sizeof(value);
  return CryptoControl(handle, CRYPTO_SET, code, &value, &length);
}

// Sets the key with the algorithm's own key length; the caller supplies at
// least that many bytes.
uint32_t setOwnLengthKey(CryptoHandle handle, const unsigned char* key) {
  uint32_t keyLength = 0;
  uint32_t rc = getValue(handle, CRYPTO_CTRL_KEY_LENGTH, &keyLength);
  if (rc != CRYPTO_SUCCESS) return rc;
  return CryptoControl(handle, CRYPTO_SET, CRYPTO_CTRL_KEY, const_cast<unsigned char*>(key), &keyLength);
}

uint32_t keyMac(S_BSAD* sa, CryptoHandle* slot, const char* macName, const unsigned char* macKey) {
  uint32_t rc = CryptoOpen(slot, macName);
  if (rc != CRYPTO_SUCCESS) return rc;
  uint32_t icv = 0;
  if ((rc = getValue(*slot, CRYPTO_CTRL_OUTPUT_LENGTH, &icv)) != CRYPTO_SUCCESS) return rc;
  // Every worker's handle writes the same value here, because all of them open the same digest
  // name.
  sa->icvLength = icv;
  if ((rc = setValue(*slot, CRYPTO_CTRL_FUNCTION, CRYPTO_MAC)) != CRYPTO_SUCCESS) return rc;
  return setOwnLengthKey(*slot, macKey);
}

uint32_t keyCipher(S_BSAD* sa, CryptoHandle* slot, const char* cipherName, const unsigned char* cipherKey) {
  uint32_t rc = CryptoOpen(slot, cipherName);
  if (rc != CRYPTO_SUCCESS) return rc;
  uint32_t block = 0;
  if ((rc = getValue(*slot, CRYPTO_CTRL_BLOCK_LENGTH, &block)) != CRYPTO_SUCCESS) return rc;
  sa->blockLength = block;
  // Mode and function are set before the key; InitDSAD later changes only the function.
  if ((rc = setValue(*slot, CRYPTO_CTRL_MODE, CRYPTO_MODE_CBC)) != CRYPTO_SUCCESS) return rc;
  if ((rc = setValue(*slot, CRYPTO_CTRL_FUNCTION, CRYPTO_ENCRYPT)) != CRYPTO_SUCCESS) return rc;
  return setOwnLengthKey(*slot, cipherKey);
}

bool hasName(const char* name) { return name != nullptr && name[0] != '\0'; }

}  // namespace

uint32_t InitSAD(S_BSAD* sa, const char* cipherName, const unsigned char* cipherKey, const char* macName,
                 const unsigned char* macKey, unsigned count) {
  if (sa == nullptr) return CRYPTO_INVALID_PARAMETER;
  // The arrays are zero-filled, so slots left unopened after a failure stay null and CloseSAD
  // skips them.
  sa->cipherHandles = new CryptoState*[count]();
  sa->macHandles = new CryptoState*[count]();
  sa->handleCount = count;
  sa->macPads = nullptr;
  // The arrays are already installed by this point, so they must still be released with CloseSAD.
  if (!hasName(macName)) return CRYPTO_INVALID_PARAMETER;
  for (unsigned i = 0; i < count; ++i) {
    uint32_t rc = keyMac(sa, &sa->macHandles[i], macName, macKey);
    if (rc != CRYPTO_SUCCESS) return rc;
    // Without a cipher name the slot stays null, and the packet code then sends the body
    // unencrypted.
    if (hasName(cipherName)) {
      rc = keyCipher(sa, &sa->cipherHandles[i], cipherName, cipherKey);
      if (rc != CRYPTO_SUCCESS) return rc;
    }
  }
  // Every worker's HMAC handle holds the same key: one set of pad states serves all.
  if (count > 0) sa->macPads = vexa::crypto::HmacPads::FromKeyedHandle(sa->macHandles[0]).release();
  return CRYPTO_SUCCESS;
}

uint32_t InitESAD(S_BSAD* sa, const char* cipherName, const unsigned char* cipherKey, const char* macName,
                  const unsigned char* macKey, unsigned count) {
  return InitSAD(sa, cipherName, cipherKey, macName, macKey, count);
}

uint32_t InitDSAD(S_BSAD* sa, const char* cipherName, const unsigned char* cipherKey, const char* macName,
                  const unsigned char* macKey, unsigned count) {
  uint32_t rc = InitSAD(sa, cipherName, cipherKey, macName, macKey, count);
  if (rc != CRYPTO_SUCCESS) return rc;
  // Stop at the first refusal: a handle left encrypting must not pass as keyed.
  for (unsigned i = 0; i < sa->handleCount && rc == CRYPTO_SUCCESS; ++i) {
    // Null slots belong to an association without a cipher and are skipped.
    if (sa->cipherHandles[i] != nullptr) rc = setValue(sa->cipherHandles[i], CRYPTO_CTRL_FUNCTION, CRYPTO_DECRYPT);
  }
  return rc;
}

void CloseSAD(S_BSAD* sa) {
  if (sa == nullptr) return;
  for (unsigned i = 0; i < sa->handleCount; ++i) {
    if (sa->macHandles != nullptr && sa->macHandles[i] != nullptr) CryptoClose(sa->macHandles[i]);
    if (sa->cipherHandles != nullptr && sa->cipherHandles[i] != nullptr) CryptoClose(sa->cipherHandles[i]);
  }
  delete[] sa->macHandles;
  delete[] sa->cipherHandles;
  // Resetting the fields turns a second CloseSAD into a no-op.
  delete sa->macPads;
  sa->macPads = nullptr;
  sa->macHandles = nullptr;
  sa->cipherHandles = nullptr;
  sa->handleCount = 0;
}
