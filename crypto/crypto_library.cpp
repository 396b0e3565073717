// Library life cycle, handles, transform dispatch and catalogue queries.
#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/crypto_api.h"
#include "crypto/crypto_catalogue.h"
#include "crypto/crypto_registry.h"
#include "crypto/crypto_state.h"
#include "crypto/crypto_transform.h"
#include "crypto/self_test.h"

namespace {

// Indexed directly by result code. CryptoInterpretError copies the entry, and the empty entries
// yield empty text.
constexpr const char* kMessages[CRYPTO_LAST_RESULT_CODE + 1] = {
    "The requested operation couldnot be performed",
    "The requested operation performed successfully",
    "The cryptolibrary was not authenticated",
    "ERROR: A general error occurred",
    "ERROR: Requested Operation not Supported",
    "ERROR: The handle is not valid",
    "There is not enough memory",
    "ERROR: One of the input parameters is not valid",
    "",
    "",
    "ERROR: Crypto library was not initialized ",
    "ERROR: The requested alorithm was not registered",
    "ERROR: The requsted alorithm could not be loaded",
    "ERROR: Could not create handle, the requested algorithm is not in cryptolibrary",
    "ERROR: The input handle is null",
    "ERROR: The input key is null",
    "ERROR: The length of selected key is not correct",
    "ERROR: Could not remove input handle",
    "ERROR: Could not perform transform operation",
    "ERROR: Could not perform control set command",
    "ERROR: Could not perform control get command",
    "ERROR: The length of IV is not correct",
    "ERROR: Could not set IV",
    "ERROR: Could not get IV",
    "ERROR: IV was not set",
    "ERROR: feedback length is not correct",
    "ERROR: CFB mode is only useable for bl cis",
    "ERROR: Digest transformation was not performed",
    "ERROR: Block ci transformation was not performed",
    "ERROR: Stream ci transformation was not performed",
    "ERROR: There is not any reged alorithm in the crlibrary",
    "ERROR: The requested alorithm was not authticated by cr library",
    "ERROR: There is an error in the alorithm functions",
    "ERROR: The pointer to keystore is NULL",
    "ERROR: The size of keystore is not true",
    "ERROR: The lfsr seed is not true",
    "ERROR: Compression stream could not inited - maybe sets bad parameters",
    "ERROR:  Compression transformation was not performed",
    "ERROR:  Could not Add static algorithms",
};

// Appends `text` to a bounded, NUL-terminated buffer.
void appendBounded(char* out, size_t outSize, size_t& used, const char* text) {
  // Stops one byte short so the terminator always fits, leaving used at most outSize - 1. For
  // example, with outSize 8, used 5 and text "abcdef", it copies "ab", used becomes 7, and out[7]
  // is set to 0.
  for (; *text != '\0' && used + 1 < outSize; ++text) out[used++] = *text;
  out[used] = '\0';
}

}  // namespace

uint32_t GetCryptoLibVersion() { return CRYPTO_LIB_VERSION; }

uint32_t CryptoPluginInit() {
  // Any earlier state is torn down first: open handles are closed and loaded plug-ins unloaded.
  // The info pointer is null afterwards, so a fresh record is built on every call.
  CryptoPluginFini();
  if (pCryptoPluginInfo == nullptr) {
    pCryptoPluginInfo = new (std::nothrow) CryptoPluginInfo{};
    if (pCryptoPluginInfo == nullptr) return CRYPTO_NO_MEMORY;
    pCryptoPluginInfo->kind = 4;
    // Copying at most size - 1 bytes into the value-initialised record keeps the name terminated.
    std::strncpy(pCryptoPluginInfo->name, "CryptoLibrary", sizeof(pCryptoPluginInfo->name) - 1);
    pCryptoPluginInfo->algorithms = nullptr;
  }
  // Both semaphores start with count 1 and must exist before CryptoAddStaticAlgorithms takes the
  // list lock.
  sem_init(&al_sem, 0, 1);
  sem_init(&state_sem, 0, 1);
  pheader_state_list = nullptr;
  // On failure the new info record and semaphores stay in place, and the library reports
  // CRYPTO_ADD_STATIC_FAILED.
  if (CryptoAddStaticAlgorithms() != CRYPTO_SUCCESS) return CRYPTO_ADD_STATIC_FAILED;
  // A failing algorithm is disabled, the others stay usable; the caller asks
  // CryptoSelfTestFailures() which ones failed.
  CryptoSelfTestRun();
  return CRYPTO_SUCCESS;
}

