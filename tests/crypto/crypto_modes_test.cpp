// Mode behaviour the standards do not pin down: padding, carried state, counters, the
// cipher-built MAC and hash, RAZ, digest restarts and the key-length rules of 3DES.
#include <cstring>

#include "crypto/crypto_state.h"
#include "crypto/crypto_transform.h"
#include "crypto/sha256.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

// Fixture sharing one 16-byte AES key and one IV across the mode tests; ecb() gives the reference
// single-block encryption from which the tests rebuild each mode's expected output.
class CryptoModes : public CryptoLibTest {
 protected:
  const Bytes key_ = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv_ = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

  // Plain AES of one block with the test key.
  Bytes ecb(const Bytes& block) {
    // A new ECB handle per call, so no state from earlier blocks can affect the reference value.
    CryptoHandle h = openCipher("aes", CRYPTO_MODE_ECB, CRYPTO_ENCRYPT, key_);
    Bytes out = transform(h, block).data;
    CryptoClose(h);
    return out;
  }
};

// XORs b into a copy of a over the shorter of the two lengths; bytes of a past the end of b stay
// as they were.
Bytes xorBytes(Bytes a, const Bytes& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] ^= b[i];
  return a;
}

// Copies n bytes starting at from; from + n must not exceed b.size(), since nothing here checks
// it.
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST_F(CryptoModes, CbcPadsShortInputWithZeros) {
  std::mt19937 rng(1);
  const Bytes plain = randomBytes(rng, 20);
  CryptoHandle enc = openCipher("aes", CRYPTO_MODE_CBC, CRYPTO_ENCRYPT, key_, iv_);
  Out c = transform(enc, plain);
  ASSERT_EQ(c.code, CRYPTO_SUCCESS);
  // 20 bytes round up to two 16-byte blocks: 20 plus 12 zero bytes gives 32.
  ASSERT_EQ(c.data.size(), 32u);
  // Same as encrypting the 20 bytes followed by 12 zero bytes.
  Bytes padded = plain;
  padded.resize(32, 0);
  // The first call advanced the CBC chain held in the handle, so the IV is set back before the
  // padded copy is encrypted.
  ASSERT_EQ(setBytes(enc, CRYPTO_CTRL_IV, iv_), CRYPTO_SUCCESS);
  EXPECT_EQ(transform(enc, padded).data, c.data);
  CryptoHandle dec = openCipher("aes", CRYPTO_MODE_CBC, CRYPTO_DECRYPT, key_, iv_);
  EXPECT_EQ(transform(dec, c.data).data, padded);
  CryptoClose(enc);
  CryptoClose(dec);
}

TEST_F(CryptoModes, CarriedStateMakesSplitCallsOneMessage) {
  std::mt19937 rng(2);
  const Bytes plain = randomBytes(rng, 32);
  struct Row {
    uint32_t mode;
    size_t first;  // bytes in the first call
  };
  // CBC is split on a block boundary, while the stream modes are split mid-block at 5, 7 and 11
  // bytes, so the unused keystream or feedback must carry into the second call.
  const Row rows[] = {{CRYPTO_MODE_CBC, 16}, {CRYPTO_MODE_OFB, 5}, {CRYPTO_MODE_CFB, 7},
                      {CRYPTO_MODE_CTR, 5},  {CRYPTO_MODE_OLDCTR, 11}};
  for (const auto& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode));
    CryptoHandle whole = openCipher("aes", r.mode, CRYPTO_ENCRYPT, key_, iv_);
    CryptoHandle split = openCipher("aes", r.mode, CRYPTO_ENCRYPT, key_, iv_);
    const Bytes expected = transform(whole, plain).data;
    Bytes got = transform(split, slice(plain, 0, r.first)).data;
    const Bytes rest = transform(split, slice(plain, r.first, plain.size() - r.first)).data;
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(toHex(got), toHex(expected));
    CryptoClose(whole);
    CryptoClose(split);
  }
}

