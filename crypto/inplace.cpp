#include "crypto/inplace.h"

#include <cstring>
#include <type_traits>
#include <variant>

#include "crypto/aes.h"
#include "crypto/crypto_state.h"
#include "crypto/md5.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"

namespace vexa::crypto {

namespace {

// Largest cipher block and digest block handled here; larger ones stay with the flat path.
constexpr uint32_t kMaxBlock = 64;

uint32_t cbc(CryptoHandle h, std::span<const uint8_t> iv, std::span<uint8_t> data, bool encrypt) {
  if (h == nullptr || h->algorithm == nullptr || h->algorithm->category != CRYPTO_BLOCK_CIPHER)
    return CRYPTO_INVALID_PARAMETER;
  CryptoContext& c = h->context;
  const CryptoAlgorithm* a = h->algorithm;
  if (c.blockLength <= 0 || static_cast<uint32_t>(c.blockLength) > kMaxBlock) return CRYPTO_INVALID_PARAMETER;
  const uint32_t bs = static_cast<uint32_t>(c.blockLength);
  if (iv.size() != bs || data.size() % bs != 0 || data.size() > UINT32_MAX) return CRYPTO_INVALID_PARAMETER;
  const uint32_t length = static_cast<uint32_t>(data.size());
  unsigned char* p = data.data();

  // The chaining value lives on this stack, not in the handle: the handle is only read.
  alignas(16) unsigned char chain[kMaxBlock];
  std::memcpy(chain, iv.data(), bs);
  if (bs == 16 && a->encrypt == &aes_encrypt && a->decrypt == &aes_decrypt) {
    if (encrypt) aes_cbc_encrypt(&c, p, length, chain);
    else aes_cbc_decrypt(&c, p, length, chain);
    return CRYPTO_SUCCESS;
  }
  unsigned char t[kMaxBlock];
  WipeOnExit wipeScratch(t);  // it holds a plaintext block
  if (encrypt) {
    for (uint32_t off = 0; off < length; off += bs) {
      unsigned char* block = p + off;
      for (uint32_t i = 0; i < bs; ++i) block[i] ^= chain[i];
      if (a->encrypt(&c, block, t) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
      std::memcpy(block, t, bs);
      std::memcpy(chain, t, bs);
    }
  } else {
    for (uint32_t off = 0; off < length; off += bs) {
      unsigned char* block = p + off;
      if (a->decrypt(&c, block, t) != CRYPTO_SUCCESS) return CRYPTO_ALG_FUNCTION_ERROR;
      for (uint32_t i = 0; i < bs; ++i) t[i] ^= chain[i];
      std::memcpy(chain, block, bs);
      std::memcpy(block, t, bs);
    }
  }
  return CRYPTO_SUCCESS;
}

template <typename State>
struct PadPair {
  State inner;
  State outer;
};

using AnyPads = std::variant<PadPair<Md5Context>, PadPair<Sha1Context>, PadPair<Sha256Context>>;

// Absorbs the key block XOR `fill` into a started `state` through the digest's own entry
// points, so the result is what the handle itself would hold.
template <typename State>
bool absorbPad(const CryptoAlgorithm* a, const unsigned char* keyBlock, uint32_t bs, unsigned char fill,
               State& state) {
  CryptoContext ctx{};
  ctx.digestState = &state;
  unsigned char pad[kMaxBlock];
  WipeOnExit wipePad(pad);
  for (uint32_t i = 0; i < bs; ++i) pad[i] = static_cast<unsigned char>((keyBlock ? keyBlock[i] : 0) ^ fill);
  return a->start(&ctx) == CRYPTO_SUCCESS && a->update(&ctx, pad, bs) == CRYPTO_SUCCESS;
}

template <typename State>
bool buildPads(const CryptoAlgorithm* a, const unsigned char* keyBlock, uint32_t bs, PadPair<State>& pads) {
  return absorbPad(a, keyBlock, bs, 0x36, pads.inner) && absorbPad(a, keyBlock, bs, 0x5c, pads.outer);
}

}  // namespace

struct HmacPads::States {
  const CryptoAlgorithm* algorithm = nullptr;
  AnyPads pads;
};

HmacPads::HmacPads(std::unique_ptr<States> states) : states_(std::move(states)) {}

// The pad states wipe themselves (their digest contexts do); the variant goes with them.
HmacPads::~HmacPads() = default;

std::unique_ptr<HmacPads> HmacPads::FromKeyedHandle(CryptoHandle mac) {
  if (mac == nullptr || mac->algorithm == nullptr || mac->algorithm->category != CRYPTO_DIGEST) return nullptr;
  const CryptoAlgorithm* a = mac->algorithm;
  const CryptoContext& c = mac->context;
  // The flat HMAC pads with the handle's block length; only the usual 64-byte block is
  // precomputed here.
  if (c.blockLength != static_cast<int32_t>(a->blockLength) || a->blockLength != kMaxBlock) return nullptr;
  auto states = std::make_unique<States>();
  states->algorithm = a;
  bool ok = false;
  if (a->update == &md5_update) {
    ok = buildPads(a, c.hmacKey, kMaxBlock, states->pads.emplace<PadPair<Md5Context>>());
  } else if (a->update == &sha1_hash) {
    ok = buildPads(a, c.hmacKey, kMaxBlock, states->pads.emplace<PadPair<Sha1Context>>());
  } else if (a->update == &sha256_hash) {
    ok = buildPads(a, c.hmacKey, kMaxBlock, states->pads.emplace<PadPair<Sha256Context>>());
  }
  if (!ok) return nullptr;
  return std::unique_ptr<HmacPads>(new HmacPads(std::move(states)));
}

uint32_t HmacPads::outputLength() const { return states_->algorithm->outputLength; }

bool HmacPads::Compute(std::span<const uint8_t> data, std::span<uint8_t> mac) const {
  const CryptoAlgorithm* a = states_->algorithm;
  // Read now, as the flat HMAC does: the descriptor's output length is shared and settable.
  const uint32_t n = a->outputLength < CRYPTO_MAX_DIGEST_LENGTH ? a->outputLength : CRYPTO_MAX_DIGEST_LENGTH;
  if (mac.size() < n || data.size() > UINT32_MAX) return false;
  return std::visit(
      [&](const auto& pads) {
        using State = std::remove_cvref_t<decltype(pads.inner)>;
        unsigned char digest[CRYPTO_MAX_DIGEST_LENGTH] = {};
        WipeOnExit wipeDigest(digest);
        State work = pads.inner;
        CryptoContext ctx{};
        ctx.digestState = &work;
        bool ok = data.empty() || a->update(&ctx, data.data(), static_cast<uint32_t>(data.size())) == CRYPTO_SUCCESS;
        ok = ok && a->final(&ctx, digest) == CRYPTO_SUCCESS;
        work = pads.outer;
        ok = ok && a->update(&ctx, digest, n) == CRYPTO_SUCCESS;
        ok = ok && a->final(&ctx, digest) == CRYPTO_SUCCESS;
        if (ok) std::memcpy(mac.data(), digest, n);
        return ok;
      },
      states_->pads);
}

uint32_t CbcEncrypt(CryptoHandle cipher, std::span<const uint8_t> iv, std::span<uint8_t> data) {
  return cbc(cipher, iv, data, true);
}

uint32_t CbcDecrypt(CryptoHandle cipher, std::span<const uint8_t> iv, std::span<uint8_t> data) {
  return cbc(cipher, iv, data, false);
}

}  // namespace vexa::crypto
