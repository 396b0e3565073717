// Allocation-free entry points for the packet path: CBC on caller buffers with a keyed
// cipher handle, and HMAC from pad states absorbed once per key. They compute exactly what
// the flat interface computes (CryptoTransform) on the same handle, without copies.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "crypto/crypto_api.h"

namespace vexa::crypto {

// CBC in place over `data` (a whole number of blocks) with the key schedule of `cipher`,
// starting from `iv` (one block). The handle's own IV and function are neither read nor
// changed, so the handle is only read. Returns CRYPTO_SUCCESS, CRYPTO_INVALID_PARAMETER
// for a handle that is not a block cipher or lengths that do not fit its block, or
// CRYPTO_ALG_FUNCTION_ERROR when the cipher fails.
uint32_t CbcEncrypt(CryptoHandle cipher, std::span<const uint8_t> iv, std::span<uint8_t> data);
uint32_t CbcDecrypt(CryptoHandle cipher, std::span<const uint8_t> iv, std::span<uint8_t> data);

// The keyed inner and outer hash states of an HMAC (RFC 2104), absorbed once from a keyed
// HMAC handle. Read-only once built: every computation copies the states onto its own
// stack, so one object serves any number of threads. The states are derived from the key
// and are wiped when the object goes.
class HmacPads {
 public:
  // Null when the handle's digest has no precomputable state (a plug-in digest): such
  // callers stay with the flat interface.
  static std::unique_ptr<HmacPads> FromKeyedHandle(CryptoHandle mac);
  ~HmacPads();
  HmacPads(const HmacPads&) = delete;
  HmacPads& operator=(const HmacPads&) = delete;

  // Bytes Compute writes: the digest's output length.
  uint32_t outputLength() const;
  // MAC of `data` into the first outputLength() bytes of `mac`. False when `mac` is
  // shorter.
  bool Compute(std::span<const uint8_t> data, std::span<uint8_t> mac) const;

 private:
  struct States;
  explicit HmacPads(std::unique_ptr<States> states);
  std::unique_ptr<States> states_;
};

}  // namespace vexa::crypto
