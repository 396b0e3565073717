// A minimal loadable block cipher for the plug-in loader tests: 8-byte blocks, each byte
// XORed with the key and rotated by one bit, so encryption and decryption differ.
#include <cstring>

#include "crypto/crypto_algorithm.h"

namespace {

// This is the per-context state: init allocates it, release frees it, and it keeps only the first
// 8 key bytes.
struct XorKey {
  unsigned char key[8];
};

uint32_t setKey(CryptoContext* ctx, const unsigned char* key, uint32_t length) {
  // Keys shorter than 8 bytes are refused. Longer keys are accepted, but bytes past the eighth are
  // ignored.
  if (length < 8) return CRYPTO_BAD_KEY_LENGTH;
  std::memcpy(static_cast<XorKey*>(ctx->privateContext)->key, key, 8);
  return CRYPTO_SUCCESS;
}

// Each byte is XORed with its key byte and then rotated left by one bit. For example, 0x81 with
// key byte 0 becomes 0x03.
uint32_t encrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  const unsigned char* k = static_cast<XorKey*>(ctx->privateContext)->key;
  for (int i = 0; i < 8; ++i) {
    const unsigned char x = in[i] ^ k[i];
    out[i] = static_cast<unsigned char>((x << 1) | (x >> 7));
  }
  return CRYPTO_SUCCESS;
}

// Decryption reverses the steps in the opposite order, rotating right by one bit and then XORing
// with the key, so 0x03 returns to 0x81.
uint32_t decrypt(CryptoContext* ctx, const unsigned char* in, unsigned char* out) {
  const unsigned char* k = static_cast<XorKey*>(ctx->privateContext)->key;
  for (int i = 0; i < 8; ++i) {
    const unsigned char x = static_cast<unsigned char>((in[i] >> 1) | (in[i] << 7));
    out[i] = x ^ k[i];
  }
  return CRYPTO_SUCCESS;
}

// init must run before setKey or the block calls, because all of them dereference privateContext.
uint32_t init(CryptoContext* ctx) {
  ctx->privateContext = new XorKey{};
  return CRYPTO_SUCCESS;
}

uint32_t release(CryptoContext* ctx) {
  delete static_cast<XorKey*>(ctx->privateContext);
  ctx->privateContext = nullptr;
  return CRYPTO_SUCCESS;
}

CryptoAlgorithm g_descriptor;

}  // namespace

// Every call resets and refills the same static descriptor, so each call returns the same pointer.
extern "C" CryptoAlgorithm* create_instance() {
  g_descriptor = CryptoAlgorithm{};
  g_descriptor.category = CRYPTO_BLOCK_CIPHER;
  std::strcpy(g_descriptor.name, "xorrot");
  g_descriptor.id = 0x1F01;
  g_descriptor.blockLength = 8;
  g_descriptor.keyLength = 8;
  g_descriptor.outputLength = 8;
  g_descriptor.setKey = setKey;
  g_descriptor.encrypt = encrypt;
  g_descriptor.decrypt = decrypt;
  g_descriptor.init = init;
  g_descriptor.release = release;
  return &g_descriptor;
}
