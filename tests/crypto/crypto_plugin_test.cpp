// Plug-in list file, signature check, loading through "create_instance" and unloading.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "crypto/crypto_registry.h"
#include "crypto/crypto_state.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

const char* const kPluginPath = CRYPTO_TEST_PLUGIN_PATH;

class CryptoPlugin : public CryptoLibTest {
 protected:
  void SetUp() override {
    CryptoLibTest::SetUp();
    char dir[] = "/tmp/crypto_plugin_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    conf_ = dir_ + "/crlib.conf";
    // The list names the plug-in by absolute path, so the signature prefix is empty.
    CryptoSetPluginPaths(conf_.c_str(), "");
  }

  void TearDown() override {
    CryptoPluginFini();
    CryptoSetPluginPaths(nullptr, nullptr);
    std::remove(conf_.c_str());
    rmdir(dir_.c_str());
  }

  void writeConf(const std::string& body) {
    std::ofstream(conf_) << body;
  }

  static std::string pluginSignature() {
    std::ifstream in(kPluginPath, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char mac[16];
    CryptoAuthenticGetHMAC(bytes.data(), bytes.size(), mac);
    return toHex(Bytes(mac, mac + 16));
  }

  std::string dir_;
  std::string conf_;
};

TEST_F(CryptoPlugin, ListFileLookups) {
  const std::string sign = pluginSignature();
  // The signature line comes first: it must not be taken for the file name.
  writeConf("xorrot_sign = " + sign + "\n\nxorrot_blci = " + kPluginPath + "\nsha9_di = libsha9.so\n");
  std::string file;
  EXPECT_EQ(CryptoGetAlgFileLinuxApp("xorrot", file), 1u);
  EXPECT_EQ(file, kPluginPath);
  EXPECT_EQ(CryptoAlgRegistered("xorrot"), 1u);
  EXPECT_EQ(CryptoAlgRegistered("sha9"), 1u);
  EXPECT_EQ(CryptoAlgRegistered("xor"), 0u);
  EXPECT_EQ(CryptoAlgAuthenticated("xorrot"), 1u);
  EXPECT_EQ(CryptoAlgAuthenticated("sha9"), 0u);  // no signature line

  char* list = nullptr;
  ASSERT_EQ(CryptoGetAlgListLinuxApp(&list), 1u);
  EXPECT_STREQ(list, "xorrot_blci sha9_di ");
  std::free(list);

  // A signature that differs in one digit, or is cut short, authenticates nothing.
  std::string wrong = sign;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  writeConf("xorrot_blci = " + std::string(kPluginPath) + "\nxorrot_sign = " + wrong + "\n");
  EXPECT_EQ(CryptoAlgAuthenticated("xorrot"), 0u);
  writeConf("xorrot_blci = " + std::string(kPluginPath) + "\nxorrot_sign = " + sign.substr(0, 20) + "\n");
  EXPECT_EQ(CryptoAlgAuthenticated("xorrot"), 0u);
  writeConf("xorrot_blci = /nonexistent/lib.so\nxorrot_sign = " + sign + "\n");
  EXPECT_EQ(CryptoAlgAuthenticated("xorrot"), 0u);

  CryptoSetPluginPaths((dir_ + "/missing.conf").c_str(), "");
  EXPECT_EQ(CryptoAlgRegistered("xorrot"), 0u);
  EXPECT_EQ(CryptoGetAlgListLinuxApp(&list), 0u);
}

TEST(CryptoPluginText, NameSuffixesAndHex) {
  struct Row {
    const char* key;
    const char* name;
    uint32_t found;
  };
  const Row rows[] = {{"aes_blci", "aes", 1}, {"md5_di", "md5", 1},     {"lzo_comp", "lzo", 1},
                      {"rsa_pubkey", "rsa", 1}, {"rng_ran", "rng", 1},  {"rc4_stci", "rc4", 1},
                      {"aes_sign", "aes", 1},   {"plain", "plain", 0}, {"a_di_blci", "a_di", 1}};
  for (const auto& r : rows) {
    std::string name;
    EXPECT_EQ(GetNameofAlg(r.key, name), r.found) << r.key;
    EXPECT_EQ(name, r.name) << r.key;
  }
  unsigned char out[4] = {};
  size_t written = 0;
  EXPECT_TRUE(HexToBinary("0aFf10", out, sizeof(out), &written));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(out[0], 0x0a);
  EXPECT_EQ(out[1], 0xff);
  EXPECT_EQ(out[2], 0x10);
  EXPECT_TRUE(HexToBinary("00112233445566", out, sizeof(out), &written));  // bounded by the output
  EXPECT_EQ(written, 4u);
  EXPECT_FALSE(HexToBinary("zz", out, sizeof(out), &written));
}

TEST_F(CryptoPlugin, LoadUseAndUnloadWithTheLastHandle) {
  writeConf("xorrot_blci = " + std::string(kPluginPath) + "\n");
  EXPECT_EQ(CryptoAlgLoad("nothere"), 0u);
  ASSERT_EQ(CryptoAlgLoad("xorrot"), 1u);
  EXPECT_EQ(CryptoAlgLoad("xorrot"), 1u);  // a second load registers nothing twice
  EXPECT_EQ(CryptoAlgLoaded("xorrot"), 1u);

  uint32_t id = 0;
  char name[CRYPTO_ALG_NAME_SIZE];
  EXPECT_EQ(CryptoGetAlgID("xorrot", &id), 1u);
  EXPECT_EQ(id, 0x1F01u);
  EXPECT_EQ(CryptoGetAlgName(0x1F01, name), 0u);  // only built-in ids are named
  char list[CRYPTO_ALG_LIST_SIZE];
  ASSERT_EQ(CryptoAlgorithms(CRYPTO_ALGS_BUILTIN, CRYPTO_BLOCK_CIPHER, list), CRYPTO_SUCCESS);
  EXPECT_EQ(std::string(list).find("xorrot"), std::string::npos);

  const Bytes key = hex("0102030405060708");
  const Bytes plain = hex("00112233445566778899aabbccddeeff");
  CryptoHandle enc = openCipher("xorrot", CRYPTO_MODE_CBC, CRYPTO_ENCRYPT, key, Bytes(8, 0x33));
  CryptoHandle dec = openCipher("xorrot", CRYPTO_MODE_CBC, CRYPTO_DECRYPT, key, Bytes(8, 0x33));
  const Out c = transform(enc, plain);
  ASSERT_EQ(c.code, CRYPTO_SUCCESS);
  EXPECT_NE(c.data, plain);
  EXPECT_EQ(transform(dec, c.data).data, plain);

  EXPECT_EQ(CryptoClose(enc), CRYPTO_SUCCESS);
  EXPECT_EQ(CryptoAlgLoaded("xorrot"), 1u);  // one handle still uses it
  EXPECT_EQ(CryptoClose(dec), CRYPTO_SUCCESS);
  EXPECT_EQ(CryptoAlgLoaded("xorrot"), 0u);
  EXPECT_EQ(CryptoGetAlgID("xorrot", &id), 0u);
  CryptoHandle again = nullptr;
  EXPECT_EQ(CryptoOpen(&again, "xorrot"), CRYPTO_ALG_NOT_IN_LIBRARY);

  // Loaded again and left without handles: finalising the library releases it.
  ASSERT_EQ(CryptoAlgLoad("xorrot"), 1u);
}

TEST_F(CryptoPlugin, ANameIsRegisteredOnce) {
  // "aes" is built in: the list entry for it loads nothing.
  writeConf("aes_blci = " + std::string(kPluginPath) + "\nother_blci = " + kPluginPath + "\nxorrot_blci = " +
            kPluginPath + "\n");
  EXPECT_EQ(CryptoAlgLoad("aes"), 1u);
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "aes"), CRYPTO_SUCCESS);
  EXPECT_EQ(h->algorithm->libraryHandle, nullptr);
  CryptoClose(h);
  // A second file handing back a descriptor whose name is taken is refused, and the
  // list stays a list (walks end).
  ASSERT_EQ(CryptoAlgLoad("xorrot"), 1u);
  EXPECT_EQ(CryptoAlgLoad("other"), 0u);
  char list[CRYPTO_ALG_LIST_SIZE];
  ASSERT_EQ(CryptoAlgorithms(CRYPTO_ALGS_BUILTIN, CRYPTO_DIGEST, list), CRYPTO_SUCCESS);
  EXPECT_STREQ(list, "sha256,sha1,md5");
  ASSERT_EQ(CryptoOpen(&h, "xorrot"), CRYPTO_SUCCESS);
  EXPECT_EQ(CryptoClose(h), CRYPTO_SUCCESS);
  EXPECT_EQ(CryptoAlgLoaded("xorrot"), 0u);
}

}  // namespace
