// Known-answer vectors of the standard algorithms, through the library's own interface.
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

struct CipherVector {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 197 appendix C, NIST DES/TDES examples.
const CipherVector kCipherVectors[] = {
    {"aes", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    // "aes" keyed with 32 bytes is AES-256: the key length decides, not the name.
    {"aes", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"aes", "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
    {"des", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"des", "0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    {"des", "0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
    {"3des", "0123456789abcdef23456789abcdef01456789abcdef0123",
     "54686520717566636b2062726f776e20666f78206a756d70",
     "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
};

// Each vector runs through two separately opened ECB handles, one per direction, so no state from
// encryption can reach the decryption check; the 32-byte AES plaintext and 24-byte 3DES plaintext
// also check that a single call handles several blocks.
TEST(CryptoKnownAnswer, BlockCiphersInEcbBothWays) {
  // Init and Fini are paired in every test here, so each test starts with a freshly initialised
  // plugin and leaves none behind.
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  for (const auto& v : kCipherVectors) {
    // Four rows share the name "aes", so the key is added to tell their failures apart.
    SCOPED_TRACE(std::string(v.name) + " key " + v.key);
    CryptoHandle enc = openCipher(v.name, CRYPTO_MODE_ECB, CRYPTO_ENCRYPT, hex(v.key));
    CryptoHandle dec = openCipher(v.name, CRYPTO_MODE_ECB, CRYPTO_DECRYPT, hex(v.key));
    Out c = transform(enc, hex(v.plain));
    EXPECT_EQ(c.code, CRYPTO_SUCCESS);
    // The expected strings are lowercase, so the comparison relies on toHex producing the same
    // case.
    EXPECT_EQ(toHex(c.data), v.cipher);
    // Decrypting the expected ciphertext rather than c.data keeps the reverse check meaningful
    // even when encryption failed.
    Out p = transform(dec, hex(v.cipher));
    EXPECT_EQ(p.code, CRYPTO_SUCCESS);
    EXPECT_EQ(toHex(p.data), v.plain);
    // Handles are closed per vector, so every row opens new ECB handles with nothing carried over.
    CryptoClose(enc);
    CryptoClose(dec);
  }
  CryptoPluginFini();
}

// Two-block CBC known answer: one call must chain the second block from the first ciphertext
// block, starting from iv.
TEST(CryptoKnownAnswer, AesCbcSp80038a) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::string cipher = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
  CryptoHandle h = openCipher("aes", CRYPTO_MODE_CBC, CRYPTO_ENCRYPT, key, iv);
  EXPECT_EQ(toHex(transform(h, plain).data), cipher);
  CryptoClose(h);
  CryptoPluginFini();
}

// The message is plain text turned into bytes by text(), not hex(), so an empty string really
// hashes zero bytes.
struct DigestVector {
  const char* name;
  const char* message;
  const char* digest;
};

// Eighty ASCII digits, more than one 64-byte MD5 block, so the digest must carry its state across
// a block boundary.
const char* const kEightyDigits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// RFC 1321 test suite, FIPS 180-4 examples.
const DigestVector kDigestVectors[] = {
    {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"md5", kEightyDigits, "57edf4a22be3c955ac49da2e2107b67a"},
    {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(CryptoKnownAnswer, Digests) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  for (const auto& v : kDigestVectors) {
    SCOPED_TRACE(std::string(v.name) + " \"" + v.message + "\"");
    // digestOf yields raw bytes; toHex brings them to the lowercase text form stored in the table.
    EXPECT_EQ(toHex(digestOf(v.name, text(v.message))), v.digest);
  }
  CryptoPluginFini();
}

// key is kept as std::string because several keys are built at start-up by repeatHex, while
// message is plain text and mac is lowercase hex.
struct HmacVector {
  const char* name;
  std::string key;  // hex
  std::string message;
  const char* mac;
};

// Concatenates n copies of a two-character hex byte, e.g. repeatHex("aa", 3) gives "aaaaaa", three
// key bytes after hex(); n of zero or less gives an empty string.
std::string repeatHex(const char* byte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += byte;
  return s;
}

// Shared message for the rows whose keys are longer than the hash block: 80 bytes against the
// 64-byte MD5 and SHA-1 blocks, 131 against SHA-256's 64.
const char* const kLargeKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256): keys shorter than and longer than the block.
const HmacVector kHmacVectors[] = {
    {"md5", repeatHex("0b", 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"md5", "4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {"md5", repeatHex("aa", 80), kLargeKeyText, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"sha1", repeatHex("0b", 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"sha1", "4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"sha1", repeatHex("aa", 80), kLargeKeyText, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"sha256", repeatHex("0b", 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"sha256", "4a656665", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"sha256", repeatHex("aa", 131), kLargeKeyText,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
};

TEST(CryptoKnownAnswer, Hmac) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  for (const auto& v : kHmacVectors) {
    // A 131-byte key is 262 hex characters, so the trace shows only the first 16 characters, 8 key
    // bytes.
    SCOPED_TRACE(std::string(v.name) + " key " + v.key.substr(0, 16));
    EXPECT_EQ(toHex(hmacOf(v.name, hex(v.key), text(v.message))), v.mac);
  }
  CryptoPluginFini();
}

}  // namespace