// CryptoCTRInc carries from the last byte toward the first and CryptoOLDCTRInc from the first
// toward the last: 000000ff becomes 00000100 and 010000ff respectively, and ffffffff wraps to zero
// in both.
TEST(CryptoCounters, IncrementDirections) {
  struct Row {
    const char* in;
    const char* bigEndian;
    const char* littleEndian;
  };
  const Row rows[] = {
      {"000000ff", "00000100", "010000ff"},
      {"ff0000ff", "ff000100", "000100ff"},
      {"ffffffff", "00000000", "00000000"},
      {"12345678", "12345679", "13345678"},
  };
  for (const auto& r : rows) {
    Bytes be = hex(r.in), le = hex(r.in);
    CryptoCTRInc(be.data(), 4);
    CryptoOLDCTRInc(le.data(), 4);
    EXPECT_EQ(toHex(be), r.bigEndian) << r.in;
    EXPECT_EQ(toHex(le), r.littleEndian) << r.in;
  }
}

TEST_F(CryptoModes, CtrAndOldCtrKeystreams) {
  const Bytes zeros(48, 0);
  // CTR: E(IV), E(IV+1), E(IV+2) with a big-endian counter; the counter wraps.
  Bytes counter = hex("000102030405060708090a0b0c0dffff");
  CryptoHandle ctr = openCipher("aes", CRYPTO_MODE_CTR, CRYPTO_ENCRYPT, key_, counter);
  Bytes expected;
  for (int i = 0; i < 3; ++i) {
    const Bytes k = ecb(counter);
    expected.insert(expected.end(), k.begin(), k.end());
    CryptoCTRInc(counter.data(), 16);
  }
  EXPECT_EQ(transform(ctr, zeros).data, expected);
  // After three blocks the handle's IV holds the counter for a fourth block, which the reference
  // loop has also advanced to.
  EXPECT_EQ(getIV(ctr, 16), counter);
  CryptoClose(ctr);

  // OLDCTR: the mode encrypts the IV set before it; then S(i+1) = E(S(i) + 1), little-endian.
  CryptoHandle old = openCipher("aes", CRYPTO_MODE_OLDCTR, CRYPTO_ENCRYPT, key_, iv_);
  // Reference stream: S0 = E(IV), and each output block first increments S and then encrypts it,
  // so the first keystream block is E(S0 + 1).
  Bytes s = ecb(iv_);
  expected.clear();
  for (int i = 0; i < 3; ++i) {
    CryptoOLDCTRInc(s.data(), 16);
    s = ecb(s);
    expected.insert(expected.end(), s.begin(), s.end());
  }
  // openCipher keys after the mode: re-run with the key in place before the mode.
  CryptoClose(old);
  // Key, IV and mode are set in that order, so the key is already in place when the mode takes its
  // IV.
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "aes"), CRYPTO_SUCCESS);
  ASSERT_EQ(setBytes(h, CRYPTO_CTRL_KEY, key_), CRYPTO_SUCCESS);
  ASSERT_EQ(setBytes(h, CRYPTO_CTRL_IV, iv_), CRYPTO_SUCCESS);
  ASSERT_EQ(setU32(h, CRYPTO_CTRL_MODE, CRYPTO_MODE_OLDCTR), CRYPTO_SUCCESS);
  EXPECT_EQ(transform(h, zeros).data, expected);
  CryptoClose(h);
}

