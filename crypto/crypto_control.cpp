// CryptoControl: get and set of a handle's parameters by control code.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto_api.h"
#include "crypto/crypto_state.h"

namespace {

// Prefix sizes of the raw-context codes, in context-block order.
constexpr size_t kParamsSize = offsetof(CryptoContext, iv);                 // 16
// Prefix that adds the iv pointer slot to the 16 parameter bytes, since iv starts right at offset
// 16; with 8-byte pointers this is 24 bytes.
constexpr size_t kParamsIvSize = offsetof(CryptoContext, iv) + sizeof(void*);
// Everything before privateContext, so a head copy never carries the key schedule pointer or
// anything stored after it.
constexpr size_t kHeadSize = offsetof(CryptoContext, privateContext);       // through the residual slot
// If the layout ever moves iv off offset 16, the build stops here instead of
// CRYPTO_CTRL_RAW_PARAMS silently exchanging a different byte range.
static_assert(kParamsSize == 16, "key length, block length, mode and function are 16 bytes");

// setRaw and getRaw both size their copy here, so get and set of one code move the same number of
// bytes. Every code not listed, CRYPTO_CTRL_RAW_PARAMS included, falls back to the 16-byte
// parameter prefix.
size_t rawSize(uint32_t code) {
  switch (code) {
    case CRYPTO_CTRL_RAW_CONTEXT: return sizeof(CryptoContext);
    case CRYPTO_CTRL_RAW_PARAMS_IV: return kParamsIvSize;
    case CRYPTO_CTRL_RAW_HEAD: return kHeadSize;
    default: return kParamsSize;
  }
}

// The scalar fields of a context that is about to be installed must keep every transform
// inside its buffers.
bool validScalars(CryptoHandle h, const CryptoContext& t) {
  const CryptoAlgorithm* a = h->algorithm;
  // bs is read from the live context, not from the candidate, so a raw set can never change the
  // block length of a block cipher or digest.
  const int32_t bs = h->context.blockLength;
  switch (a->category) {
    case CRYPTO_BLOCK_CIPHER:
      // Block cipher limits: residual may be 0..bs, chainLength 1..bs, and the keystore at least
      // one block. With bs 16, a chainLength of 17 or a residual of 17 rejects the whole prefix.
      return t.blockLength == bs && t.keyLength > 0 && t.mode >= CRYPTO_MODE_ECB && t.mode <= CRYPTO_MODE_OLDCTR &&
             (t.function == CRYPTO_ENCRYPT || t.function == CRYPTO_DECRYPT || t.function == CRYPTO_HASH ||
              t.function == CRYPTO_MAC) &&
             t.residual <= static_cast<uint32_t>(bs) && t.chainLength >= 1 &&
             t.chainLength <= static_cast<uint32_t>(bs) && t.keystoreSize >= static_cast<uint32_t>(bs);
    case CRYPTO_DIGEST:
      // A digest keeps its output length in mode, as initDigest and CryptoStateSetOutputLen store
      // it, so mode must be 1..CRYPTO_MAX_DIGEST_LENGTH.
      return t.blockLength == bs && t.keyLength > 0 && t.mode >= 1 && t.mode <= CRYPTO_MAX_DIGEST_LENGTH &&
             (t.function == CRYPTO_HASH || t.function == CRYPTO_MAC);
    case CRYPTO_COMPRESSION:
      // Compression keeps its direction in keyLength, where CryptoStateSetFunction writes it.
      return t.keyLength == CRYPTO_COMPRESS || t.keyLength == CRYPTO_DECOMPRESS;
    default:
      // Stream ciphers and other categories accept any scalar values.
      return true;
  }
}

// Installs a raw context prefix. Buffers stay the handle's own: a referenced IV or HMAC key
// block is copied into them, never adopted, so two handles never share (or double-free) one.
uint32_t setRaw(CryptoHandle h, uint32_t code, const void* data) {
  CryptoContext& c = h->context;
  // The raw bytes land in a full copy, t, and c changes only at the final assignment, so any
  // rejected or failing call leaves the handle exactly as it was.
  CryptoContext t = c;
  // setRaw takes no length, so data must hold at least rawSize(code) bytes. Fields beyond the
  // prefix keep the handle's own values.
  std::memcpy(&t, data, rawSize(code));
  if (!validScalars(h, t)) return CRYPTO_INVALID_PARAMETER;
  const bool block = h->algorithm->category == CRYPTO_BLOCK_CIPHER;
  const bool digest = h->algorithm->category == CRYPTO_DIGEST;
  const size_t bs = static_cast<size_t>(c.blockLength);
  // Every code but CRYPTO_CTRL_RAW_PARAMS covers the iv pointer slot. The pointer that arrives is
  // read from, never stored.
  if (code != CRYPTO_CTRL_RAW_PARAMS) {
    // For a block cipher, bs bytes are copied from the referenced buffer into the handle's own IV,
    // so that buffer must hold a full block. memmove tolerates overlap. Nothing is copied when
    // either pointer is null or both are the same.
    if (block && t.iv != nullptr && t.iv != c.iv && c.iv != nullptr) std::memmove(c.iv, t.iv, bs);
    t.iv = c.iv;  // also keeps a digest's own running state
  }
  // Only the head and whole-context prefixes reach the hmacKey slot.
  if (code == CRYPTO_CTRL_RAW_HEAD || code == CRYPTO_CTRL_RAW_CONTEXT) {
    if (digest) {
      unsigned char* incoming = t.hmacKey;
      t.hmacKey = c.hmacKey;
      // The incoming key block is copied into the handle's buffer, which is allocated zeroed when
      // the handle has none yet. An allocation failure returns before c is touched.
      if (incoming != nullptr && incoming != c.hmacKey) {
        const size_t keyBlock = h->algorithm->blockLength;
        if (t.hmacKey == nullptr) t.hmacKey = static_cast<unsigned char*>(std::calloc(keyBlock ? keyBlock : 1, 1));
        if (t.hmacKey == nullptr) return CRYPTO_NO_MEMORY;
        // Copies the algorithm's blockLength bytes, the same size CryptoStateSetKey allocates and
        // CryptoStateFree wipes.
        std::memmove(t.hmacKey, incoming, keyBlock);
      }
    } else if (!block) {
      // For stream ciphers and compression, the residual from the raw bytes is ignored and the
      // handle keeps its own.
      t.residual = c.residual;
    }
  }
  t.privateContext = c.privateContext;  // the key schedule belongs to this handle
  c = t;
  return CRYPTO_SUCCESS;
}

// With a length, the caller's capacity is checked and the byte count is reported back. For
// example, RAW_PARAMS with *length 8 is refused, and with 32 it writes 16 and sets *length to 16.
// With a null length the copy is unchecked. Raw copies carry this handle's own pointer values.
uint32_t getRaw(CryptoHandle h, uint32_t code, void* data, uint32_t* length) {
  const size_t n = rawSize(code);
  if (length != nullptr) {
    if (*length < n) return CRYPTO_INVALID_PARAMETER;
    *length = static_cast<uint32_t>(n);
  }
  std::memcpy(data, &h->context, n);
  return CRYPTO_SUCCESS;
}

// Each state setter reports 1 on success, which is mapped to CRYPTO_SUCCESS. Any other result
// becomes a code-specific error.
uint32_t controlSet(CryptoHandle h, uint32_t code, void* data, uint32_t* length) {
  CryptoContext& c = h->context;
  // Only codes whose data is a 32-bit value read it; key, IV and keystore data may be shorter.
  auto valueOf = [data] { return *static_cast<const uint32_t*>(data); };
  switch (code) {
    case CRYPTO_CTRL_KEY_LENGTH: {
      const int32_t kl = static_cast<int32_t>(valueOf());
      // Only the recorded length changes here. Setters refuse categories other than block cipher
      // and digest, and that refusal is reported as CRYPTO_NOT_SUPPORTED.
      if (kl <= 0) return CRYPTO_INVALID_PARAMETER;
      return CryptoStateSetKeyLen(h, kl) == 1 ? CRYPTO_SUCCESS : CRYPTO_NOT_SUPPORTED;
    }
    case CRYPTO_CTRL_BLOCK_LENGTH: {
      const uint32_t value = valueOf();
      // Transforms and IV buffers are sized by the algorithm's block: no other value is safe.
      const uint32_t cat = h->algorithm->category;
      // With an algorithm block of 16, a value of 8 is refused and 16 is accepted. Other
      // categories pass any value through.
      if ((cat == CRYPTO_BLOCK_CIPHER || cat == CRYPTO_DIGEST) && value != h->algorithm->blockLength) {
        return CRYPTO_INVALID_PARAMETER;
      }
      CryptoStateSetBlockLen(h, static_cast<int32_t>(value));
      return CRYPTO_SUCCESS;
    }
    case CRYPTO_CTRL_MODE:
      // CryptoStateSetMode needs a keystore already set for RAZ and encrypts the IV in place for
      // OLDCTR, so the order of control calls matters.
      return CryptoStateSetMode(h, valueOf()) == 1 ? CRYPTO_SUCCESS : CRYPTO_CONTROL_SET_FAILED;
    case CRYPTO_CTRL_IV: {
      // The IV must be exactly one block long here, although CryptoStateSetIV by itself would also
      // accept a longer buffer.
      if (length == nullptr || *length != static_cast<uint32_t>(c.blockLength)) return CRYPTO_BAD_IV_LENGTH;
      const uint32_t r = CryptoStateSetIV(h, static_cast<const unsigned char*>(data), *length);
      return r == 1 ? CRYPTO_SUCCESS : CRYPTO_SET_IV_FAILED;
    }
    case CRYPTO_CTRL_KEY: {
      if (length == nullptr) return CRYPTO_INVALID_PARAMETER;
      // For a digest, CryptoStateSetKey can also return CRYPTO_NO_MEMORY or
      // CRYPTO_ALG_FUNCTION_ERROR. Both reach the caller as CRYPTO_CONTROL_SET_FAILED.
      const uint32_t r = CryptoStateSetKey(h, static_cast<const unsigned char*>(data), *length);
      if (r == 1) return CRYPTO_SUCCESS;
      // A key length the cipher cannot use is reported as such.
      return r == CRYPTO_BAD_KEY_LENGTH ? CRYPTO_BAD_KEY_LENGTH : CRYPTO_CONTROL_SET_FAILED;
    }
    case CRYPTO_CTRL_FUNCTION:
      // On a block cipher, HASH or MAC also switches the mode to CBC.
      return CryptoStateSetFunction(h, valueOf()) == 1 ? CRYPTO_SUCCESS : CRYPTO_CONTROL_SET_FAILED;
    case CRYPTO_CTRL_OUTPUT_LENGTH: {
      const uint32_t value = valueOf();
      // The bounds match validScalars, because CryptoStateSetOutputLen writes both the algorithm's
      // outputLength and the context's mode.
      if (h->algorithm->category == CRYPTO_DIGEST && (value == 0 || value > CRYPTO_MAX_DIGEST_LENGTH)) {
        return CRYPTO_INVALID_PARAMETER;
      }
      CryptoStateSetOutputLen(h, value);
      return CRYPTO_SUCCESS;
    }
    case CRYPTO_CTRL_KEYSTORE:
      // Only the pointer is stored. The keystore must stay valid for as long as RAZ draws from it.
      CryptoStateSetKeyStore(h, static_cast<const unsigned char*>(data));
      return CRYPTO_SUCCESS;
    case CRYPTO_CTRL_KEYSTORE_SIZE: {
      const uint32_t value = valueOf();
      // The cast to int64_t compares the unsigned value against the signed block length without
      // wrapping. With blockLength 16, 15 is refused and 16 accepted; 0 is always refused.
      if (static_cast<int64_t>(value) < c.blockLength || value == 0) return CRYPTO_BAD_KEYSTORE_SIZE;
      CryptoStateSetKeystoreSize(h, value);
      return CRYPTO_SUCCESS;
    }
    case CRYPTO_CTRL_LFSR_SEED:
      if (length == nullptr || *length != CRYPTO_LFSR_SEED_LENGTH) return CRYPTO_BAD_LFSR_SEED;
      // The setter also refuses an all-zero seed and any handle that is not a block cipher.
      return CryptoStateSetSeed(h, static_cast<const unsigned char*>(data)) == 1 ? CRYPTO_SUCCESS
                                                                               : CRYPTO_BAD_LFSR_SEED;
    case CRYPTO_CTRL_RAW_CONTEXT:
    case CRYPTO_CTRL_RAW_PARAMS_IV:
    case CRYPTO_CTRL_RAW_HEAD:
    case CRYPTO_CTRL_RAW_PARAMS:
      // The length argument is not consulted for raw sets.
      return setRaw(h, code, data);
    case CRYPTO_CTRL_CHAIN_LENGTH:
      // An out-of-range chain length makes the setter reset chainLength to the mode's default and
      // return 0, which is reported as failure.
      return CryptoStateSetChainBits(h, valueOf()) == 1 ? CRYPTO_SUCCESS : CRYPTO_CONTROL_SET_FAILED;
    default:
      return CRYPTO_SUCCESS;  // resolution (8) and unknown codes change nothing
  }
}

uint32_t controlGet(CryptoHandle h, uint32_t code, void* data, uint32_t* length) {
  auto u32 = static_cast<uint32_t*>(data);
  // Maps the getters' 1 to CRYPTO_SUCCESS and everything else to CRYPTO_NOT_SUPPORTED.
  auto ok = [](uint32_t r) { return r == 1 ? CRYPTO_SUCCESS : CRYPTO_NOT_SUPPORTED; };
  switch (code) {
    case CRYPTO_CTRL_KEY_LENGTH:
      return ok(CryptoStateGetKeyLen(h, static_cast<int32_t*>(data)));
    case CRYPTO_CTRL_BLOCK_LENGTH:
      return ok(CryptoStateGetBlockLen(h, static_cast<int32_t*>(data)));
    case CRYPTO_CTRL_MODE:
      return ok(CryptoStateGetMode(h, u32));
    case CRYPTO_CTRL_IV: {
      // The caller's buffer must be exactly one block. CryptoStateGetIV writes blockLength bytes,
      // or sets *length to 0 when the handle has no IV buffer.
      if (length == nullptr || *length != static_cast<uint32_t>(h->context.blockLength)) return CRYPTO_BAD_IV_LENGTH;
      return ok(CryptoStateGetIV(h, static_cast<unsigned char*>(data), length));
    }
    case CRYPTO_CTRL_FUNCTION:
      return ok(CryptoStateGetFunction(h, u32));
    case CRYPTO_CTRL_RESOLUTION:
      // A stream cipher's resolution is its context mode, set to 8 when the handle is created.
      return ok(CryptoStateGetResolutionBit(h, u32));
    case CRYPTO_CTRL_OUTPUT_LENGTH:
      return ok(CryptoStateGetOutputLen(h, u32));
    case CRYPTO_CTRL_LFSR_SEED:
      // Reading the seed clocks the LFSR once, so two reads return different bytes and the RAZ
      // draws that follow shift too. data must hold 16 bytes.
      if (CryptoStateGetSeed(h, static_cast<unsigned char*>(data)) != 1) return CRYPTO_BAD_LFSR_SEED;
      if (length != nullptr) *length = CRYPTO_LFSR_SEED_LENGTH;
      return CRYPTO_SUCCESS;
    case CRYPTO_CTRL_RAW_CONTEXT:
    case CRYPTO_CTRL_RAW_PARAMS_IV:
    case CRYPTO_CTRL_RAW_HEAD:
    case CRYPTO_CTRL_RAW_PARAMS:
      return getRaw(h, code, data, length);
    default:
      return CRYPTO_SUCCESS;  // key, keystore, keystore size, chain length and unknown codes
  }
}

}  // namespace

uint32_t CryptoControl(CryptoHandle handle, uint32_t direction, uint32_t code, void* data, uint32_t* length) {
  // A null data pointer is refused for every code and both directions.
  if (handle == nullptr || data == nullptr) return CRYPTO_INVALID_PARAMETER;
  if (direction == CRYPTO_GET) return controlGet(handle, code, data, length);
  if (direction == CRYPTO_SET) return controlSet(handle, code, data, length);
  // Any direction other than CRYPTO_GET or CRYPTO_SET is refused.
  return CRYPTO_INVALID_PARAMETER;
}
