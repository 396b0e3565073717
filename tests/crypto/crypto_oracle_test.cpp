// Cross-checks against OpenSSL on random keys, IVs, lengths and call splits.
#ifdef CRYPTO_TEST_HAVE_OPENSSL

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

struct CipherCase {
  const char* name;
  size_t keyLength;
  size_t blockLength;
};

const CipherCase kCiphers[] = {
    {"aes", 16, 16}, {"aes", 24, 16}, {"aes", 32, 16}, {"aes256", 32, 16},
    {"des", 8, 8},   {"3des", 16, 8}, {"3des", 24, 8},
};

// OpenSSL's view of the same key: DES variants become three-key EDE.
Bytes opensslKey(const CipherCase& c, const Bytes& key) {
  // AES cases (16-byte blocks) hand the key to OpenSSL unchanged, whatever its length.
  if (c.blockLength == 16) return key;
  // A single DES key K becomes K|K|K, 24 bytes, so OpenSSL's three-key EDE gives plain DES:
  // encrypting and then decrypting with the same K cancels out.
  if (c.keyLength == 8) {
    Bytes k = key;
    k.insert(k.end(), key.begin(), key.end());
    k.insert(k.end(), key.begin(), key.end());
    return k;
  }
  // A 16-byte two-key value K1|K2 gets K1 appended, giving K1|K2|K1 for OpenSSL's three-key EDE.
  if (c.keyLength == 16) {
    Bytes k = key;
    k.insert(k.end(), key.begin(), key.begin() + 8);
    return k;
  }
  return key;
}

// Returns nullptr where OpenSSL has no direct cipher (DES-family CTR and any unknown mode); the
// test then builds the expected output with opensslCtr instead.
const EVP_CIPHER* opensslCipher(const CipherCase& c, uint32_t mode) {
  if (c.blockLength == 8) {
    switch (mode) {
      case CRYPTO_MODE_ECB: return EVP_des_ede3_ecb();
      case CRYPTO_MODE_CBC: return EVP_des_ede3_cbc();
      // CFB is checked against OpenSSL's 8-bit feedback variant, so the library's default CFB is
      // compared byte by byte.
      case CRYPTO_MODE_CFB: return EVP_des_ede3_cfb8();
      case CRYPTO_MODE_OFB: return EVP_des_ede3_ofb();
      default: return nullptr;  // CTR built below from ECB
    }
  }
  // Key bits pick the AES variant: 16 bytes gives 128, 24 gives 192, and anything else falls
  // through to the 256-bit cipher.
  const size_t bits = c.keyLength * 8;
  switch (mode) {
    case CRYPTO_MODE_ECB: return bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case CRYPTO_MODE_CBC: return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case CRYPTO_MODE_CFB: return bits == 128 ? EVP_aes_128_cfb8() : bits == 192 ? EVP_aes_192_cfb8() : EVP_aes_256_cfb8();
    case CRYPTO_MODE_OFB: return bits == 128 ? EVP_aes_128_ofb() : bits == 192 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
    case CRYPTO_MODE_CTR: return bits == 128 ? EVP_aes_128_ctr() : bits == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    default: return nullptr;
  }
}