// One MAC handle serves every row; each empty transform reads the MAC and clears the chain, so the
// next row starts from zeros.
TEST_F(CryptoModes, CipherMacPaddingAndChaining) {
  CryptoHandle mac = openCipher("aes", CRYPTO_MODE_CBC, CRYPTO_MAC, key_);
  uint32_t mode = 0;
  ASSERT_EQ(getU32(mac, CRYPTO_CTRL_MODE, mode), CRYPTO_SUCCESS);
  EXPECT_EQ(mode, CRYPTO_MODE_CBC);
  struct Row {
    size_t length;
    size_t chainedBlocks;
  };
  // 11 bytes: one padded block with the length trailer; 12: two blocks, only the first
  // chained; 16: the data block only.
  const Row rows[] = {{11, 1}, {12, 1}, {16, 1}, {40, 3}};
  std::mt19937 rng(3);
  for (const auto& r : rows) {
    SCOPED_TRACE("length " + std::to_string(r.length));
    const Bytes data = randomBytes(rng, r.length);
    const size_t m = r.length % 16;
    // Reference padding fills with 0xFF and adds a second padding block when the 4-byte trailer
    // does not fit after the data: length 12 gives m = 12, 12 + 4 is not below 16, so padded = 12
    // + 32 - 12 = 32.
    const size_t padded = (m + 4 < 16) ? r.length + (16 - m) : r.length + 32 - m;
    Bytes buffer(padded, 0xFF);
    std::copy(data.begin(), data.end(), buffer.begin());
    // The trailer is the input length as four bytes, lowest first, in the last four bytes of the
    // buffer.
    for (int i = 0; i < 4; ++i) buffer[padded - 4 + i] = static_cast<unsigned char>(r.length >> (8 * i));
    Bytes chain(16, 0);
    // Only the first chainedBlocks blocks of the buffer feed the expected value: for 40 bytes
    // (padded to 48) all three, for 11, 12 and 16 bytes just the first.
    for (size_t b = 0; b < r.chainedBlocks; ++b) chain = ecb(xorBytes(slice(buffer, 16 * b, 16), chain));

    // Feeding data returns no bytes; the MAC appears only on the following empty call.
    Out none = transform(mac, data);
    EXPECT_EQ(none.code, CRYPTO_SUCCESS);
    EXPECT_TRUE(none.data.empty());
    Out got = transform(mac, {});
    EXPECT_EQ(got.data, chain);
    EXPECT_EQ(getIV(mac, 16), Bytes(16, 0));  // reading the MAC clears it
  }
  CryptoClose(mac);
}

TEST_F(CryptoModes, CipherHashPadsToKeyLengthChunks) {
  struct Row {
    size_t length;
    size_t padded;
  };
  // Same 0xFF fill and length trailer as the MAC: 0 bytes pads to a single block that holds only
  // the trailer, while 16 bytes needs a second block.
  const Row rows[] = {{11, 16}, {12, 32}, {16, 32}, {0, 16}};
  std::mt19937 rng(4);
  for (const auto& r : rows) {
    SCOPED_TRACE("length " + std::to_string(r.length));
    const Bytes data = randomBytes(rng, r.length);
    Bytes buffer(r.padded, 0xFF);
    std::copy(data.begin(), data.end(), buffer.begin());
    for (int i = 0; i < 4; ++i) buffer[r.padded - 4 + i] = static_cast<unsigned char>(r.length >> (8 * i));
    // H = IV; for each 16-byte chunk: H ^= E_chunk(H).
    Bytes h = iv_;
    // Each 16-byte chunk of the padded input serves as an AES key that encrypts the running value,
    // and the result is folded back into it by XOR.
    for (size_t off = 0; off < r.padded; off += 16) {
      CryptoHandle e = openCipher("aes", CRYPTO_MODE_ECB, CRYPTO_ENCRYPT, slice(buffer, off, 16));
      h = xorBytes(h, transform(e, h).data);
      CryptoClose(e);
    }
    // key_ does not enter the reference computation; only iv_ and the chunk keys do.
    CryptoHandle hash = openCipher("aes", CRYPTO_MODE_CBC, CRYPTO_HASH, key_, iv_);
    Out got = transform(hash, data);
    EXPECT_EQ(got.code, CRYPTO_SUCCESS);
    EXPECT_EQ(got.data, h);
    EXPECT_EQ(getIV(hash, 16), iv_);  // the IV itself is left alone
    CryptoClose(hash);
  }
}