uint32_t CryptoPluginFini() {
  if (pCryptoPluginInfo == nullptr) return CRYPTO_NOT_INITIALIZED;
  while (pheader_state_list != nullptr) {
    CryptoState* head = pheader_state_list;
    // CryptoStateRemove unlinks before it frees, so a close that fails there has already left the
    // list. The check keeps such a handle from being unlinked a second time.
    if (CryptoClose(head) != CRYPTO_SUCCESS && pheader_state_list == head) {
      CryptoRemoveFromStateList(head);  // never loop on a handle that would not close
    }
  }
  // Plug-ins loaded but never opened still hold their shared object.
  for (CryptoAlgorithm* d = pCryptoPluginInfo->algorithms; d != nullptr;) {
    // next is read first because CryptoAlgUnload unlinks d and may close the object that holds it.
    CryptoAlgorithm* next = d->next;
    // Built-in descriptors have no library handle and are left as they are.
    if (d->libraryHandle != nullptr) CryptoAlgUnload(d);
    d = next;
  }
  delete pCryptoPluginInfo;
  pCryptoPluginInfo = nullptr;
  // The semaphores go last, after every step that locks the list.
  sem_destroy(&al_sem);
  sem_destroy(&state_sem);
  return CRYPTO_SUCCESS;
}

uint32_t CryptoOpen(CryptoHandle* handle, const char* name) {
  if (pCryptoPluginInfo == nullptr) return CRYPTO_NOT_INITIALIZED;
  if (handle == nullptr || name == nullptr) return CRYPTO_INVALID_PARAMETER;
  // Any failure in CryptoStateAdd collapses into CRYPTO_ALG_NOT_IN_LIBRARY: an unknown name, a
  // self-test-disabled algorithm, a failed init or lack of memory.
  return CryptoStateAdd(handle, name) == 1 ? CRYPTO_SUCCESS : CRYPTO_ALG_NOT_IN_LIBRARY;
}

uint32_t CryptoClose(CryptoHandle handle) {
  if (handle == nullptr) return CRYPTO_INVALID_PARAMETER;
  // A handle that is not open (closed already, or never ours) is refused, not freed twice.
  if (CryptoStateAvailable(handle) != 1) return CRYPTO_INVALID_HANDLE;
  // CryptoStateRemove frees the handle even when the algorithm's release fails, so a
  // CRYPTO_REMOVE_HANDLE_FAILED handle must not be used again.
  return CryptoStateRemove(handle) == 1 ? CRYPTO_SUCCESS : CRYPTO_REMOVE_HANDLE_FAILED;
}

uint32_t CryptoTransform(CryptoHandle handle, const unsigned char* input, uint32_t length,
                         unsigned char** output, uint32_t* outputLength) {
  // A null input is allowed only with length 0. The outputs are cleared before dispatch, so paths
  // that produce nothing leave an empty result.
  if (handle == nullptr || (input == nullptr && length != 0)) return CRYPTO_INVALID_PARAMETER;
  if (output == nullptr || outputLength == nullptr) return CRYPTO_INVALID_PARAMETER;
  *output = nullptr;
  *outputLength = 0;
  const CryptoContext& c = handle->context;
  switch (handle->algorithm->category) {
    case CRYPTO_STREAM_CIPHER:
      return CryptoTransformStreamCipher(handle, input, length, output, outputLength);
    case CRYPTO_COMPRESSION:
      return CryptoTransformCompression(handle, input, length, output, outputLength);
    case CRYPTO_DIGEST:
      if (c.function == CRYPTO_HASH) return CryptoTransformDigestHash(handle, input, length, output, outputLength);
      if (c.function == CRYPTO_MAC) return CryptoTransformDigestHMac(handle, input, length, output, outputLength);
      // A digest whose function is neither HASH nor MAC returns success with no output.
      return CRYPTO_SUCCESS;
    case CRYPTO_BLOCK_CIPHER:
      if (c.function == CRYPTO_MAC) return CryptoTransformBlockCipherHMAC(handle, input, length, output, outputLength);
      if (c.function == CRYPTO_HASH) return CryptoTransformBlockCipherHASH(handle, input, length, output, outputLength);
      // Any other function, ENCRYPT or DECRYPT, goes through the block cipher's mode handling.
      return CryptoTransformBlockCipher(handle, input, length, output, outputLength);
    default:
      return CRYPTO_SUCCESS;
  }
}

