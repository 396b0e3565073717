// The allocation-free entry points against the flat interface: same bytes for every cipher
// and digest the tunnel uses, on random keys, IVs, lengths and data.
#include <gtest/gtest.h>

#include <random>
#include <span>

#include "crypto/aes.h"
#include "crypto/inplace.h"
#include "crypto_test_util.h"

namespace {

using namespace cryptotest;

struct CipherCase {
  const char* name;
  bool portableAes;  // AES only: the portable code instead of the processor's instructions
};

// Every test resets the forced-portable switch in TearDown, so the choice made by one parameter
// never reaches later tests.
class InPlaceCbc : public CryptoLibTest, public ::testing::WithParamInterface<CipherCase> {
 protected:
  void TearDown() override {
    aes_force_portable(false);
    CryptoLibTest::TearDown();
  }
};

// A cipher handle keyed as the tunnel keys it, with its block length.
CryptoHandle keyedCipher(const char* name, uint32_t function, std::mt19937& rng, uint32_t& blockLength, Bytes& key) {
  // Key and block lengths are read from the handle, so one routine serves every cipher. The key is
  // in/out: if empty, it is filled with random bytes of the handle's key length, so the decrypt
  // handle opened next reuses the encrypt handle's key.
  CryptoHandle h = nullptr;
  EXPECT_EQ(CryptoOpen(&h, name), CRYPTO_SUCCESS) << name;
  uint32_t keyLength = 0;
  EXPECT_EQ(getU32(h, CRYPTO_CTRL_KEY_LENGTH, keyLength), CRYPTO_SUCCESS);
  EXPECT_EQ(getU32(h, CRYPTO_CTRL_BLOCK_LENGTH, blockLength), CRYPTO_SUCCESS);
  if (key.empty()) key = randomBytes(rng, keyLength);
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_MODE, CRYPTO_MODE_CBC), CRYPTO_SUCCESS);
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_FUNCTION, function), CRYPTO_SUCCESS);
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_KEY, key), CRYPTO_SUCCESS);
  return h;
}

// The IV is set before every call, so each flat transform starts a fresh chain from iv.
Out flatCbc(CryptoHandle h, const Bytes& iv, const Bytes& data) {
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_IV, iv), CRYPTO_SUCCESS);
  return transform(h, data);
}

TEST_P(InPlaceCbc, SameBytesAsTheFlatInterfaceBothWays) {
  // The parameter picks which AES implementation runs for this test.
  aes_force_portable(GetParam().portableAes);
  std::mt19937 rng(0xC0FFEE);
  for (int round = 0; round < 40; ++round) {
    Bytes key;
    uint32_t bs = 0;
    CryptoHandle enc = keyedCipher(GetParam().name, CRYPTO_ENCRYPT, rng, bs, key);
    CryptoHandle dec = keyedCipher(GetParam().name, CRYPTO_DECRYPT, rng, bs, key);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    const Bytes iv = randomBytes(rng, bs);
    // The length is a whole number of blocks, from 0 to 94 blocks; zero-length data is included.
    const Bytes plain = randomBytes(rng, bs * (rng() % 95));  // 0 to 94 blocks, up to 1.5 KB
    const Out expected = flatCbc(enc, iv, plain);
    ASSERT_EQ(expected.code, CRYPTO_SUCCESS);

    Bytes work = plain;
    // CbcEncrypt takes the IV as an argument and rewrites work in place.
    ASSERT_EQ(vexa::crypto::CbcEncrypt(enc, iv, work), CRYPTO_SUCCESS);
    EXPECT_EQ(toHex(work), toHex(expected.data)) << GetParam().name << " round " << round;
    // The in-place call neither used nor moved the handle's own IV: the flat call that
    // follows still starts from the IV it set.
    EXPECT_EQ(toHex(flatCbc(enc, iv, plain).data), toHex(expected.data));

    // The flat decryption runs first because the in-place call below overwrites work.
    const Out flatOpened = flatCbc(dec, iv, work);
    ASSERT_EQ(vexa::crypto::CbcDecrypt(dec, iv, work), CRYPTO_SUCCESS);
    EXPECT_EQ(toHex(work), toHex(plain));
    EXPECT_EQ(toHex(flatOpened.data), toHex(plain));
    CryptoClose(enc);
    CryptoClose(dec);
  }
}

