// The three in-house ciphers as the crypto library sees them: inversion, pinned outputs,
// key handling of the entry points, descriptors, and CBC through CryptoOpen/CryptoTransform.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "crypto/lumo/clumo_alg.h"
#include "crypto/lumo/lumo128.h"
#include "crypto/lumo/lumo2.h"
#include "crypto/lumo/lumo2fast.h"
#include "crypto/lumo/lumo_alg.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

// Runs a descriptor's entry points on a private context, as a handle would.
class Instance {
 public:
  explicit Instance(CryptoAlgorithm* alg) : alg_(alg) {
    EXPECT_EQ(alg_->init(&ctx_), CRYPTO_SUCCESS);
  }
  ~Instance() {
    EXPECT_EQ(alg_->release(&ctx_), CRYPTO_SUCCESS);
    EXPECT_EQ(ctx_.privateContext, nullptr);
  }
  uint32_t setKey(const Bytes& key) {
    return alg_->setKey(&ctx_, key.data(), static_cast<uint32_t>(key.size()));
  }
  Bytes encrypt(const Bytes& in) {
    Bytes out(16);
    EXPECT_EQ(alg_->encrypt(&ctx_, in.data(), out.data()), CRYPTO_SUCCESS);
    return out;
  }
  Bytes decrypt(const Bytes& in) {
    Bytes out(16);
    EXPECT_EQ(alg_->decrypt(&ctx_, in.data(), out.data()), CRYPTO_SUCCESS);
    return out;
  }

 private:
  CryptoAlgorithm* alg_;
  CryptoContext ctx_{};
};

struct CipherCase {
  const char* name;
  CryptoAlgorithm* (*descriptor)();
  uint32_t id;
  uint32_t keyLength;
  // Output of this implementation for key bytes 0, 1, 2, ... and plaintext bytes 0x00,
  // 0x11, ..., 0xff. Pinned so that a change to a table or a round, which would still
  // decrypt its own output, cannot silently break interoperability with stored data.
  const char* pinned;
};

const CipherCase kCiphers[] = {
    {"lumo", LumoAlgorithmDescriptor, 4360, 16, "da7e485f340b0a1d544f682259fae8bb"},
    {"lumo2", Lumo2AlgorithmDescriptor, 4357, 32, "33078e289a17be3ec65bce5c2cc60961"},
    {"lumo2fast", Lumo2FastAlgorithmDescriptor, 4377, 32, "b0869be411e1fe873ad6d3352c7c6392"},
};

void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.name; }

Bytes countingKey(size_t n) {
  Bytes k(n);
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<unsigned char>(i);
  return k;
}

Bytes pinnedPlain() {
  Bytes p(16);
  for (size_t i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(0x11 * i);
  return p;
}

int bitDistance(const Bytes& a, const Bytes& b) {
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return d;
}

class LumoCiphers : public ::testing::TestWithParam<CipherCase> {};

TEST_P(LumoCiphers, DescriptorFields) {
  const CipherCase& c = GetParam();
  CryptoAlgorithm* d = c.descriptor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->category, CRYPTO_BLOCK_CIPHER);
  EXPECT_STREQ(d->name, c.name);
  EXPECT_EQ(d->id, c.id);
  EXPECT_EQ(d->blockLength, 16u);
  EXPECT_EQ(d->keyLength, c.keyLength);
  EXPECT_EQ(d->outputLength, 16u);
  EXPECT_EQ(d->libraryHandle, nullptr);
  EXPECT_EQ(d->next, nullptr);
  EXPECT_EQ(d->previous, nullptr);
  EXPECT_NE(d->setKey, nullptr);
  EXPECT_NE(d->encrypt, nullptr);
  EXPECT_NE(d->decrypt, nullptr);
  EXPECT_NE(d->init, nullptr);
  EXPECT_NE(d->release, nullptr);
}

