/*
 * Holds the global plug-in record, the handle list and both semaphores, creates and frees handles,
 * and implements the per-field getters and setters that CryptoControl calls. A handle is
 * calloc'ed, bound to a descriptor whose referenceCount is raised under the list lock, initialised
 * for its category, then pushed onto pheader_state_list. Freeing wipes the handle's buffers, calls
 * the algorithm's release, drops the reference and closes a plug-in when its last handle goes.
 * Setters return 1 on success and 0 when the handle's category does not take that field. RAZ mode
 * draws IV bytes from a caller-supplied keystore, indexed by a 128-bit LFSR kept in the context.
 */
#include "crypto/crypto_state.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/crypto_registry.h"
#include "crypto/secure_wipe.h"
#include "crypto/self_test.h"

CryptoPluginInfo* pCryptoPluginInfo = nullptr;
CryptoState* pheader_state_list = nullptr;
sem_t al_sem;
sem_t state_sem;
const uint32_t g_ulLFSRCo[4] = {0x28000005, 0, 0, 0x80000000};
const char subkey_name[6][100] = {
    "SOFTWARE\\Corvane\\CryptoLibrary\\BlockCipher", "SOFTWARE\\Corvane\\CryptoLibrary\\StreamCipher",
    "SOFTWARE\\Corvane\\CryptoLibrary\\Digest",      "SOFTWARE\\Corvane\\CryptoLibrary\\Compression",
    "SOFTWARE\\Corvane\\CryptoLibrary\\Random",      "SOFTWARE\\Corvane\\CryptoLibrary\\PublicKey"};