TEST_F(CryptoModes, RazNeedsAKeystoreAndIsItsOwnInverse) {
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "aes"), CRYPTO_SUCCESS);
  // Without a keystore, selecting RAZ is refused and the mode stays at ECB.
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_MODE, CRYPTO_MODE_RAZ), CRYPTO_CONTROL_SET_FAILED);
  EXPECT_EQ(h->context.mode, CRYPTO_MODE_ECB);
  CryptoClose(h);

  std::mt19937 rng(5);
  // keystore is handed to CryptoControl by address and stays in scope until both handles are
  // closed.
  Bytes keystore = randomBytes(rng, 256);
  const Bytes seed = randomBytes(rng, 16);
  const Bytes plain = randomBytes(rng, 45);
  // Both handles are configured in the same order, with keystore, size and seed before the mode,
  // so RAZ can be selected and both start from identical state.
  auto open = [&] {
    CryptoHandle r = nullptr;
    EXPECT_EQ(CryptoOpen(&r, "aes"), CRYPTO_SUCCESS);
    EXPECT_EQ(setBytes(r, CRYPTO_CTRL_KEY, key_), CRYPTO_SUCCESS);
    EXPECT_EQ(CryptoControl(r, CRYPTO_SET, CRYPTO_CTRL_KEYSTORE, keystore.data(), nullptr), CRYPTO_SUCCESS);
    EXPECT_EQ(setU32(r, CRYPTO_CTRL_KEYSTORE_SIZE, 256), CRYPTO_SUCCESS);
    EXPECT_EQ(setBytes(r, CRYPTO_CTRL_LFSR_SEED, seed), CRYPTO_SUCCESS);
    EXPECT_EQ(setU32(r, CRYPTO_CTRL_MODE, CRYPTO_MODE_RAZ), CRYPTO_SUCCESS);
    return r;
  };
  CryptoHandle enc = open();
  CryptoHandle dec = open();
  EXPECT_EQ(getIV(enc, 16), getIV(dec, 16));  // the mode drew its IV from the keystore
  Out c = transform(enc, plain);
  ASSERT_EQ(c.code, CRYPTO_SUCCESS);
  EXPECT_NE(c.data, plain);
  // Decryption in two pieces exercises the carried residue.
  Bytes p = transform(dec, slice(c.data, 0, 20)).data;
  const Bytes rest = transform(dec, slice(c.data, 20, 25)).data;
  p.insert(p.end(), rest.begin(), rest.end());
  EXPECT_EQ(p, plain);
  CryptoClose(enc);
  CryptoClose(dec);
}

TEST_F(CryptoModes, DigestRestartsAfterEachResult) {
  // Two input calls and then an empty call give the digest of the joined message; the next empty
  // call gives the digest of nothing, so each result restarts the state.
  for (const char* name : {"md5", "sha1", "sha256"}) {
    SCOPED_TRACE(name);
    CryptoHandle h = nullptr;
    ASSERT_EQ(CryptoOpen(&h, name), CRYPTO_SUCCESS);
    EXPECT_EQ(transform(h, text("a")).code, CRYPTO_SUCCESS);
    EXPECT_EQ(transform(h, text("bc")).code, CRYPTO_SUCCESS);
    EXPECT_EQ(transform(h, {}).data, digestOf(name, text("abc")));
    EXPECT_EQ(transform(h, {}).data, digestOf(name, {}));
    CryptoClose(h);
  }
}

TEST_F(CryptoModes, HmacWithoutKeyUsesTheEmptyKey) {
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "md5"), CRYPTO_SUCCESS);
  // Switches the md5 handle to HMAC without ever setting a key.
  ASSERT_EQ(setU32(h, CRYPTO_CTRL_FUNCTION, CRYPTO_MAC), CRYPTO_SUCCESS);
  EXPECT_EQ(transform(h, text("abc")).code, CRYPTO_SUCCESS);
  // RFC 2104 with an all-zero key block equals a key of one zero byte.
  EXPECT_EQ(transform(h, {}).data, hmacOf("md5", Bytes(1, 0), text("abc")));
  CryptoClose(h);
}

