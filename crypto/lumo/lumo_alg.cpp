/*
 * Adapts the three block ciphers to the library's descriptor and context interface. Each cipher
 * gets five entry points: init allocates its key state into ctx->privateContext, setkey fills it,
 * encrypt and decrypt handle one 16-byte block through it, and release deletes it and clears the
 * pointer, so calls go init, setkey, blocks, release. The descriptor getters fill static
 * descriptors with name, id, lengths and these function pointers on every call and return their
 * fixed addresses.
 */
#include "crypto/lumo/lumo_alg.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "crypto/lumo/lumo128.h"
#include "crypto/lumo/lumo2.h"
#include "crypto/lumo/lumo2fast.h"
#include "crypto/secure_wipe.h"

namespace {

constexpr uint32_t kOk = CRYPTO_SUCCESS;
constexpr uint32_t kFail = CRYPTO_FAILED;
constexpr uint32_t kBlock = 16;

// Static storage, so the returned addresses stay valid for the whole program; each getter rewrites
// its descriptor.
CryptoAlgorithm g_lumo128;
CryptoAlgorithm g_lumo2;
CryptoAlgorithm g_lumo2fast;

// A null ctx gives null, so each entry point's single null test on the result covers both the
// context and its private block; privateContext must have been set by the same cipher's init, as
// the cast does not check the type.
template <typename T>
T* Private(CryptoContext* ctx) {
  return ctx == nullptr ? nullptr : static_cast<T*>(ctx->privateContext);
}

void Describe(CryptoAlgorithm& d, const char* name, uint32_t id, uint32_t keyLength) {
  // Category and name are cleared as one block; the rest is overwritten field by field.
  std::memset(&d, 0, offsetof(CryptoAlgorithm, id));
  d.category = CRYPTO_BLOCK_CIPHER;
  // The memset zeroed the name and strncpy copies at most CRYPTO_NAME_LENGTH - 1 bytes, so a long
  // name is cut but stays terminated.
  std::strncpy(d.name, name, CRYPTO_NAME_LENGTH - 1);
  d.id = id;
  d.blockLength = kBlock;
  d.keyLength = keyLength;
  d.outputLength = kBlock;
  d.libraryHandle = nullptr;
  d.next = nullptr;
  d.previous = nullptr;
}

// Copies a caller key of any length into a zero-padded key of the cipher's size.
template <size_t N>
void PadKey(const unsigned char* key, uint32_t length, uint8_t (&out)[N]) {
  // Example: length 20 copies bytes 0..19 and leaves 20..31 zero; length 40 copies only the first
  // 32; length 0 copies nothing.
  std::memset(out, 0, N);
  std::memcpy(out, key, std::min<size_t>(length, N));
}

}  // namespace

// ---- lumo ----------------------------------------------------------------------------------

uint32_t lumo128_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length) {
  auto* s = Private<Lumo128Schedule>(ctx);
  // The length test runs first, so a wrong length reports CRYPTO_ALG_FUNCTION_ERROR even when the
  // context or key is null.
  if (length != kLumo128KeySize) return CRYPTO_ALG_FUNCTION_ERROR;
  if (s == nullptr || key == nullptr) return kFail;
  lumo128set_key(key, *s);
  return kOk;
}

uint32_t lumo128_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  auto* s = Private<Lumo128Schedule>(ctx);
  if (s == nullptr || in == nullptr || out == nullptr) return kFail;
  lumo128encrypt(in, out, *s);
  return kOk;
}

uint32_t lumo128_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  auto* s = Private<Lumo128Schedule>(ctx);
  if (s == nullptr || in == nullptr || out == nullptr) return kFail;
  lumo128decrypt(in, out, *s);
  return kOk;
}

uint32_t lumo128_init(CryptoContext* ctx) {
  if (ctx == nullptr) return kFail;
  // The {} zero-fills the schedule; nothrow makes a failed allocation return kFail instead of
  // throwing.
  ctx->privateContext = new (std::nothrow) Lumo128Schedule{};
  return ctx->privateContext != nullptr ? kOk : kFail;
}

uint32_t lumo128_release(CryptoContext* ctx) {
  auto* s = Private<Lumo128Schedule>(ctx);
  if (s != nullptr) {
    delete s;  // the schedule wipes itself
    // Clearing the pointer makes a second release a no-op that still returns kOk.
    ctx->privateContext = nullptr;
  }
  return kOk;
}

// ---- lumo2 ---------------------------------------------------------------------------------

uint32_t lumo2_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length) {
  auto* s = Private<lumo::Lumo2Schedule>(ctx);
  if (s == nullptr || key == nullptr) return kFail;
  uint8_t k[lumo::kLumo2KeySize];
  WipeOnExit wipeKey(k);
  // No length check here: PadKey fits any length to 32 bytes, and only this padded local copy
  // reaches the key schedule.
  PadKey(key, length, k);
  lumo::Lumo2BuildKey(k, *s);
  return kOk;
}