TEST_P(LumoCiphers, DecryptInvertsEncryptForRandomKeysAndBlocks) {
  const CipherCase& c = GetParam();
  std::mt19937 rng(c.id);
  Instance inst(c.descriptor());
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(inst.setKey(randomBytes(rng, c.keyLength)), CRYPTO_SUCCESS);
    const Bytes plain = randomBytes(rng, 16);
    const Bytes cipher = inst.encrypt(plain);
    ASSERT_NE(cipher, plain);
    ASSERT_EQ(inst.decrypt(cipher), plain) << c.name << " iteration " << i;
  }
}

TEST_P(LumoCiphers, PinnedOutput) {
  const CipherCase& c = GetParam();
  Instance inst(c.descriptor());
  ASSERT_EQ(inst.setKey(countingKey(c.keyLength)), CRYPTO_SUCCESS);
  const Bytes cipher = inst.encrypt(pinnedPlain());
  EXPECT_EQ(toHex(cipher), c.pinned) << c.name;
  EXPECT_EQ(inst.decrypt(cipher), pinnedPlain());
}

// One flipped plaintext or key bit changes about half of the ciphertext; a skipped stage or
// a broken layer shows up here long before it shows up in a round trip.
TEST_P(LumoCiphers, SingleBitChangesSpreadOverTheBlock) {
  const CipherCase& c = GetParam();
  std::mt19937 rng(c.id + 1);
  Instance inst(c.descriptor());
  int plainTotal = 0, keyTotal = 0;
  constexpr int kTrials = 64;
  for (int i = 0; i < kTrials; ++i) {
    const Bytes key = randomBytes(rng, c.keyLength);
    const Bytes plain = randomBytes(rng, 16);
    ASSERT_EQ(inst.setKey(key), CRYPTO_SUCCESS);
    const Bytes base = inst.encrypt(plain);
    Bytes plain2 = plain;
    plain2[rng() % 16] ^= static_cast<unsigned char>(1u << (rng() % 8));
    plainTotal += bitDistance(base, inst.encrypt(plain2));
    Bytes key2 = key;
    key2[rng() % key2.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
    ASSERT_EQ(inst.setKey(key2), CRYPTO_SUCCESS);
    keyTotal += bitDistance(base, inst.encrypt(plain));
  }
  // 64 of 128 bits expected per trial; the bounds sit many deviations away.
  EXPECT_GT(plainTotal, kTrials * 54) << c.name;
  EXPECT_LT(plainTotal, kTrials * 74) << c.name;
  EXPECT_GT(keyTotal, kTrials * 54) << c.name;
  EXPECT_LT(keyTotal, kTrials * 74) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, LumoCiphers, ::testing::ValuesIn(kCiphers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LumoEntryPoints, Lumo128RefusesOtherKeyLengthsAndKeepsTheSchedule) {
  Instance inst(LumoAlgorithmDescriptor());
  std::mt19937 rng(3);
  ASSERT_EQ(inst.setKey(randomBytes(rng, 16)), CRYPTO_SUCCESS);
  const Bytes plain = randomBytes(rng, 16);
  const Bytes before = inst.encrypt(plain);
  for (size_t length : {size_t{32}, size_t{15}, size_t{17}, size_t{0}}) {
    Bytes key = randomBytes(rng, length);
    EXPECT_EQ(inst.setKey(key), CRYPTO_ALG_FUNCTION_ERROR) << length;
  }
  EXPECT_EQ(inst.encrypt(plain), before);
}

// Keys of other lengths are zero-padded (or cut) to 32 bytes; the exact-size heap buffers
// let a sanitizer catch any read past the caller's key.
TEST(LumoEntryPoints, WideKeyCiphersPadShortKeysWithoutOverreading) {
  std::mt19937 rng(4);
  for (auto* descriptor : {Lumo2AlgorithmDescriptor, Lumo2FastAlgorithmDescriptor}) {
    Instance shortKey(descriptor()), padded(descriptor()), longKey(descriptor());
    const Bytes key16 = randomBytes(rng, 16);
    Bytes key32 = key16;
    key32.resize(32, 0);
    Bytes key40 = key32;
    key40.resize(40, 0xEE);
    ASSERT_EQ(shortKey.setKey(key16), CRYPTO_SUCCESS);
    ASSERT_EQ(padded.setKey(key32), CRYPTO_SUCCESS);
    ASSERT_EQ(longKey.setKey(key40), CRYPTO_SUCCESS);
    const Bytes plain = randomBytes(rng, 16);
    EXPECT_EQ(shortKey.encrypt(plain), padded.encrypt(plain));
    EXPECT_EQ(longKey.encrypt(plain), padded.encrypt(plain));
  }
}

TEST(LumoEntryPoints, Lumo2MatchesCLumoAlg) {
  std::mt19937 rng(8);
  Instance inst(Lumo2AlgorithmDescriptor());
  for (int i = 0; i < 20; ++i) {
    const Bytes key = randomBytes(rng, 32);
    const Bytes plain = randomBytes(rng, 16);
    ASSERT_EQ(inst.setKey(key), CRYPTO_SUCCESS);
    CLumoAlg alg;
    alg.BuildKey(key.data(), nullptr);
    Bytes expected(16);
    alg.EncryptBlock(plain.data(), expected.data());
    EXPECT_EQ(inst.encrypt(plain), expected);
  }
}

TEST(Lumo2FastWords, BigEndianConversion) {
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xF0, 0xE0, 0xD0, 0xC0};
  uint32_t words[2] = {0, 0};
  ByteToDWordLumo2Fast(bytes, words, 2);
  EXPECT_EQ(words[0], 0x01020304u);
  EXPECT_EQ(words[1], 0xF0E0D0C0u);
  uint8_t back[8] = {};
  DWordToByteLumo2Fast(words, back, 2);
  EXPECT_EQ(0, std::memcmp(back, bytes, 8));
}

// Through the library as the tunnel and the policy store use it: a message of several
// blocks in CBC, a fresh IV, encrypt with one handle and decrypt with another.
class LumoThroughLibrary : public CryptoLibTest, public ::testing::WithParamInterface<CipherCase> {};

TEST_P(LumoThroughLibrary, CbcRoundTripAndChaining) {
  const CipherCase& c = GetParam();
  std::mt19937 rng(c.id + 2);
  const Bytes key = randomBytes(rng, c.keyLength);
  const Bytes iv = randomBytes(rng, 16);
  const Bytes plain = randomBytes(rng, 80);

  CryptoHandle enc = openCipher(c.name, CRYPTO_MODE_CBC, CRYPTO_ENCRYPT, key, iv);
  CryptoHandle dec = openCipher(c.name, CRYPTO_MODE_CBC, CRYPTO_DECRYPT, key, iv);
  ASSERT_NE(enc, nullptr);
  ASSERT_NE(dec, nullptr);
  const Out cipher = transform(enc, plain);
  ASSERT_EQ(cipher.code, CRYPTO_SUCCESS);
  ASSERT_EQ(cipher.data.size(), plain.size());

  // The same chain computed with the raw entry points.
  Instance inst(c.descriptor());
  ASSERT_EQ(inst.setKey(key), CRYPTO_SUCCESS);
  Bytes chain = iv;
  for (size_t off = 0; off < plain.size(); off += 16) {
    Bytes x(plain.begin() + off, plain.begin() + off + 16);
    for (size_t i = 0; i < 16; ++i) x[i] ^= chain[i];
    chain = inst.encrypt(x);
    ASSERT_EQ(Bytes(cipher.data.begin() + off, cipher.data.begin() + off + 16), chain) << off;
  }

  const Out back = transform(dec, cipher.data);
  ASSERT_EQ(back.code, CRYPTO_SUCCESS);
  EXPECT_EQ(back.data, plain);
  CryptoClose(enc);
  CryptoClose(dec);
}

INSTANTIATE_TEST_SUITE_P(All, LumoThroughLibrary, ::testing::ValuesIn(kCiphers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoLibTest, LumoIdsAndNamesInTheCatalogue) {
  for (const CipherCase& c : kCiphers) {
    uint32_t id = 0;
    EXPECT_EQ(CryptoGetAlgID(c.name, &id), 1u);
    EXPECT_EQ(id, c.id);
    char name[CRYPTO_ALG_NAME_SIZE] = {};
    EXPECT_EQ(CryptoGetAlgName(c.id, name), 1u);
    EXPECT_STREQ(name, c.name);
  }
}

}  // namespace
