// Key material does not outlive its holder, and secret comparisons do not stop
// at the first difference.
#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/aes.h"
#include "crypto/constant_time.h"
#include "crypto/des.h"
#include "crypto/lumo/lumo128.h"
#include "crypto/lumo/lumo2.h"
#include "crypto/md5.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

template <size_t N>
bool allZero(const unsigned char (&bytes)[N]) {
  return std::all_of(bytes, bytes + N, [](unsigned char b) { return b == 0; });
}

TEST(SecureWipe, ClearsExactlyTheGivenRange) {
  unsigned char buffer[32];
  std::memset(buffer, 0xA5, sizeof(buffer));
  SecureWipe(buffer + 4, 16);
  for (size_t i = 0; i < sizeof(buffer); ++i)
    EXPECT_EQ(buffer[i], (i >= 4 && i < 20) ? 0 : 0xA5) << i;
  SecureWipe(nullptr, 8);  // nothing to do, no fault
  SecureWipe(buffer, 0);
  EXPECT_EQ(buffer[0], 0xA5);
}

TEST(SecureWipe, LocalIsClearedWhenItsScopeEnds) {
  unsigned char key[24];
  std::memset(key, 0x5C, sizeof(key));
  {
    WipeOnExit wipe(key);
    EXPECT_EQ(key[23], 0x5C);  // untouched while in use
  }
  EXPECT_TRUE(allZero(key));
}

// Each schedule or digest state is built in storage the test owns, keyed (or fed),
// then destroyed: the storage it leaves behind holds no byte of it.
template <typename T, typename Fill>
void expectWipedOnDestruction(const char* name, Fill fill) {
  SCOPED_TRACE(name);
  alignas(T) unsigned char storage[sizeof(T)];
  std::memset(storage, 0, sizeof(storage));
  T* object = new (storage) T{};
  fill(*object);
  ASSERT_FALSE(allZero(storage)) << "the fill left nothing to wipe";
  object->~T();
  EXPECT_TRUE(allZero(storage));
}

TEST(SecureWipe, KeySchedulesAndDigestStatesWipeThemselves) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes message = text("key block of an HMAC");
  expectWipedOnDestruction<AesSchedule>("aes", [&](AesSchedule& s) { rijndael_setup(s, key.data(), 32); });
  expectWipedOnDestruction<DesSchedule>("des", [&](DesSchedule& s) { des_begin(s, key.data()); });
  expectWipedOnDestruction<TripleDesSchedule>("3des", [&](TripleDesSchedule& s) {
    des_begin(s.k1, key.data());
    des_begin(s.k2, key.data() + 8);
    des_begin(s.k3, key.data() + 16);
  });
  expectWipedOnDestruction<Lumo128Schedule>("lumo", [&](Lumo128Schedule& s) { lumo128set_key(key.data(), s); });
  expectWipedOnDestruction<lumo::Lumo2Schedule>("lumo2",
                                                [&](lumo::Lumo2Schedule& s) { lumo::Lumo2BuildKey(key.data(), s); });
  expectWipedOnDestruction<Md5Context>("md5", [&](Md5Context& s) {
    sign_md5_init(&s);
    sign_md5_update(&s, message.data(), static_cast<uint32_t>(message.size()));
  });
  // Digest states through their entry points, as an HMAC handle holds them.
  CryptoContext ctx{};
  expectWipedOnDestruction<Sha1Context>("sha1", [&](Sha1Context& s) {
    ctx.digestState = &s;
    sha1_begin(&ctx);
    sha1_hash(&ctx, message.data(), static_cast<uint32_t>(message.size()));
  });
  expectWipedOnDestruction<Sha256Context>("sha256", [&](Sha256Context& s) {
    ctx.digestState = &s;
    sha256_begin(&ctx);
    sha256_hash(&ctx, message.data(), static_cast<uint32_t>(message.size()));
  });
}

// Wiping must not change what the algorithms compute: a handle keyed again after
// its old schedule was wiped still gives the standard answer.
TEST_F(CryptoLibTest, RekeyingAfterAWipedScheduleKeepsTheKnownAnswer) {
  CryptoHandle h = openCipher("aes", CRYPTO_MODE_ECB, CRYPTO_ENCRYPT, hex("2b7e151628aed2a6abf7158809cf4f3c"));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(setBytes(h, CRYPTO_CTRL_KEY, hex("000102030405060708090a0b0c0d0e0f")), CRYPTO_SUCCESS);
  EXPECT_EQ(toHex(transform(h, hex("00112233445566778899aabbccddeeff")).data), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(CryptoClose(h), CRYPTO_SUCCESS);
}

TEST(ConstantTimeEqual, ComparesTheWholeLength) {
  const unsigned char a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    size_t flip;  // index of the byte changed in b; 16 = none
    size_t length;
    bool equal;
  } cases[] = {
      {16, 16, true}, {0, 16, false}, {7, 16, false}, {15, 16, false},
      {15, 15, true},  // the difference lies outside the compared range
      {0, 0, true},
  };
  for (const Case& c : cases) {
    unsigned char b[16];
    std::memcpy(b, a, sizeof(b));
    if (c.flip < 16) b[c.flip] ^= 0x80;
    EXPECT_EQ(ConstantTimeEqual(a, b, c.length), c.equal) << c.flip << " " << c.length;
  }
}

}  // namespace