namespace {

uint32_t categoryOf(CryptoHandle h) { return h->algorithm->category; }
bool isBlock(CryptoHandle h) { return categoryOf(h) == CRYPTO_BLOCK_CIPHER; }
bool isStream(CryptoHandle h) { return categoryOf(h) == CRYPTO_STREAM_CIPHER; }
bool isDigest(CryptoHandle h) { return categoryOf(h) == CRYPTO_DIGEST; }
bool isCompression(CryptoHandle h) { return categoryOf(h) == CRYPTO_COMPRESSION; }

uint32_t initBlockCipher(CryptoState* s) {
  CryptoContext& c = s->context;
  const CryptoAlgorithm* a = s->algorithm;
  // Starts in ECB encryption with a zeroed one-block IV, or a 1-byte IV when the block length is
  // 0, so calloc never gets a zero size. The keystore stays null, so RAZ cannot be selected until
  // one is set.
  c.keyLength = static_cast<int32_t>(a->keyLength);
  c.blockLength = static_cast<int32_t>(a->blockLength);
  c.mode = CRYPTO_MODE_ECB;
  c.function = CRYPTO_ENCRYPT;
  c.iv = static_cast<unsigned char*>(std::calloc(a->blockLength ? a->blockLength : 1, 1));
  if (c.iv == nullptr) return CRYPTO_NO_MEMORY;
  c.residual = 0;
  c.keystore = nullptr;
  c.keystoreSize = CRYPTO_DEFAULT_KEYSTORE_SIZE;
  // The whole block is the default chain length, matching what CryptoStateSetMode picks for every
  // mode but CFB.
  c.chainLength = a->blockLength;
  return a->init != nullptr ? a->init(&c) : CRYPTO_ALG_FUNCTION_ERROR;
}

uint32_t initDigest(CryptoState* s) {
  CryptoContext& c = s->context;
  const CryptoAlgorithm* a = s->algorithm;
  c.function = CRYPTO_HASH;
  c.blockLength = static_cast<int32_t>(a->blockLength);
  // Output length is kept in mode. init sets up the algorithm and start readies a running state
  // for the first update.
  c.mode = a->outputLength;
  c.keyLength = static_cast<int32_t>(a->keyLength);
  if (a->init == nullptr || a->init(&c) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
  if (a->start == nullptr || a->start(&c) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
  return CRYPTO_SUCCESS;
}

}  // namespace

uint32_t CryptoStateCreate(CryptoHandle* handle, const char* name) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  if (name == nullptr || pCryptoPluginInfo == nullptr) return 0;
  // calloc leaves every field zero: null IV, hmacKey and links, and an all-zero LFSR.
  auto* s = static_cast<CryptoState*>(std::calloc(1, sizeof(CryptoState)));
  if (s == nullptr) return CRYPTO_NO_MEMORY;
  CryptoAlgorithm* a = nullptr;
  {
    // Lookup and reference in one step, so a plug-in cannot be unloaded in between.
    AlgListLock lock;
    a = CryptoFindAlgLocked(name);
    // An algorithm that failed its known-answer check at start is not handed out.
    if (a != nullptr && CryptoSelfTestDisabled(a)) a = nullptr;
    if (a != nullptr) ++a->referenceCount;
  }
  if (a == nullptr) {
    std::free(s);
    return 0;
  }
  s->algorithm = a;
  *handle = s;
  CryptoContext& c = s->context;
  switch (a->category) {
    case CRYPTO_BLOCK_CIPHER:
      return initBlockCipher(s);
    case CRYPTO_STREAM_CIPHER:
      // The value that CryptoStateGetResolutionBit reports back.
      c.mode = 8;
      return a->streamInit != nullptr ? a->streamInit(&c) : CRYPTO_ALG_FUNCTION_ERROR;
    case CRYPTO_COMPRESSION:
      // Compression keeps its direction in keyLength and starts out compressing.
      c.keyLength = CRYPTO_COMPRESS;
      c.mode = 0;
      return a->init != nullptr ? a->init(&c) : CRYPTO_ALG_FUNCTION_ERROR;
    case CRYPTO_DIGEST:
      return initDigest(s);
    default:
      return CRYPTO_SUCCESS;
  }
}

uint32_t CryptoAddToStateList(CryptoHandle handle) {
  if (handle == nullptr) return 0;
  // The handle list shares AlgListLock with the algorithm list, as do CryptoRemoveFromStateList
  // and CryptoStateAvailable.
  AlgListLock lock;
  handle->previous = nullptr;
  handle->next = pheader_state_list;
  if (pheader_state_list != nullptr) pheader_state_list->previous = handle;
  pheader_state_list = handle;
  return 1;
}

uint32_t CryptoStateAdd(CryptoHandle* handle, const char* name) {
  if (handle == nullptr) return 0;
  const uint32_t created = CryptoStateCreate(handle, name);
  if (created != CRYPTO_SUCCESS) {
    // A half-initialised handle is released at once rather than leaked.
    if (*handle != nullptr) CryptoStateFree(*handle);
    *handle = nullptr;
    return 0;
  }
  // Returns 1 only when the handle was both created and linked; on any other outcome *handle is
  // null.
  return CryptoAddToStateList(*handle);
}

uint32_t CryptoRemoveFromStateList(CryptoHandle handle) {
  if (handle == nullptr) return 0;
  AlgListLock lock;
  // Same unlink as for algorithm descriptors; calling it on a handle that is not linked changes
  // nothing.
  if (handle->previous != nullptr) {
    handle->previous->next = handle->next;
  } else if (pheader_state_list == handle) {
    pheader_state_list = handle->next;
  }
  if (handle->next != nullptr) handle->next->previous = handle->previous;
  handle->next = nullptr;
  handle->previous = nullptr;
  return 1;
}

uint32_t CryptoStateFree(CryptoHandle handle) {
  if (handle == nullptr) return 0;
  CryptoAlgorithm* a = handle->algorithm;
  CryptoContext& c = handle->context;
  uint32_t result = CRYPTO_SUCCESS;
  switch (a->category) {
    case CRYPTO_BLOCK_CIPHER:
      // A cipher MAC keeps its running value here.
      if (c.iv != nullptr) SecureWipe(c.iv, static_cast<size_t>(c.blockLength > 0 ? c.blockLength : 0));
      std::free(c.iv);
      c.iv = nullptr;
      if (a->release != nullptr) result = a->release(&c);
      break;
    case CRYPTO_STREAM_CIPHER:
      if (a->streamRelease != nullptr) result = a->streamRelease(&c);
      break;
    case CRYPTO_COMPRESSION:
      if (a->release != nullptr) result = a->release(&c);
      break;
    case CRYPTO_DIGEST:
      // The key block is wiped over the algorithm's block length, the size CryptoStateSetKey
      // allocates.
      if (c.hmacKey != nullptr) SecureWipe(c.hmacKey, a->blockLength);
      std::free(c.hmacKey);
      c.hmacKey = nullptr;
      if (a->release != nullptr) result = a->release(&c);
      break;
    default:
      break;
  }
  void* library = nullptr;
  {
    // The last handle of a plug-in takes it off the list under the same lock that opens
    // handles, so no new handle can pick it up while its object is being closed.
    AlgListLock lock;
    // The count never drops below 0. A built-in descriptor is never unlinked here, even when its
    // count reaches 0.
    if (a->referenceCount > 0) --a->referenceCount;
    if (a->libraryHandle != nullptr && a->referenceCount == 0) {
      library = a->libraryHandle;
      CryptoUnlinkAlgLocked(a);
    }
  }
  // dlclose runs outside the lock, after the descriptor has left the list.
  if (library != nullptr) dlclose(library);
  // The whole handle is wiped, not only its buffers, before it is freed; result is the release
  // callback's result.
  SecureWipeObject(*handle);  // the LFSR state seeds RAZ keystreams
  std::free(handle);
  return result;
}

uint32_t CryptoStateRemove(CryptoHandle handle) {
  CryptoRemoveFromStateList(handle);
  // The handle is freed whatever release returns; 0 only reports that release failed.
  return CryptoStateFree(handle) == CRYPTO_SUCCESS ? 1 : 0;
}

uint32_t CryptoStateAvailable(CryptoHandle handle) {
  if (handle == nullptr || pCryptoPluginInfo == nullptr) return 0;
  AlgListLock lock;
  // Matches by pointer, so a freed handle that was unlinked is never found.
  for (CryptoState* s = pheader_state_list; s != nullptr; s = s->next) {
    if (s == handle) return 1;
  }
  return 0;
}

// ---- accessors -----------------------------------------------------------------------------

uint32_t CryptoStateGetKeyLen(CryptoHandle h, int32_t* value) {
  // A stream cipher reports its algorithm's fixed key length; compression and other categories
  // report nothing.
  if (isStream(h)) {
    *value = static_cast<int32_t>(h->algorithm->keyLength);
    return 1;
  }
  if (!isBlock(h) && !isDigest(h)) return 0;
  *value = h->context.keyLength;
  return 1;
}

uint32_t CryptoStateSetKeyLen(CryptoHandle h, int32_t value) {
  // Only the number is recorded; no key is re-derived.
  if (!isBlock(h) && !isDigest(h)) return 0;
  h->context.keyLength = value;
  return 1;
}

uint32_t CryptoStateGetBlockLen(CryptoHandle h, int32_t* value) {
  if (isStream(h)) {
    *value = static_cast<int32_t>(h->algorithm->blockLength);
    return 1;
  }
  if (!isBlock(h) && !isDigest(h)) return 0;
  *value = h->context.blockLength;
  return 1;
}

uint32_t CryptoStateSetBlockLen(CryptoHandle h, int32_t value) {
  if (!isBlock(h) && !isDigest(h)) return 0;
  h->context.blockLength = value;
  return 1;
}

uint32_t CryptoStateGetOutputLen(CryptoHandle h, uint32_t* value) {
  // Output length comes from the shared descriptor, not from this handle's context.
  if (!isBlock(h) && !isDigest(h)) return 0;
  *value = h->algorithm->outputLength;
  return 1;
}

uint32_t CryptoStateSetOutputLen(CryptoHandle h, uint32_t value) {
  if (!isDigest(h)) return 0;
  h->algorithm->outputLength = value;  // shared by every handle of this algorithm
  // mode mirrors the output length, which validScalars checks for digests.
  h->context.mode = value;
  return 1;
}

uint32_t CryptoStateGetMode(CryptoHandle h, uint32_t* value) {
  if (!isBlock(h)) return 0;
  *value = h->context.mode;
  return 1;
}

uint32_t CryptoStateSetMode(CryptoHandle h, uint32_t mode) {
  if (!isBlock(h) || mode < CRYPTO_MODE_ECB || mode > CRYPTO_MODE_OLDCTR) return 0;
  CryptoContext& c = h->context;
  if (mode == CRYPTO_MODE_RAZ) {
    // RAZ draws its starting block from the keystore, so one has to be set first.
    unsigned char* fresh = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(c.blockLength)));
    if (fresh == nullptr) return 0;
    // Needs a keystore; without one the mode is left unchanged.
    if (CryptoRazGetKey(h, fresh) != 1) {
      std::free(fresh);
      return 0;
    }
    std::memcpy(c.iv, fresh, static_cast<size_t>(c.blockLength));
    std::free(fresh);
  }
  c.mode = mode;
  // The residual is reset so the new mode never resumes inside a half-used block.
  c.residual = 0;
  if (mode == CRYPTO_MODE_OLDCTR) {
    // OLDCTR encrypts the IV once, in place, on entry.
    if (h->algorithm->encrypt(&c, c.iv, c.iv) != CRYPTO_SUCCESS) return 0;
  }
  // With a 16-byte block, CFB gets a chain length of 1 and every other mode gets 16.
  c.chainLength = (mode == CRYPTO_MODE_CFB) ? 1 : static_cast<uint32_t>(c.blockLength);
  return 1;
}