TEST_F(CryptoModes, TripleDesKeyLengths) {
  std::mt19937 rng(6);
  const Bytes k = randomBytes(rng, 24);
  const Bytes block = randomBytes(rng, 8);
  // Encrypts the shared 8-byte block under a new ECB handle for the given name and key.
  auto encrypt = [&](const char* name, const Bytes& key) {
    CryptoHandle h = openCipher(name, CRYPTO_MODE_ECB, CRYPTO_ENCRYPT, key);
    Bytes out = transform(h, block).data;
    CryptoClose(h);
    return out;
  };
  // 8 bytes: single DES. 16 bytes: K3 = K1.
  EXPECT_EQ(encrypt("3des", slice(k, 0, 8)), encrypt("des", slice(k, 0, 8)));
  Bytes twoKey = slice(k, 0, 16);
  Bytes expanded = twoKey;
  expanded.insert(expanded.end(), k.begin(), k.begin() + 8);
  // Appending the first 8 bytes to the 16-byte key writes K3 = K1 out as a 24-byte key, which has
  // to give the same block.
  EXPECT_EQ(encrypt("3des", twoKey), encrypt("3des", expanded));

  // Lengths whose sub-keys would run past the key are refused and leave the old key.
  CryptoHandle h = openCipher("3des", CRYPTO_MODE_ECB, CRYPTO_ENCRYPT, k);
  const Bytes before = transform(h, block).data;
  // None of these lengths is 8, 16 or 24, and none can hold 8-byte sub-keys at 0, 7 and 14, which
  // needs 22 bytes; 14 and 21 are multiples of 7 but still too short.
  for (size_t bad : {1, 7, 9, 14, 15, 17, 21, 23}) {
    EXPECT_EQ(setBytes(h, CRYPTO_CTRL_KEY, Bytes(k.begin(), k.begin() + static_cast<long>(bad))),
              CRYPTO_BAD_KEY_LENGTH)
        << bad;
  }
  // The refused keys did not replace the 24-byte key, so the block encrypts exactly as before.
  EXPECT_EQ(transform(h, block).data, before);
  // A 28-byte key (multiple of 7) takes its sub-keys at offsets 0, 7 and 14.
  Bytes longKey = randomBytes(rng, 28);
  Bytes picked = slice(longKey, 0, 8);
  // The sub-keys overlap by one byte because each is 8 bytes long but they start 7 apart.
  Bytes k2 = slice(longKey, 7, 8), k3 = slice(longKey, 14, 8);
  picked.insert(picked.end(), k2.begin(), k2.end());
  picked.insert(picked.end(), k3.begin(), k3.end());
  EXPECT_EQ(encrypt("3des", longKey), encrypt("3des", picked));
  CryptoClose(h);
}

TEST_F(CryptoModes, Sha256ChainingStateRoundTrip) {
  CryptoHandle a = nullptr, b = nullptr;
  ASSERT_EQ(CryptoOpen(&a, "sha256"), CRYPTO_SUCCESS);
  ASSERT_EQ(CryptoOpen(&b, "sha256"), CRYPTO_SUCCESS);
  std::mt19937 rng(7);
  const Bytes first = randomBytes(rng, 128), second = randomBytes(rng, 77);
  EXPECT_EQ(transform(a, first).code, CRYPTO_SUCCESS);
  unsigned char state[32];
  // 128 bytes are two whole 64-byte blocks, so nothing is left buffered, and the 32-byte chaining
  // value plus the count describe all input so far.
  EXPECT_EQ(sha256_state(&a->context, state), 128u);
  // b resumes from a's chaining state and finishes the same message.
  sha256_set(&b->context, state, 128);
  EXPECT_EQ(transform(b, second).code, CRYPTO_SUCCESS);
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  EXPECT_EQ(transform(b, {}).data, digestOf("sha256", whole));
  CryptoClose(a);
  CryptoClose(b);
}

}  // namespace
