// An algorithm refused by the crypto library's check at start cannot key an
// association, in either direction; associations on the other algorithms key
// as before.
#include <gtest/gtest.h>

#include "crypto/crypto_api.h"
#include "crypto/self_test.h"
#include "tunnel_oracle.h"

using namespace tunnel_test;

namespace {

class RefusedAlgorithm : public ::testing::Test {
 protected:
  void TearDown() override {
    CryptoSelfTestForceFailure(nullptr);
    CryptoPluginFini();
  }
};

TEST_F(RefusedAlgorithm, AssociationsNamingItAreNotKeyed) {
  struct Case {
    const char* refused;
    const char* cipher;
    const char* digest;
    bool keyed;
  } cases[] = {
      {"aes", "aes", "sha1", false},
      {"aes", nullptr, "sha1", true},  // no cipher: the refused one is not named
      {"aes", "aes256", "sha256", true},
      {"sha1", "aes", "sha1", false},
      {"sha1", "lumo2fast", "md5", true},
  };
  const Bytes key(32, 0x42);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.refused) + ": " + (c.cipher ? c.cipher : "-") + "/" + c.digest);
    CryptoSelfTestForceFailure(c.refused);
    ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
    S_BSAD out, in;
    EXPECT_EQ(InitESAD(&out, c.cipher, key.data(), c.digest, key.data(), 2) == CRYPTO_SUCCESS, c.keyed);
    EXPECT_EQ(InitDSAD(&in, c.cipher, key.data(), c.digest, key.data(), 2) == CRYPTO_SUCCESS, c.keyed);
    CloseSAD(&out);
    CloseSAD(&in);
  }
}

}  // namespace