uint32_t CryptoStateGetFunction(CryptoHandle h, uint32_t* value) {
  if (isCompression(h)) {
    *value = static_cast<uint32_t>(h->context.keyLength);
    return 1;
  }
  if (!isBlock(h) && !isDigest(h)) return 0;
  *value = h->context.function;
  return 1;
}

uint32_t CryptoStateSetFunction(CryptoHandle h, uint32_t function) {
  CryptoContext& c = h->context;
  switch (categoryOf(h)) {
    case CRYPTO_COMPRESSION:
      if (function != CRYPTO_COMPRESS && function != CRYPTO_DECOMPRESS) return 0;
      c.keyLength = static_cast<int32_t>(function);
      return 1;
    case CRYPTO_DIGEST:
      if (function != CRYPTO_HASH && function != CRYPTO_MAC) return 0;
      c.function = function;
      return 1;
    case CRYPTO_BLOCK_CIPHER:
      if (function == CRYPTO_ENCRYPT || function == CRYPTO_DECRYPT) {
        c.function = function;
        return 1;
      }
      if (function == CRYPTO_HASH || function == CRYPTO_MAC) {
        c.function = function;
        // HASH and MAC on a block cipher always run in CBC, so the mode switch follows the
        // function.
        return CryptoStateSetMode(h, CRYPTO_MODE_CBC);
      }
      return 0;
    default:
      return 0;
  }
}