// One EncryptUpdate over the whole input plus Final gives the reference output. The init and
// update results are only EXPECTed, so a failure is reported and the run continues.
Bytes opensslRun(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // An empty IV passes nullptr, which is how ECB is run.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()), 1);
  // Without this, ECB and CBC would append a padding block in Final and the output would be longer
  // than the library's.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // Spare room for anything Final writes; the buffer is trimmed to n + m afterwards.
  Bytes out(in.size() + 64);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Big-endian counter mode from OpenSSL's single-block ECB.
Bytes opensslCtr(const CipherCase& c, const Bytes& key, Bytes counter, const Bytes& in) {
  Bytes out = in;
  for (size_t off = 0; off < in.size(); off += c.blockLength) {
    const Bytes k = opensslRun(opensslCipher(c, CRYPTO_MODE_ECB), key, {}, counter);
    // The index bound trims the keystream on the last partial block; a 13-byte input with 8-byte
    // blocks uses 8 and then 5 keystream bytes.
    for (size_t i = 0; i < c.blockLength && off + i < in.size(); ++i) out[off + i] ^= k[i];
    // Big-endian increment: the carry runs from the last byte leftwards and stops at the first
    // byte that does not wrap, so …00 ff becomes …01 00.
    for (size_t i = counter.size(); i-- > 0;) {
      if (++counter[i] != 0) break;
    }
  }
  return out;
}

// Runs `in` through the handle in random pieces (whole blocks where the mode needs them).
Bytes runSplit(CryptoHandle h, const Bytes& in, size_t unit, std::mt19937& rng) {
  Bytes out;
  size_t pos = 0;
  while (pos < in.size()) {
    // The piece length is drawn uniformly from 1 to the bytes left.
    size_t n = 1 + rng() % (in.size() - pos);
    // For whole-block modes the length is rounded down to a multiple of unit but kept at least one
    // unit: with unit 16, 37 becomes 32 and 5 becomes 16. The input is itself a block multiple, so
    // the clamp below keeps whole blocks.
    if (unit > 1) n = std::max(unit, n - n % unit);
    n = std::min(n, in.size() - pos);
    // Each piece is a separate CryptoTransform call. The concatenated output only matches the
    // one-shot reference if the handle carries chaining state from call to call.
    Out piece = transform(h, Bytes(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n)));
    EXPECT_EQ(piece.code, CRYPTO_SUCCESS);
    out.insert(out.end(), piece.data.begin(), piece.data.end());
    pos += n;
  }
  return out;
}

TEST(CryptoOracle, BlockCipherModesMatchOpenSsl) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  // A fixed seed makes every key, IV, length and split reproducible; the SCOPED_TRACE below names
  // the failing combination.
  std::mt19937 rng(20240611);
  const uint32_t modes[] = {CRYPTO_MODE_ECB, CRYPTO_MODE_CBC, CRYPTO_MODE_CFB, CRYPTO_MODE_OFB, CRYPTO_MODE_CTR};
  for (const auto& c : kCiphers) {
    for (uint32_t mode : modes) {
      for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.keyLength) + " mode " + std::to_string(mode) +
                     " round " + std::to_string(round));
        const Bytes key = randomBytes(rng, c.keyLength);
        const Bytes iv = randomBytes(rng, c.blockLength);
        const bool whole = mode == CRYPTO_MODE_ECB || mode == CRYPTO_MODE_CBC;
        size_t length = 1 + rng() % 300;
        // Whole-block modes get a block-multiple length that always includes one extra block: 37
        // with 16-byte blocks gives 48, and 32 also gives 48.
        if (whole) length = c.blockLength * (1 + length / c.blockLength);
        const Bytes plain = randomBytes(rng, length);
        const Bytes osKey = opensslKey(c, key);
        const EVP_CIPHER* evp = opensslCipher(c, mode);
        // ECB gets no IV. In CTR the IV serves as the initial counter, through OpenSSL for AES and
        // through opensslCtr for the DES family.
        const Bytes expected = evp != nullptr ? opensslRun(evp, osKey, mode == CRYPTO_MODE_ECB ? Bytes{} : iv, plain)
                                              : opensslCtr(c, osKey, iv, plain);

        CryptoHandle enc = openCipher(c.name, mode, CRYPTO_ENCRYPT, key, iv);
        CryptoHandle dec = openCipher(c.name, mode, CRYPTO_DECRYPT, key, iv);
        // Modes that run byte-wise accept pieces of any length.
        const size_t unit = whole ? c.blockLength : 1;
        EXPECT_EQ(toHex(runSplit(enc, plain, unit, rng)), toHex(expected));
        // Decryption is fed OpenSSL's ciphertext rather than the library's own, under a fresh
        // random split.
        EXPECT_EQ(toHex(runSplit(dec, expected, unit, rng)), toHex(plain));
        CryptoClose(enc);
        CryptoClose(dec);
      }
    }
  }
  CryptoPluginFini();
}

TEST(CryptoOracle, FullBlockCfbMatchesOpenSsl) {
  // Chain length 16 turns the byte-wise default into CFB-128; a short last segment is
  // handled like OpenSSL's (XOR with the leading bytes of the cipher output).
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  std::mt19937 rng(99);
  for (int round = 0; round < 8; ++round) {
    const Bytes key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
    const Bytes plain = randomBytes(rng, 1 + rng() % 200);
    SCOPED_TRACE("length " + std::to_string(plain.size()));
    const Bytes expected = opensslRun(EVP_aes_128_cfb128(), key, iv, plain);
    for (uint32_t function : {CRYPTO_ENCRYPT, CRYPTO_DECRYPT}) {
      CryptoHandle h = openCipher("aes", CRYPTO_MODE_CFB, function, key, iv);
      // The chain length is set after openCipher has set IV, mode, function and key, and before
      // the first transform.
      ASSERT_EQ(setU32(h, CRYPTO_CTRL_CHAIN_LENGTH, 16), CRYPTO_SUCCESS);
      const Out out = transform(h, function == CRYPTO_ENCRYPT ? plain : expected);
      EXPECT_EQ(out.code, CRYPTO_SUCCESS);
      EXPECT_EQ(toHex(out.data), toHex(function == CRYPTO_ENCRYPT ? expected : plain));
      CryptoClose(h);
    }
  }
  CryptoPluginFini();
}

