// The known-answer check at start: every built-in algorithm passes on the
// processor path and on the portable path, and one that fails can no longer be
// opened while the others still can.
#include <algorithm>

#include "crypto/aes.h"
#include "crypto/self_test.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

const char* const kBuiltIn[] = {"des", "3des", "aes", "aes256", "lumo", "lumo2", "lumo2fast", "md5", "sha1", "sha256"};

bool opens(const char* name) {
  CryptoHandle h = nullptr;
  const uint32_t rc = CryptoOpen(&h, name);
  if (h != nullptr) CryptoClose(h);
  return rc == CRYPTO_SUCCESS;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + " ";
  return s;
}

class CryptoSelfTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CryptoSelfTestForceFailure(nullptr);
    aes_force_portable(false);
    sha1_force_portable(false);
    sha256_force_portable(false);
    CryptoPluginFini();
  }
};

TEST_F(CryptoSelfTest, EveryAlgorithmPassesOnBothPaths) {
  for (const bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "processor instructions where present");
    aes_force_portable(portable);
    sha1_force_portable(portable);
    sha256_force_portable(portable);
    ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
    EXPECT_EQ(joined(CryptoSelfTestFailures()), "");
    for (const char* name : kBuiltIn) EXPECT_TRUE(opens(name)) << name;
  }
}

// A failed check refuses the algorithm (and only it) until a start where it passes.
TEST_F(CryptoSelfTest, AFailedAlgorithmCannotBeOpened) {
  for (const char* failing : {"aes", "lumo2fast", "sha1"}) {
    SCOPED_TRACE(failing);
    CryptoSelfTestForceFailure(failing);
    ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
    EXPECT_EQ(joined(CryptoSelfTestFailures()), std::string(failing) + " ");
    CryptoHandle h = nullptr;
    EXPECT_EQ(CryptoOpen(&h, failing), CRYPTO_ALG_NOT_IN_LIBRARY);
    EXPECT_EQ(h, nullptr);
    for (const char* name : kBuiltIn) {
      if (std::string(name) == failing) continue;
      EXPECT_TRUE(opens(name)) << name;
    }
    // Still known by name and id, so callers can say which policy they refuse.
    uint32_t id = 0;
    EXPECT_EQ(CryptoGetAlgID(failing, &id), 1u);

    CryptoSelfTestForceFailure(nullptr);
    ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
    EXPECT_TRUE(CryptoSelfTestFailures().empty());
    EXPECT_TRUE(opens(failing));
  }
}

}  // namespace
