#pragma once
// Test helpers: a keyed pair of associations (sender and receiver) and an
// independent builder of tunnel packets on OpenSSL's CBC ciphers and HMACs.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto_api.h"
#include "vexa/tunnel/sad.h"

namespace tunnel_test {

using Bytes = std::vector<unsigned char>;

struct Suite {
  const char* cipher;  // nullptr: no cipher
  const char* digest;
};

inline std::string suiteName(const Suite& s) {
  return std::string(s.cipher ? s.cipher : "none") + "_" + s.digest;
}

inline void PrintTo(const Suite& s, std::ostream* os) { *os << suiteName(s); }

inline const EVP_CIPHER* oracleCipher(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string n = name;
  if (n == "aes") return EVP_aes_128_cbc();
  if (n == "aes256") return EVP_aes_256_cbc();
  if (n == "3des") return EVP_des_ede3_cbc();
  if (n == "des") {
    // Single DES lives in the legacy provider; loaded once, unloaded at exit.
    struct Providers {
      OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
      OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
      ~Providers() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (standard) OSSL_PROVIDER_unload(standard);
      }
    };
    static Providers providers;
    return providers.legacy && providers.standard ? EVP_des_cbc() : nullptr;
  }
  return nullptr;
}

inline const EVP_MD* oracleDigest(const std::string& n) {
  if (n == "md5") return EVP_md5();
  if (n == "sha1") return EVP_sha1();
  if (n == "sha256") return EVP_sha256();
  return nullptr;
}

// Key lengths the library uses for each algorithm.
inline size_t keyLength(const char* name) {
  const std::string n = name ? name : "";
  if (n == "aes" || n == "lumo") return 16;
  if (n == "des") return 8;
  if (n == "3des") return 24;
  if (n == "aes256" || n == "lumo2" || n == "lumo2fast" || n == "sha256") return 32;
  if (n == "md5" || n == "sha1") return 16;
  return 0;
}

inline size_t blockLength(const char* cipher) { return std::string(cipher) == "des" || std::string(cipher) == "3des" ? 8 : 16; }

inline Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// Initialises the crypto library for one test suite.
class CryptoLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS); }
  static void TearDownTestSuite() { CryptoPluginFini(); }
};

// Sender (encrypting) and receiver (decrypting) associations on the same keys.
struct KeyedPair {
  S_BSAD out;
  S_BSAD in;
  Bytes cipherKey;
  Bytes macKey;
  Suite suite;

  KeyedPair(const Suite& s, Bytes ck, Bytes mk, unsigned workers = 2) : cipherKey(std::move(ck)), macKey(std::move(mk)), suite(s) {
    rcOut = InitESAD(&out, s.cipher, cipherKey.data(), s.digest, macKey.data(), workers);
    rcIn = InitDSAD(&in, s.cipher, cipherKey.data(), s.digest, macKey.data(), workers);
  }
  KeyedPair(const KeyedPair&) = delete;
  ~KeyedPair() {
    CloseSAD(&out);
    CloseSAD(&in);
  }
  bool ok() const { return rcOut == CRYPTO_SUCCESS && rcIn == CRYPTO_SUCCESS; }
  uint32_t rcOut = 0;
  uint32_t rcIn = 0;
};

inline void putLe(Bytes& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

inline Bytes header(uint8_t type, uint16_t uncompressed, uint32_t spi, uint32_t sequence) {
  Bytes h(12, 0);
  h[0] = type;
  putLe(h, 1, uncompressed, 2);
  putLe(h, 4, spi, 4);
  putLe(h, 8, sequence, 4);
  return h;
}

// The plaintext body: inner packet, zero padding to whole blocks, pad length, 4.
inline Bytes plainBody(const Bytes& inner, size_t block) {
  Bytes body = inner;
  size_t total = inner.size() + 2;
  if (block > 1) total = (total + block - 1) / block * block;
  const size_t pad = total - inner.size() - 2;
  body.resize(inner.size() + pad, 0);
  body.push_back(static_cast<unsigned char>(pad));
  body.push_back(4);
  return body;
}

// Header + (encrypted) body + HMAC, computed with OpenSSL alone. `body` is the
// plaintext body, taken as given (so tests can also forge malformed ones).
inline Bytes sealWithOracle(const Suite& s, const Bytes& cipherKey, const Bytes& macKey, const Bytes& hdr,
                            const Bytes& body) {
  Bytes packet = hdr;
  if (s.cipher != nullptr) {
    const EVP_CIPHER* c = oracleCipher(s.cipher);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return {};
    unsigned char iv[16] = {};
    std::memcpy(iv, hdr.data() + 8, 4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, c, nullptr, cipherKey.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes ct(body.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_EncryptUpdate(ctx, ct.data(), &n1, body.data(), static_cast<int>(body.size()));
    EVP_EncryptFinal_ex(ctx, ct.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    ct.resize(n1 + n2);
    packet.insert(packet.end(), ct.begin(), ct.end());
  } else {
    packet.insert(packet.end(), body.begin(), body.end());
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned macLength = 0;
  HMAC(oracleDigest(s.digest), macKey.data(), static_cast<int>(macKey.size()), packet.data(), packet.size(), mac,
       &macLength);
  packet.insert(packet.end(), mac, mac + macLength);
  return packet;
}

}  // namespace tunnel_test