TEST_P(InPlaceCbc, RefusesPartialBlocksAndWrongIvLength) {
  std::mt19937 rng(7);
  Bytes key;
  uint32_t bs = 0;
  CryptoHandle h = keyedCipher(GetParam().name, CRYPTO_ENCRYPT, rng, bs, key);
  // One byte past a block gives a partial block, which must be refused.
  Bytes data(bs + 1, 0xAB);
  const Bytes before = data;
  EXPECT_EQ(vexa::crypto::CbcEncrypt(h, Bytes(bs), data), CRYPTO_INVALID_PARAMETER);
  data.resize(bs);
  // Correct data length, but an IV one byte short.
  EXPECT_EQ(vexa::crypto::CbcEncrypt(h, Bytes(bs - 1), data), CRYPTO_INVALID_PARAMETER);
  // Comparing against the first bs bytes of the copy shows that neither refused call wrote to the
  // buffer.
  EXPECT_EQ(Bytes(data.begin(), data.end()), Bytes(before.begin(), before.begin() + bs)) << "nothing written";
  CryptoClose(h);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, InPlaceCbc,
                         ::testing::Values(CipherCase{"des", false}, CipherCase{"3des", false},
                                           CipherCase{"aes", false}, CipherCase{"aes", true},
                                           CipherCase{"aes256", false}, CipherCase{"aes256", true},
                                           CipherCase{"lumo", false}, CipherCase{"lumo2", false},
                                           CipherCase{"lumo2fast", false}),
                         [](const auto& info) {
                           // The suffix gives the two AES variants distinct test names.
                           return std::string(info.param.name) + (info.param.portableAes ? "_portable" : "");
                         });

class InPlaceHmac : public CryptoLibTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InPlaceHmac, SameMacAsTheFlatInterfaceForShortBlockAndLongKeys) {
  std::mt19937 rng(0xBEEF);
  // The key lengths straddle the 64-byte digest block, covering short, exact and hashed-long keys.
  for (size_t keyLength : {1u, 16u, 63u, 64u, 65u, 200u}) {
    const Bytes key = randomBytes(rng, keyLength);
    CryptoHandle h = nullptr;
    ASSERT_EQ(CryptoOpen(&h, GetParam()), CRYPTO_SUCCESS);
    ASSERT_EQ(setU32(h, CRYPTO_CTRL_FUNCTION, CRYPTO_MAC), CRYPTO_SUCCESS);
    ASSERT_EQ(setBytes(h, CRYPTO_CTRL_KEY, key), CRYPTO_SUCCESS);
    // The pads come from a handle already set to MAC and keyed; nullptr means none could be taken.
    const auto pads = vexa::crypto::HmacPads::FromKeyedHandle(h);
    ASSERT_NE(pads, nullptr);
    for (int round = 0; round < 12; ++round) {
      const Bytes data = randomBytes(rng, 1 + rng() % 1600);
      const Bytes expected = hmacOf(GetParam(), key, data);
      ASSERT_EQ(pads->outputLength(), expected.size());
      // Four extra bytes filled with 0xEE act as a sentinel; the check below looks at the last
      // one.
      Bytes mac(pads->outputLength() + 4, 0xEE);
      ASSERT_TRUE(pads->Compute(data, mac));
      EXPECT_EQ(toHex(Bytes(mac.begin(), mac.begin() + expected.size())), toHex(expected))
          << GetParam() << " key " << keyLength << " data " << data.size();
      EXPECT_EQ(mac.back(), 0xEE) << "nothing beyond the MAC is written";
      // The pad states are only read: the next MAC starts from them again.
      Bytes again(pads->outputLength());
      ASSERT_TRUE(pads->Compute(data, again));
      EXPECT_EQ(toHex(again), toHex(expected));
    }
    // An output one byte shorter than the MAC must be refused; the key simply serves as input data
    // here.
    Bytes tooShort(pads->outputLength() - 1);
    EXPECT_FALSE(pads->Compute(key, tooShort));
    CryptoClose(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Digests, InPlaceHmac, ::testing::Values("md5", "sha1", "sha256"));

TEST_F(CryptoLibTest, HmacPadsOnlyFromDigestHandles) {
  CryptoHandle cipher = nullptr;
  ASSERT_EQ(CryptoOpen(&cipher, "aes"), CRYPTO_SUCCESS);
  // Only a MAC-capable digest handle yields pads: a cipher handle and a null handle both give
  // nullptr.
  EXPECT_EQ(vexa::crypto::HmacPads::FromKeyedHandle(cipher), nullptr);
  EXPECT_EQ(vexa::crypto::HmacPads::FromKeyedHandle(nullptr), nullptr);
  Bytes block(16);
  CryptoHandle digest = nullptr;
  ASSERT_EQ(CryptoOpen(&digest, "sha1"), CRYPTO_SUCCESS);
  // The in-place CBC entry point refuses a digest handle even with a valid-sized block and IV.
  EXPECT_EQ(vexa::crypto::CbcEncrypt(digest, Bytes(16), block), CRYPTO_INVALID_PARAMETER);
  CryptoClose(cipher);
  CryptoClose(digest);
}

}  // namespace