uint32_t CryptoStateGetResolutionBit(CryptoHandle h, uint32_t* value) {
  if (!isStream(h)) return 0;
  *value = h->context.mode;
  return 1;
}

// The caller's buffer must hold blockLength bytes. A handle without an IV reports length 0 and
// still succeeds.
uint32_t CryptoStateGetIV(CryptoHandle h, unsigned char* iv, uint32_t* length) {
  if (!isBlock(h)) return 0;
  if (h->context.iv == nullptr) {
    *length = 0;
    return 1;
  }
  std::memcpy(iv, h->context.iv, static_cast<size_t>(h->context.blockLength));
  *length = static_cast<uint32_t>(h->context.blockLength);
  return 1;
}

uint32_t CryptoStateSetIV(CryptoHandle h, const unsigned char* iv, uint32_t length) {
  if (!isBlock(h)) return 0;
  CryptoContext& c = h->context;
  // A shorter IV is refused with CRYPTO_BAD_IV_LENGTH, while a longer one is accepted and only its
  // first blockLength bytes are used.
  if (length < static_cast<uint32_t>(c.blockLength)) return CRYPTO_BAD_IV_LENGTH;
  // The buffer always has block length; refill it instead of reallocating per message.
  if (c.iv == nullptr) {
    c.iv = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(c.blockLength)));
    if (c.iv == nullptr) return 0;
  }
  std::memmove(c.iv, iv, static_cast<size_t>(c.blockLength));
  return 1;
}

uint32_t CryptoStateSetKey(CryptoHandle h, const unsigned char* key, uint32_t length) {
  const CryptoAlgorithm* a = h->algorithm;
  CryptoContext& c = h->context;
  // Block and stream ciphers pass the raw key straight to the algorithm's setKey.
  if (isBlock(h) || isStream(h)) return a->setKey != nullptr ? a->setKey(&c, key, length) : 0;
  if (!isDigest(h)) return 0;

  const uint32_t block = a->blockLength;
  auto* fresh = static_cast<unsigned char*>(std::calloc(block ? block : 1, 1));
  if (fresh == nullptr) return CRYPTO_NO_MEMORY;
  // A digest's key is padded with zeros to the algorithm's block length, and a key longer than the
  // block is hashed first. With a 64-byte block, a 100-byte key whose digest is 16 bytes gives
  // those 16 bytes followed by 48 zeros. A key of length 0 gives an all-zero block.
  if (length > block) {
    unsigned char digest[CRYPTO_MAX_DIGEST_LENGTH] = {};
    WipeOnExit wipeDigest(digest);
    if (a->start(&c) != 1 || a->update(&c, key, length) != 1 || a->final(&c, digest) != 1) {
      std::free(fresh);
      // The key is hashed with the handle's own running state, so start is called again on both
      // paths, which discards any digest in progress on this handle.
      a->start(&c);
      return CRYPTO_ALG_FUNCTION_ERROR;
    }
    const uint32_t out = a->outputLength < block ? a->outputLength : block;
    std::memcpy(fresh, digest, out);
    a->start(&c);
  } else if (length > 0) {
    std::memcpy(fresh, key, length);
  }
  // The old key block is wiped before it is freed.
  if (c.hmacKey != nullptr) SecureWipe(c.hmacKey, block);
  std::free(c.hmacKey);
  c.hmacKey = fresh;
  return 1;
}

