// Both AES implementations (processor instructions and portable tables) against known answers
// and against each other, including the whole-message CBC routines.
#include <random>

#include "crypto/aes.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

// Selects which AES implementation a parameterised test forces.
enum class AesPath { Hardware, Portable };

// Names each instantiated test by its path instead of a bare parameter index.
std::string pathName(const ::testing::TestParamInfo<AesPath>& info) {
  return info.param == AesPath::Hardware ? "Hardware" : "Portable";
}

class AesPathTest : public CryptoLibTest, public ::testing::WithParamInterface<AesPath> {
 protected:
  // The hardware case is skipped before any library setup when the processor lacks AES
  // instructions. The path is forced after CryptoLibTest::SetUp, and the assertion checks that the
  // switch took effect, so a test cannot pass while running the other implementation.
  void SetUp() override {
    if (GetParam() == AesPath::Hardware && !aes_hardware_supported()) {
      GTEST_SKIP() << "processor has no AES instructions";
    }
    CryptoLibTest::SetUp();
    aes_force_portable(GetParam() == AesPath::Portable);
    ASSERT_EQ(aes_hardware_in_use(), GetParam() == AesPath::Hardware);
  }
  void TearDown() override {
    // The path switch is process-wide, so it is reset for the tests that follow.
    aes_force_portable(false);
    CryptoLibTest::TearDown();
  }
};

// All fields are hex text; ECB rows leave iv empty.
struct AesVector {
  uint32_t mode;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
};

// FIPS 197 appendix C (ECB) and SP 800-38A F.2 (CBC, four blocks: one pass of the interleaved
// decryption and nothing left over).
const AesVector kVectors[] = {
    {CRYPTO_MODE_ECB, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {CRYPTO_MODE_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {CRYPTO_MODE_ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {CRYPTO_MODE_CBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {CRYPTO_MODE_CBC, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {CRYPTO_MODE_CBC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST_P(AesPathTest, KnownAnswersBothWays) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(std::string("mode ") + std::to_string(v.mode) + " key " + v.key);
    // Separate encrypt and decrypt handles are opened with the same key and IV, since each CBC
    // handle carries its own chaining value.
    CryptoHandle enc = openCipher("aes", v.mode, CRYPTO_ENCRYPT, hex(v.key), hex(v.iv));
    CryptoHandle dec = openCipher("aes", v.mode, CRYPTO_DECRYPT, hex(v.key), hex(v.iv));
    Out c = transform(enc, hex(v.plain));
    EXPECT_EQ(c.code, CRYPTO_SUCCESS);
    EXPECT_EQ(toHex(c.data), v.cipher);
    Out p = transform(dec, hex(v.cipher));
    EXPECT_EQ(p.code, CRYPTO_SUCCESS);
    EXPECT_EQ(toHex(p.data), v.plain);
    if (v.mode == CRYPTO_MODE_CBC) {
      // Both directions leave the last ciphertext block as the chaining value.
      const std::string last = std::string(v.cipher).substr(std::string(v.cipher).size() - 32);
      EXPECT_EQ(toHex(getIV(enc, 16)), last);
      EXPECT_EQ(toHex(getIV(dec, 16)), last);
    }
    CryptoClose(enc);
    CryptoClose(dec);
  }
}

INSTANTIATE_TEST_SUITE_P(Aes, AesPathTest, ::testing::Values(AesPath::Hardware, AesPath::Portable), pathName);

// Runs one message through a fresh handle on the chosen path, in the given call sizes, and
// returns the output followed by the final IV.
Bytes runCbc(bool portable, uint32_t function, const Bytes& key, const Bytes& iv, const Bytes& in,
             const std::vector<size_t>& pieces) {
  aes_force_portable(portable);
  // The handle is opened after the path is forced, so its transforms use the chosen
  // implementation.
  CryptoHandle h = openCipher("aes", CRYPTO_MODE_CBC, function, key, iv);
  Bytes out;
  size_t pos = 0;
  for (size_t n : pieces) {
    // Each piece is a separate transform call on the same handle, so the chaining value must carry
    // over from one call to the next.
    Out o = transform(h, Bytes(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n)));
    EXPECT_EQ(o.code, CRYPTO_SUCCESS);
    out.insert(out.end(), o.data.begin(), o.data.end());
    pos += n;
  }
  // Appending the final IV lets a single comparison cover both the output and the chaining state
  // the handle ends with.
  const Bytes finalIv = getIV(h, 16);
  out.insert(out.end(), finalIv.begin(), finalIv.end());
  CryptoClose(h);
  aes_force_portable(false);
  return out;
}

// Every key length the schedule accepts (10 to 14 rounds, odd counts included), every block
// count around the four-block interleave, a partial tail and calls split at block edges.
TEST(AesPaths, HardwareAndPortableAgreeOnCbc) {
  if (!aes_hardware_supported()) GTEST_SKIP() << "processor has no AES instructions";
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  std::mt19937 rng(20261212);
  // Key lengths run 16 to 35 bytes, so lengths between 16, 24 and 32 are compared across the two
  // paths as well.
  for (uint32_t keyLength = 16; keyLength <= 35; ++keyLength) {
    const Bytes key = randomBytes(rng, keyLength);
    const Bytes iv = randomBytes(rng, 16);
    for (size_t blocks = 0; blocks <= 10; ++blocks) {
      // When blocks % 3 == 1 a 5-byte partial tail is added: 1 block gives 21 bytes, 4 give 69, 7
      // give 117 and 10 give 165; 0 blocks gives length 0 and is skipped.
      const size_t length = blocks * 16 + (blocks % 3 == 1 ? 5 : 0);
      if (length == 0) continue;
      SCOPED_TRACE("key length " + std::to_string(keyLength) + ", " + std::to_string(length) + " bytes");
      const Bytes plain = randomBytes(rng, length);
      std::vector<size_t> pieces{length};
      // Whole messages of 6 or more blocks are split after five blocks, so 8 blocks go in as 80
      // and then 48 bytes, and the second call starts from the first call's chaining value.
      if (blocks >= 6 && length % 16 == 0) pieces = {16 * 5, length - 16 * 5};
      const Bytes hwCipher = runCbc(false, CRYPTO_ENCRYPT, key, iv, plain, pieces);
      EXPECT_EQ(toHex(runCbc(true, CRYPTO_ENCRYPT, key, iv, plain, pieces)), toHex(hwCipher));
      // Removing the appended 16-byte IV leaves the ciphertext, whose length is rounded up to
      // whole blocks when the input had a tail.
      const Bytes cipher(hwCipher.begin(), hwCipher.end() - 16);
      if (pieces.size() == 1) pieces = {cipher.size()};  // the zero-padded length
      const Bytes hwPlain = runCbc(false, CRYPTO_DECRYPT, key, iv, cipher, pieces);
      EXPECT_EQ(toHex(runCbc(true, CRYPTO_DECRYPT, key, iv, cipher, pieces)), toHex(hwPlain));
      Bytes padded = plain;
      // Decryption returns the zero-padded plaintext, so the expected value is the plaintext with
      // zeros added up to the ciphertext length; 21 bytes become 32.
      padded.resize(cipher.size(), 0);
      EXPECT_EQ(toHex(Bytes(hwPlain.begin(), hwPlain.end() - 16)), toHex(padded));
    }
  }
  CryptoPluginFini();
}

}  // namespace
