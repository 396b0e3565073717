/*
 * Turns an input buffer into a caller-owned output for each handle category: block-cipher modes, a
 * cipher-based MAC and hash, message digests and HMAC, stream ciphers and compression. Each entry
 * point reads the handle's algorithm table and context. The block-cipher modes keep running state
 * in the context between calls: the chaining value or counter in iv, and the count of unused
 * keystream bytes in residual. CryptoTransformBlockCipher copies and pads the input, then
 * dispatches on mode to one in-place mode routine. The digest and HMAC entry points only feed data
 * on non-empty calls, and a zero-length call produces the result and restarts the algorithm.
 */
#include "crypto/crypto_transform.h"

#include <cstdlib>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/crypto_state.h"
#include "crypto/secure_wipe.h"

namespace {

// A per-call scratch block: on the stack for ordinary block sizes, on the heap beyond.
class Scratch {
 public:
  // Sizes up to 64 use the inline array; larger sizes are malloc'd, and a failed malloc leaves
  // data_ null, which callers must check through ok() before use.
  explicit Scratch(size_t size)
      : size_(size), data_(size <= sizeof(inline_) ? inline_ : static_cast<unsigned char*>(std::malloc(size))) {
    if (data_ != nullptr) std::memset(data_, 0, size);
  }
  // It may hold an HMAC key pad or a keystream block.
  ~Scratch() {
    // Runs for both storage kinds and for any size, including the inline case, so stack copies of
    // pad or keystream bytes are passed to SecureWipe before the frame is reused.
    SecureWipe(data_, size_);
    if (data_ != inline_) std::free(data_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  unsigned char* get() { return data_; }
  bool ok() const { return data_ != nullptr; }

 private:
  unsigned char inline_[64];
  size_t size_;
  unsigned char* data_;
};

inline uint32_t minU(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Allocates the caller-owned output; never returns a null buffer for a successful call.
unsigned char* allocOutput(size_t size) { return static_cast<unsigned char*>(std::malloc(size ? size : 1)); }

// Leftover keystream first (OFB, OLDCTR, RAZ): returns true when the whole call is served.
bool useResidual(CryptoContext& c, unsigned char* data, uint32_t length, uint32_t& pos) {
  // The unused keystream bytes are the last r bytes of c.iv. For example, with bs 16, r 6 and
  // length 4, data is XORed with iv[10..13] and residual becomes 2.
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  const uint32_t r = c.residual;
  if (length <= r) {
    for (uint32_t i = 0; i < length; ++i) data[i] ^= c.iv[bs - r + i];
    c.residual = r - length;
    pos = length;
    return true;
  }
  for (uint32_t i = 0; i < r; ++i) data[i] ^= c.iv[bs - r + i];
  pos = r;
  return false;
}

// Big-endian decrement, the inverse of CryptoCTRInc.
void ctrDec(unsigned char* counter, uint32_t length) {
  for (uint32_t i = length; i-- > 0;) {
    // A byte that was nonzero absorbs the borrow and stops the loop. For example, {0x01, 0x00}
    // becomes {0x00, 0xFF}.
    if (counter[i]-- != 0) return;
  }
}

// Padded length of the cipher MAC and hash: the data, 0xFF fill and a 4-byte length trailer.
uint32_t paddedLength(uint32_t length, uint32_t unit) {
  const uint32_t m = length % unit;
  // If the remainder leaves more than 4 free bytes, the length is rounded up to one unit;
  // otherwise a whole extra unit is added. With unit 16: length 10 gives 16, length 12 gives 32
  // (exactly 4 free bytes is not enough), length 13 gives 32 and length 0 gives 16.
  return (m + 4 < unit) ? length + (unit - m) : length + 2 * unit - m;
}

unsigned char* buildPadded(const unsigned char* in, uint32_t length, uint32_t padded) {
  auto* buf = static_cast<unsigned char*>(std::malloc(padded));
  if (buf == nullptr) return nullptr;
  std::memset(buf, 0xFF, padded);
  if (length != 0) std::memcpy(buf, in, length);
  // The trailer is the original length, least significant byte first, in the last 4 bytes.
  // Everything between the data and the trailer stays 0xFF.
  for (int i = 0; i < 4; ++i) buf[padded - 4 + i] = static_cast<unsigned char>(length >> (8 * i));
  return buf;
}

// Final of a digest into a scratch big enough for any digest, then `outLength` bytes out.
uint32_t finalInto(const CryptoAlgorithm* a, CryptoContext& c, unsigned char* out, uint32_t outLength) {
  // The algorithm's final writes its full digest, which may be longer than outLength, so it lands
  // here and only the requested prefix is copied out.
  unsigned char digest[CRYPTO_MAX_DIGEST_LENGTH] = {};
  const uint32_t r = a->final(&c, digest);
  std::memcpy(out, digest, minU(outLength, CRYPTO_MAX_DIGEST_LENGTH));
  return r;
}

}  // namespace

void CryptoCTRInc(unsigned char* counter, uint32_t length) {
  // Big-endian: the last byte is incremented first, and the carry moves toward index 0. An
  // all-0xFF counter wraps to all zero.
  for (uint32_t i = length; i-- > 0;) {
    if (++counter[i] != 0) return;
  }
}

void CryptoOLDCTRInc(unsigned char* counter, uint32_t length) {
  // Little-endian counterpart: the carry runs from index 0 upward.
  for (uint32_t i = 0; i < length; ++i) {
    if (++counter[i] != 0) return;
  }
}

uint32_t CryptoTransformBlockCipher_ECB(CryptoHandle h, unsigned char* data, uint32_t length) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  // Any function value other than encrypt or decrypt leaves fn null, and the data comes back
  // untouched with success.
  CryptoBlockFn fn = c.function == CRYPTO_ENCRYPT ? a->encrypt : c.function == CRYPTO_DECRYPT ? a->decrypt : nullptr;
  if (fn == nullptr) return CRYPTO_SUCCESS;
  uint32_t result = CRYPTO_SUCCESS;
  // Only whole blocks are processed; the dispatcher pads ECB input to a multiple of bs. The loop
  // keeps going after a failed block and only records the error.
  for (uint32_t off = 0; off + bs <= length; off += bs) {
    if (fn(&c, data + off, data + off) != CRYPTO_SUCCESS) result = CRYPTO_ALG_FUNCTION_ERROR;
  }
  return result;
}

uint32_t CryptoTransformBlockCipher_CBC(CryptoHandle h, unsigned char* data, uint32_t length) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  if (c.iv == nullptr) return CRYPTO_IV_NOT_SET;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  // The built-in AES chains whole messages itself (no call per block, several blocks in
  // flight when decrypting); it cannot fail, so the result is the same as block by block.
  if (bs == 16 && a->encrypt == &aes_encrypt && a->decrypt == &aes_decrypt) {
    if (c.function == CRYPTO_ENCRYPT) aes_cbc_encrypt(&c, data, length, c.iv);
    // Both calls receive c.iv, so the chaining value carries into the next call just as on the
    // generic path below.
    if (c.function == CRYPTO_DECRYPT) aes_cbc_decrypt(&c, data, length, c.iv);
    return CRYPTO_SUCCESS;
  }
  Scratch scratch(bs);
  if (!scratch.ok()) return CRYPTO_NO_MEMORY;
  unsigned char* t = scratch.get();
  if (c.function == CRYPTO_ENCRYPT) {
    for (uint32_t off = 0; off + bs <= length; off += bs) {
      unsigned char* block = data + off;
      for (uint32_t i = 0; i < bs; ++i) block[i] ^= c.iv[i];
      if (a->encrypt(&c, block, t) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
      std::memcpy(block, t, bs);
      // The ciphertext becomes the next chaining value, so a later call continues the same CBC
      // chain.
      std::memcpy(c.iv, t, bs);
    }
  } else if (c.function == CRYPTO_DECRYPT) {
    for (uint32_t off = 0; off + bs <= length; off += bs) {
      unsigned char* block = data + off;
      if (a->decrypt(&c, block, t) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
      for (uint32_t i = 0; i < bs; ++i) t[i] ^= c.iv[i];
      // The ciphertext must be saved as the next iv before the block is overwritten with
      // plaintext, because that ciphertext is lost otherwise.
      std::memcpy(c.iv, block, bs);
      std::memcpy(block, t, bs);
    }
  }
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformBlockCipher_CFB(CryptoHandle h, unsigned char* data, uint32_t length) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  if (c.iv == nullptr) return CRYPTO_IV_NOT_SET;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  uint32_t pos = c.residual;
  if (length <= pos) return CRYPTO_SUCCESS;
  if (c.function != CRYPTO_ENCRYPT && c.function != CRYPTO_DECRYPT) return CRYPTO_SUCCESS;
  // Segment size in bytes comes from chainLength, 1 through bs; anything else falls back to 1-byte
  // segments.
  const uint32_t s = (c.chainLength >= 1 && c.chainLength <= bs) ? c.chainLength : 1;
  Scratch scratch(bs);
  if (!scratch.ok()) return CRYPTO_NO_MEMORY;
  unsigned char* o = scratch.get();
  // The register shifts by the bytes actually used, so a short last segment takes in only
  // its own ciphertext; encryption and decryption stay in step either way.
  auto shiftIn = [&](const unsigned char* cipher, uint32_t n) {
    std::memmove(c.iv, c.iv + n, bs - n);
    std::memcpy(c.iv + bs - n, cipher, n);
  };
  while (pos < length) {
    if (a->encrypt(&c, c.iv, o) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
    const uint32_t n = minU(s, length - pos);
    if (c.function == CRYPTO_ENCRYPT) {
      for (uint32_t i = 0; i < n; ++i) data[pos + i] ^= o[i];
      shiftIn(data + pos, n);
    } else {
      // Decryption shifts the incoming ciphertext in before XORing, because the XOR replaces those
      // bytes with plaintext; encryption shifts in after XOR for the same reason.
      shiftIn(data + pos, n);
      for (uint32_t i = 0; i < n; ++i) data[pos + i] ^= o[i];
    }
    pos += s;
  }
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformBlockCipher_OFB(CryptoHandle h, unsigned char* data, uint32_t length) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  if (c.iv == nullptr) return CRYPTO_IV_NOT_SET;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  // OFB and CTR default to full-block segments when chainLength is out of range, unlike CFB's
  // 1-byte default.
  const uint32_t s = (c.chainLength >= 1 && c.chainLength <= bs) ? c.chainLength : bs;
  uint32_t pos = 0;
  if (useResidual(c, data, length, pos)) return CRYPTO_SUCCESS;
  while (pos < length) {
    // The register is encrypted in place, so c.iv is both the feedback and the keystream block.
    if (a->encrypt(&c, c.iv, c.iv) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
    const uint32_t n = minU(s, length - pos);
    for (uint32_t i = 0; i < n; ++i) data[pos + i] ^= c.iv[i];
    // Records the keystream bytes of this block left after the n used, which useResidual serves
    // first on the next call.
    c.residual = bs - n;
    pos += s;
  }
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformBlockCipher_CTR(CryptoHandle h, unsigned char* data, uint32_t length) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  if (c.iv == nullptr) return 0;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  const uint32_t s = (c.chainLength >= 1 && c.chainLength <= bs) ? c.chainLength : bs;
  Scratch scratch(bs);
  Scratch previous(bs);
  if (!scratch.ok() || !previous.ok()) return CRYPTO_NO_MEMORY;
  unsigned char* k = scratch.get();
  uint32_t pos = 0;
  if (c.residual > 0) {
    // r counts the bytes of the last chain step that were not used, K[s - r .. s) of the last
    // keystream block. Regenerate that block from the previous counter so that calls split
    // anywhere give the same stream as one call.
    std::memcpy(previous.get(), c.iv, bs);
    // The counter was already incremented after the block was generated, so one decrement recovers
    // the counter that produced it.
    ctrDec(previous.get(), bs);
    if (a->encrypt(&c, previous.get(), k) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
    const uint32_t r = minU(c.residual, bs);
    // For example, with bs 16, s 16 and 10 bytes used by the previous call, residual is 6 and the
    // stream resumes at k[10].
    const uint32_t start = (r <= s) ? s - r : bs - r;
    const uint32_t n = minU(r, length);
    for (uint32_t i = 0; i < n; ++i) data[i] ^= k[start + i];
    c.residual = r - n;
    pos = n;
    if (pos >= length) return CRYPTO_SUCCESS;
  }
  while (pos < length) {
    if (a->encrypt(&c, c.iv, k) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
    CryptoCTRInc(c.iv, bs);
    const uint32_t n = minU(s, length - pos);
    for (uint32_t i = 0; i < n; ++i) data[pos + i] ^= k[i];
    // A full segment leaves residual 0; a short last segment of n bytes leaves s - n for the next
    // call.
    c.residual = s - n;
    pos += s;
  }
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformBlockCipher_OLDCTR(CryptoHandle h, unsigned char* data, uint32_t length) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  if (c.iv == nullptr) return 0;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  uint32_t pos = 0;
  if (useResidual(c, data, length, pos)) return CRYPTO_SUCCESS;
  while (pos < length) {
    // The counter is incremented before encryption, and then overwritten by its own encryption, so
    // the next counter derives from that keystream block.
    CryptoOLDCTRInc(c.iv, bs);
    if (a->encrypt(&c, c.iv, c.iv) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
    const uint32_t n = minU(bs, length - pos);
    for (uint32_t i = 0; i < n; ++i) data[pos + i] ^= c.iv[i];
    c.residual = bs - n;
    pos += bs;
  }
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformBlockCipher_RAZ(CryptoHandle h, unsigned char* data, uint32_t length) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  if (c.keystore == nullptr || c.iv == nullptr) return 0;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  Scratch scratch(bs);
  if (!scratch.ok()) return CRYPTO_NO_MEMORY;
  unsigned char* t = scratch.get();
  uint32_t pos = 0;
  if (useResidual(c, data, length, pos)) return CRYPTO_SUCCESS;
  while (pos < length) {
    // Each block draws a fresh key block from the keystore and XORs it into the register before
    // encryption. A failed fetch returns 0 and leaves earlier blocks already transformed.
    if (CryptoRazGetKey(h, t) != 1) return 0;
    for (uint32_t i = 0; i < bs; ++i) c.iv[i] ^= t[i];
    if (a->encrypt(&c, c.iv, c.iv) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
    const uint32_t n = minU(bs, length - pos);
    for (uint32_t i = 0; i < n; ++i) data[pos + i] ^= c.iv[i];
    c.residual = bs - n;
    pos += bs;
  }
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformBlockCipher(CryptoHandle h, const unsigned char* in, uint32_t length,
                                    unsigned char** out, uint32_t* outLength) {
  CryptoContext& c = h->context;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  uint32_t total = length;
  if ((c.mode == CRYPTO_MODE_ECB || c.mode == CRYPTO_MODE_CBC) && length % bs != 0) {
    // ECB and CBC need whole blocks, so input is zero-padded. For example, length 20 with bs 16
    // gives total 32 and 12 zero bytes.
    total = length + (bs - length % bs);
    if (total < length) return CRYPTO_INVALID_PARAMETER;  // would wrap past 4 GiB
  }
  unsigned char* buf = allocOutput(total);
  if (buf == nullptr) return CRYPTO_NO_MEMORY;
  if (length != 0) std::memcpy(buf, in, length);
  if (total > length) std::memset(buf + length, 0, total - length);
  uint32_t result;
  switch (c.mode) {
    case CRYPTO_MODE_ECB: result = CryptoTransformBlockCipher_ECB(h, buf, total); break;
    case CRYPTO_MODE_CBC: result = CryptoTransformBlockCipher_CBC(h, buf, total); break;
    case CRYPTO_MODE_CFB: result = CryptoTransformBlockCipher_CFB(h, buf, total); break;
    case CRYPTO_MODE_OFB: result = CryptoTransformBlockCipher_OFB(h, buf, total); break;
    case CRYPTO_MODE_RAZ: result = CryptoTransformBlockCipher_RAZ(h, buf, total); break;
    case CRYPTO_MODE_CTR: result = CryptoTransformBlockCipher_CTR(h, buf, total); break;
    case CRYPTO_MODE_OLDCTR: result = CryptoTransformBlockCipher_OLDCTR(h, buf, total); break;
    default: result = CRYPTO_INVALID_PARAMETER; break;
  }
  *out = buf;
  *outLength = total;
  return result;
}

uint32_t CryptoTransformBlockCipherHMAC(CryptoHandle h, const unsigned char* in, uint32_t length,
                                        unsigned char** out, uint32_t* outLength) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  if (c.iv == nullptr) return CRYPTO_IV_NOT_SET;
  // A zero-length call ends the message: it returns the accumulated chaining value as the MAC and
  // zeroes iv for the next message.
  if (length == 0) {
    unsigned char* mac = allocOutput(bs);
    if (mac == nullptr) return CRYPTO_NO_MEMORY;
    std::memcpy(mac, c.iv, bs);
    std::memset(c.iv, 0, bs);
    *out = mac;
    *outLength = bs;
    return CRYPTO_SUCCESS;
  }
  const uint32_t padded = paddedLength(length, bs);
  if (padded < length) return CRYPTO_INVALID_PARAMETER;
  unsigned char* buf = buildPadded(in, length, padded);
  if (buf == nullptr) return CRYPTO_NO_MEMORY;
  uint32_t result = CRYPTO_SUCCESS;
  // Blocks that start at or after the end of the data (a trailer-only block) are not chained.
  for (uint32_t off = 0; off < length; off += bs) {
    for (uint32_t i = 0; i < bs; ++i) c.iv[i] ^= buf[off + i];
    if (a->encrypt(&c, c.iv, c.iv) != CRYPTO_SUCCESS) {
      result = CRYPTO_ALG_FUNCTION_ERROR;
      break;
    }
  }
  std::free(buf);
  return result;
}

uint32_t CryptoTransformBlockCipherHASH(CryptoHandle h, const unsigned char* in, uint32_t length,
                                        unsigned char** out, uint32_t* outLength) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  // The length trailer needs room: a key length below 4 cannot carry it.
  if (c.keyLength < 4 || c.iv == nullptr) return CRYPTO_INVALID_PARAMETER;
  const uint32_t kl = static_cast<uint32_t>(c.keyLength);
  const uint32_t padded = paddedLength(length, kl);
  if (padded < length) return CRYPTO_INVALID_PARAMETER;
  unsigned char* buf = buildPadded(in, length, padded);
  if (buf == nullptr) return CRYPTO_NO_MEMORY;
  unsigned char* hash = allocOutput(bs);
  Scratch scratch(bs);
  if (hash == nullptr || !scratch.ok()) {
    std::free(buf);
    std::free(hash);
    return CRYPTO_NO_MEMORY;
  }
  // The running value starts from iv and has block length, while the message is cut into
  // key-length units.
  std::memcpy(hash, c.iv, bs);
  unsigned char* t = scratch.get();
  uint32_t result = CRYPTO_SUCCESS;
  for (uint32_t off = 0; off + kl <= padded; off += kl) {
    // Each padded unit becomes the cipher key, and the encryption of the running value is XORed
    // back into it. This replaces the handle's key.
    if (a->setKey(&c, buf + off, kl) != CRYPTO_SUCCESS) {
      result = CRYPTO_ALG_FUNCTION_ERROR;
      break;
    }
    result = a->encrypt(&c, hash, t);
    for (uint32_t i = 0; i < bs; ++i) hash[i] ^= t[i];
  }
  std::free(buf);
  // Any failure code from encrypt is reported as CRYPTO_ALG_FUNCTION_ERROR, and the partial hash
  // is still returned to the caller.
  if (result != CRYPTO_SUCCESS && result != CRYPTO_ALG_FUNCTION_ERROR) result = CRYPTO_ALG_FUNCTION_ERROR;
  *out = hash;
  *outLength = bs;
  return result;
}

uint32_t CryptoTransformDigestHash(CryptoHandle h, const unsigned char* in, uint32_t length,
                                   unsigned char** out, uint32_t* outLength) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  // Non-empty input only feeds the running digest and returns no buffer; a zero-length call ends
  // the message.
  if (length != 0) {
    *outLength = 0;
    return a->update(&c, in, length) == CRYPTO_SUCCESS ? CRYPTO_SUCCESS : CRYPTO_ALG_FUNCTION_ERROR;
  }
  const uint32_t n = a->outputLength;
  unsigned char* digest = allocOutput(n);
  if (digest == nullptr) return CRYPTO_NO_MEMORY;
  const uint32_t r = finalInto(a, c, digest, n);
  // Restarts the context whether or not final succeeded, so the next message begins from a fresh
  // state.
  a->start(&c);
  if (r != CRYPTO_SUCCESS) {
    std::free(digest);
    return CRYPTO_ALG_FUNCTION_ERROR;
  }
  *out = digest;
  *outLength = n;
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformDigestHMac(CryptoHandle h, const unsigned char* in, uint32_t length,
                                   unsigned char** out, uint32_t* outLength) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  const uint32_t n = a->outputLength;
  if (length == 0) {
    unsigned char* mac = allocOutput(n);
    if (mac == nullptr) return CRYPTO_NO_MEMORY;
    const uint32_t r = finalInto(a, c, mac, n);
    a->start(&c);
    if (r != CRYPTO_SUCCESS) {
      std::free(mac);
      return CRYPTO_ALG_FUNCTION_ERROR;
    }
    *out = mac;
    *outLength = n;
    return CRYPTO_SUCCESS;
  }
  Scratch pad(bs);
  if (!pad.ok()) return CRYPTO_NO_MEMORY;
  // No key set yet: the key block is all zero (an HMAC under the empty key).
  auto keyByte = [&](uint32_t i) -> unsigned char { return c.hmacKey != nullptr ? c.hmacKey[i] : 0; };
  unsigned char inner[CRYPTO_MAX_DIGEST_LENGTH] = {};
  WipeOnExit wipeInner(inner);
  bool ok = true;
  for (uint32_t i = 0; i < bs; ++i) pad.get()[i] = keyByte(i) ^ 0x36;
  ok = ok && a->update(&c, pad.get(), bs) == CRYPTO_SUCCESS;
  ok = ok && a->update(&c, in, length) == CRYPTO_SUCCESS;
  // The inner digest is H((key XOR ipad) || data), computed from the context's current state,
  // which must be freshly started.
  ok = ok && a->final(&c, inner) == CRYPTO_SUCCESS;
  for (uint32_t i = 0; i < bs; ++i) pad.get()[i] = keyByte(i) ^ 0x5c;
  ok = ok && a->start(&c) == CRYPTO_SUCCESS;
  ok = ok && a->update(&c, pad.get(), bs) == CRYPTO_SUCCESS;
  // The outer hash is only fed opad and the inner digest here; a later zero-length call finalizes
  // it into the MAC and restarts the context.
  ok = ok && a->update(&c, inner, minU(n, CRYPTO_MAX_DIGEST_LENGTH)) == CRYPTO_SUCCESS;
  *outLength = 0;
  return ok ? CRYPTO_SUCCESS : CRYPTO_ALG_FUNCTION_ERROR;
}

uint32_t CryptoTransformStreamCipher(CryptoHandle h, const unsigned char* in, uint32_t length,
                                     unsigned char** out, uint32_t* outLength) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  unsigned char* buf = allocOutput(length);
  if (buf == nullptr) return CRYPTO_NO_MEMORY;
  // blockLength is overwritten with this call's length before the algorithm's transform runs.
  c.blockLength = static_cast<int32_t>(length);
  if (a->transform == nullptr || a->transform(&c, in, buf, length) != CRYPTO_SUCCESS) {
    std::free(buf);
    return CRYPTO_ALG_FUNCTION_ERROR;
  }
  *out = buf;
  *outLength = length;
  return CRYPTO_SUCCESS;
}

uint32_t CryptoTransformCompression(CryptoHandle h, const unsigned char* in, uint32_t length,
                                    unsigned char** out, uint32_t* outLength) {
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  // Direction is chosen by the value held in keyLength; any other value returns 0 with an empty
  // output.
  CryptoCompressFn fn = c.keyLength == CRYPTO_COMPRESS ? a->compress
                        : c.keyLength == CRYPTO_DECOMPRESS ? a->decompress
                                                           : nullptr;
  if (fn == nullptr) {
    *outLength = 0;
    return 0;
  }
  unsigned char* algOut = nullptr;
  uint32_t algLength = 0;
  const uint32_t r = fn(&c, in, length, &algOut, &algLength);
  // On this code, out and outLength are left untouched and no copy is made.
  if (r == CRYPTO_COMPRESSION_FAILED) return r;
  unsigned char* copy = allocOutput(algLength);
  if (copy != nullptr && algLength != 0 && algOut != nullptr) std::memcpy(copy, algOut, algLength);
  // The algorithm's own buffer is copied into a malloc'd one and handed back to the algorithm, so
  // the caller always frees output with the C allocator.
  if (algOut != nullptr && a->freeBuffer != nullptr) a->freeBuffer(&c, algOut);
  if (copy == nullptr) return CRYPTO_NO_MEMORY;
  *out = copy;
  *outLength = algLength;
  // Codes other than CRYPTO_COMPRESSION_FAILED are passed through with the copied output attached.
  return r;
}