uint32_t CryptoStateSetKeyStore(CryptoHandle h, const unsigned char* keystore) {
  if (!isBlock(h)) return 0;
  // Only the pointer is kept; CryptoRazGetKey reads keystoreSize bytes through it later.
  h->context.keystore = keystore;
  return 1;
}

uint32_t CryptoStateSetKeystoreSize(CryptoHandle h, uint32_t size) {
  if (!isBlock(h)) return 0;
  h->context.keystoreSize = size;
  return 1;
}

void LFSRClock(uint32_t w[4]) {
  // w[0] holds the low 32 bits. When its lowest bit is 1, the tap words are XORed in, the whole
  // register shifts right by one, and the top bit is set.
  const bool feedback = (w[0] & 1) != 0;
  if (feedback) {
    for (int i = 0; i < 4; ++i) w[i] ^= g_ulLFSRCo[i];
  }
  for (int i = 0; i < 3; ++i) w[i] = (w[i] >> 1) | (w[i + 1] << 31);
  w[3] >>= 1;
  if (feedback) w[3] |= 0x80000000u;
}

uint32_t CryptoStateSetSeed(CryptoHandle h, const unsigned char seed[16]) {
  if (!isBlock(h)) return 0;
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) {
    // The seed is read as four little-endian words.
    w[i] = uint32_t{seed[4 * i]} | (uint32_t{seed[4 * i + 1]} << 8) | (uint32_t{seed[4 * i + 2]} << 16) |
           (uint32_t{seed[4 * i + 3]} << 24);
  }
  // An all-zero state never triggers feedback and would stay zero forever, so it is refused.
  if ((w[0] | w[1] | w[2] | w[3]) == 0) return 0;
  // 128 clocks mix the seed through the whole register before it is used.
  for (int i = 0; i < 128; ++i) LFSRClock(w);
  std::memcpy(h->context.lfsr, w, sizeof(w));
  return 1;
}

uint32_t CryptoStateGetSeed(CryptoHandle h, unsigned char seed[16]) {
  if (!isBlock(h)) return 0;
  uint32_t* w = h->context.lfsr;
  // Clocks first, then exports the new state in the same little-endian order, so the RAZ draws
  // that follow continue from the returned value.
  LFSRClock(w);
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) seed[4 * i + b] = static_cast<unsigned char>(w[i] >> (8 * b));
  }
  return 1;
}

uint32_t CryptoStateSetChainBits(CryptoHandle h, uint32_t chain) {
  if (!isBlock(h)) return 0;
  CryptoContext& c = h->context;
  // Only CFB, OFB and CTR take a chain length.
  if (c.mode != CRYPTO_MODE_CFB && c.mode != CRYPTO_MODE_OFB && c.mode != CRYPTO_MODE_CTR) return 0;
  if (chain >= 1 && chain <= static_cast<uint32_t>(c.blockLength)) {
    c.chainLength = chain;
    return 1;
  }
  // With a 16-byte block, 8 is accepted, while 0 or 17 resets to 1 for CFB or 16 otherwise and
  // returns 0.
  c.chainLength = (c.mode == CRYPTO_MODE_CFB) ? 1 : static_cast<uint32_t>(c.blockLength);
  return 0;
}

uint32_t CryptoRazGetKey(CryptoHandle h, unsigned char* out) {
  if (!isBlock(h)) return 0;
  CryptoContext& c = h->context;
  // Without a keystore there is nothing to draw from.
  if (c.keystore == nullptr || c.keystoreSize == 0) return 0;
  for (int32_t i = 0; i < c.blockLength; ++i) {
    LFSRClock(c.lfsr);
    // Each output byte costs one clock. With keystoreSize 256 and lfsr[0] equal to 0x1234, the
    // byte comes from index 0x34, which is 52.
    out[i] = c.keystore[c.lfsr[0] % c.keystoreSize];
  }
  return 1;
}