// Built-in names are those of descriptors without a library handle in the requested category,
// joined by commas. Two matching digests "a" and "b" give "a,b", and a name that does not fit is
// cut. Unknown kinds return an empty string with success.
uint32_t CryptoAlgorithms(uint32_t kind, uint32_t category, char* out, size_t outSize) {
  if (pCryptoPluginInfo == nullptr) return CRYPTO_NOT_INITIALIZED;
  if (out == nullptr || outSize == 0) return CRYPTO_INVALID_PARAMETER;
  out[0] = '\0';
  if (kind == CRYPTO_ALGS_LOADED) {
    // CryptoGetDynamicAlgs only empties the buffer, whatever the category.
    CryptoGetDynamicAlgs(category, out, outSize);
    return CRYPTO_SUCCESS;
  }
  if (kind != CRYPTO_ALGS_BUILTIN) return CRYPTO_SUCCESS;
  size_t used = 0;
  bool first = true;
  AlgListLock lock;
  for (const CryptoAlgorithm* d = pCryptoPluginInfo->algorithms; d != nullptr; d = d->next) {
    if (d->libraryHandle != nullptr || d->category != category) continue;
    if (!first) appendBounded(out, outSize, used, ",");
    appendBounded(out, outSize, used, d->name);
    first = false;
  }
  return CRYPTO_SUCCESS;
}

uint32_t CryptoGetAlgName(uint32_t id, char* out) {
  // Returns 1 or 0 rather than a result code.
  if (out == nullptr || pCryptoPluginInfo == nullptr) return 0;
  AlgListLock lock;
  for (const CryptoAlgorithm* d = pCryptoPluginInfo->algorithms; d != nullptr; d = d->next) {
    if (d->libraryHandle == nullptr && d->id == id) {
      // Only built-in algorithms match. out must hold CRYPTO_ALG_NAME_SIZE bytes; the full field
      // is copied, then forced to end in a terminator.
      std::memcpy(out, d->name, CRYPTO_ALG_NAME_SIZE);
      out[CRYPTO_ALG_NAME_SIZE - 1] = '\0';
      return 1;
    }
  }
  return 0;
}

uint32_t CryptoGetAlgID(const char* name, uint32_t* id) {
  if (name == nullptr || id == nullptr || pCryptoPluginInfo == nullptr) return 0;
  CryptoAlgorithm* d = nullptr;
  // Unlike CryptoGetAlgName, this also finds loaded plug-ins.
  if (CryptoAlgGet(&d, name) != 1) return 0;
  *id = d->id;
  return 1;
}

uint32_t CryptoInterpretError(uint32_t code, char** message) {
  if (message == nullptr) return CRYPTO_INVALID_PARAMETER;
  // The text is calloc'ed, so the caller frees it with free.
  char* text = static_cast<char*>(std::calloc(CRYPTO_ERROR_TEXT_SIZE, 1));
  if (text == nullptr) return CRYPTO_NO_MEMORY;
  // A code beyond the table still succeeds, with empty text.
  if (code <= CRYPTO_LAST_RESULT_CODE) std::strncpy(text, kMessages[code], CRYPTO_ERROR_TEXT_SIZE - 1);
  *message = text;
  return CRYPTO_SUCCESS;
}