uint32_t lumo2_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  auto* s = Private<lumo::Lumo2Schedule>(ctx);
  if (s == nullptr || in == nullptr || out == nullptr) return kFail;
  lumo::Lumo2EncryptBlock(*s, in, out);
  return kOk;
}

uint32_t lumo2_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  auto* s = Private<lumo::Lumo2Schedule>(ctx);
  if (s == nullptr || in == nullptr || out == nullptr) return kFail;
  lumo::Lumo2DecryptBlock(*s, in, out);
  return kOk;
}

uint32_t lumo2_init(CryptoContext* ctx) {
  if (ctx == nullptr) return kFail;
  ctx->privateContext = new (std::nothrow) lumo::Lumo2Schedule{};
  return ctx->privateContext != nullptr ? kOk : kFail;
}

uint32_t lumo2_release(CryptoContext* ctx) {
  auto* s = Private<lumo::Lumo2Schedule>(ctx);
  if (s != nullptr) {
    delete s;  // the schedule wipes itself
    ctx->privateContext = nullptr;
  }
  return kOk;
}

// ---- lumo2fast -----------------------------------------------------------------------------

uint32_t Lumo2Fast_setkey(CryptoContext* ctx, const unsigned char* key, uint32_t length) {
  auto* c = Private<CLumo2Fast>(ctx);
  if (c == nullptr || key == nullptr) return kFail;
  uint8_t k[CLumo2Fast::kKeySize];
  WipeOnExit wipeKey(k);
  PadKey(key, length, k);
  // SetKey rewrites every ek_ and dk_ word, so calling setkey again rekeys the object in place.
  c->SetKey(k);
  return kOk;
}

uint32_t Lumo2Fast_encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  auto* c = Private<CLumo2Fast>(ctx);
  if (c == nullptr || in == nullptr || out == nullptr) return kFail;
  c->EncBlock(in, out);
  return kOk;
}

uint32_t Lumo2Fast_decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  auto* c = Private<CLumo2Fast>(ctx);
  if (c == nullptr || in == nullptr || out == nullptr) return kFail;
  c->DecBlock(in, out);
  return kOk;
}

uint32_t Lumo2Fast_init(CryptoContext* ctx) {
  if (ctx == nullptr) return kFail;
  // The constructor zeroes both key arrays, so blocks processed before setkey use zero round keys
  // rather than uninitialized memory.
  ctx->privateContext = new (std::nothrow) CLumo2Fast();
  return ctx->privateContext != nullptr ? kOk : kFail;
}

uint32_t Lumo2Fast_release(CryptoContext* ctx) {
  auto* c = Private<CLumo2Fast>(ctx);
  if (c != nullptr) {
    delete c;  // the virtual destructor wipes the round keys
    ctx->privateContext = nullptr;
  }
  return kOk;
}

// ---- descriptors ---------------------------------------------------------------------------

namespace {

void FillLumo128() {
  // Registered with key length 16, the only length lumo128_setkey accepts.
  Describe(g_lumo128, "lumo", kLumoAlgId, kLumo128KeySize);
  g_lumo128.setKey = lumo128_setkey;
  g_lumo128.encrypt = lumo128_encrypt;
  g_lumo128.decrypt = lumo128_decrypt;
  g_lumo128.init = lumo128_init;
  g_lumo128.release = lumo128_release;
}

void FillLumo2() {
  Describe(g_lumo2, "lumo2", kLumo2AlgId, lumo::kLumo2KeySize);
  g_lumo2.setKey = lumo2_setkey;
  g_lumo2.encrypt = lumo2_encrypt;
  g_lumo2.decrypt = lumo2_decrypt;
  g_lumo2.init = lumo2_init;
  g_lumo2.release = lumo2_release;
}

void FillLumo2Fast() {
  Describe(g_lumo2fast, "lumo2fast", kLumo2FastAlgId, CLumo2Fast::kKeySize);
  g_lumo2fast.setKey = Lumo2Fast_setkey;
  g_lumo2fast.encrypt = Lumo2Fast_encrypt;
  g_lumo2fast.decrypt = Lumo2Fast_decrypt;
  g_lumo2fast.init = Lumo2Fast_init;
  g_lumo2fast.release = Lumo2Fast_release;
}

}  // namespace

// Every call refills the descriptor, undoing any change a caller made to it, and returns the same
// address.
CryptoAlgorithm* LumoAlgorithmDescriptor() {
  FillLumo128();
  return &g_lumo128;
}

CryptoAlgorithm* Lumo2AlgorithmDescriptor() {
  FillLumo2();
  return &g_lumo2;
}

CryptoAlgorithm* Lumo2FastAlgorithmDescriptor() {
  FillLumo2Fast();
  return &g_lumo2fast;
}