TEST(CryptoOracle, DigestsAndHmacMatchOpenSsl) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  std::mt19937 rng(777);
  struct D {
    const char* name;
    const EVP_MD* md;
  };
  const D digests[] = {{"md5", EVP_md5()}, {"sha1", EVP_sha1()}, {"sha256", EVP_sha256()}};
  for (const auto& d : digests) {
    CryptoHandle h = nullptr;
    // A single handle serves all 40 messages, so finishing one digest with the length-0 call must
    // leave the handle ready for the next message.
    ASSERT_EQ(CryptoOpen(&h, d.name), CRYPTO_SUCCESS);
    for (int round = 0; round < 40; ++round) {
      // Lengths run from 0 to 399. For the empty message runSplit makes no call, and only the
      // length-0 call produces the digest.
      const Bytes message = randomBytes(rng, rng() % 400);
      SCOPED_TRACE(std::string(d.name) + " length " + std::to_string(message.size()));
      unsigned char expected[EVP_MAX_MD_SIZE];
      unsigned int expectedLength = 0;
      EVP_Digest(message.data(), message.size(), expected, &expectedLength, d.md, nullptr);
      // The same handle serves every message: pieces, then the length-0 call.
      runSplit(h, message, 1, rng);
      EXPECT_EQ(toHex(transform(h, {}).data), toHex(Bytes(expected, expected + expectedLength)));
    }
    CryptoClose(h);

    // The key lengths straddle 64 bytes, the block size of MD5, SHA-1 and SHA-256, so HMAC's
    // short, exact and hashed-long key paths are all covered.
    for (size_t keyLength : {1, 16, 20, 32, 63, 64, 65, 100, 150}) {
      const Bytes key = randomBytes(rng, keyLength);
      const Bytes message = randomBytes(rng, 1 + rng() % 1500);
      SCOPED_TRACE(std::string(d.name) + " HMAC key length " + std::to_string(keyLength));
      unsigned char expected[EVP_MAX_MD_SIZE];
      unsigned int expectedLength = 0;
      HMAC(d.md, key.data(), static_cast<int>(key.size()), message.data(), message.size(), expected,
           &expectedLength);
      // hmacOf opens a fresh handle for each key.
      EXPECT_EQ(toHex(hmacOf(d.name, key, message)), toHex(Bytes(expected, expected + expectedLength)));
    }
  }
  CryptoPluginFini();
}

TEST(CryptoOracle, HmacHandleServesManyMessages) {
  // The tunnel keys an HMAC handle once and then MACs packet after packet on it.
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  std::mt19937 rng(4242);
  const Bytes key = randomBytes(rng, 20);
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "sha1"), CRYPTO_SUCCESS);
  // The function is set to MAC before the key, and the key is set once for all five messages.
  ASSERT_EQ(setU32(h, CRYPTO_CTRL_FUNCTION, CRYPTO_MAC), CRYPTO_SUCCESS);
  ASSERT_EQ(setBytes(h, CRYPTO_CTRL_KEY, key), CRYPTO_SUCCESS);
  for (int i = 0; i < 5; ++i) {
    const Bytes message = randomBytes(rng, 64 + rng() % 1400);
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), expected,
         &expectedLength);
    EXPECT_EQ(transform(h, message).code, CRYPTO_SUCCESS);
    // Each MAC comes from the length-0 call after one data call. Matching five times in a row
    // shows that finishing a MAC keeps the key for the next message.
    EXPECT_EQ(toHex(transform(h, {}).data), toHex(Bytes(expected, expected + expectedLength)));
  }
  CryptoClose(h);
  CryptoPluginFini();
}

}  // namespace

#endif  // CRYPTO_TEST_HAVE_OPENSSL
