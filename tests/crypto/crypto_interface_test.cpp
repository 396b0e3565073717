// Library life cycle, catalogue, handles, control codes and bad input.
#include <atomic>
#include <cstring>
#include <thread>

#include "crypto/crypto_state.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

TEST(CryptoLifecycle, UninitialisedLibraryRefusesWork) {
  // Fini is called first to bring the library down whatever earlier tests left, so the second Fini
  // reports not-initialised.
  CryptoPluginFini();
  CryptoHandle h = nullptr;
  char list[64];
  EXPECT_EQ(CryptoOpen(&h, "aes"), CRYPTO_NOT_INITIALIZED);
  EXPECT_EQ(CryptoAlgorithms(CRYPTO_ALGS_BUILTIN, CRYPTO_DIGEST, list), CRYPTO_NOT_INITIALIZED);
  EXPECT_EQ(CryptoPluginFini(), CRYPTO_NOT_INITIALIZED);
  // The version query answers even without init.
  EXPECT_EQ(GetCryptoLibVersion(), 402u);
}

// Init while the library is already up tears it down and builds it again, handles included.
TEST(CryptoLifecycle, FiniClosesOpenHandlesAndInitStartsAfresh) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  CryptoHandle a = nullptr, b = nullptr;
  ASSERT_EQ(CryptoOpen(&a, "aes"), CRYPTO_SUCCESS);
  ASSERT_EQ(CryptoOpen(&b, "sha1"), CRYPTO_SUCCESS);
  EXPECT_EQ(pheader_state_list, b);  // most recent first
  // A second init tears the first library down, open handles included (ASan sees any leak).
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  // The second init has emptied the handle list, so a and b are already gone and are not closed
  // again here.
  EXPECT_EQ(pheader_state_list, nullptr);
  ASSERT_NE(pCryptoPluginInfo, nullptr);
  EXPECT_EQ(pCryptoPluginInfo->kind, 4u);
  EXPECT_STREQ(pCryptoPluginInfo->name, "CryptoLibrary");
  ASSERT_EQ(CryptoOpen(&a, "aes"), CRYPTO_SUCCESS);
  EXPECT_EQ(CryptoPluginFini(), CRYPTO_SUCCESS);
  // Fini clears the plugin info pointer as well as the handles.
  EXPECT_EQ(pCryptoPluginInfo, nullptr);
}

class CryptoCatalogue : public CryptoLibTest {};

TEST_F(CryptoCatalogue, ListsInReverseRegistrationOrder) {
  char list[CRYPTO_ALG_LIST_SIZE];
  ASSERT_EQ(CryptoAlgorithms(CRYPTO_ALGS_BUILTIN, CRYPTO_DIGEST, list), CRYPTO_SUCCESS);
  EXPECT_STREQ(list, "sha256,sha1,md5");
  ASSERT_EQ(CryptoAlgorithms(CRYPTO_ALGS_BUILTIN, CRYPTO_BLOCK_CIPHER, list), CRYPTO_SUCCESS);
  CryptoHandle h = nullptr;
  // The expected list depends on whether the in-house ciphers are in this build, and opening
  // lumo2fast tells which.
  if (CryptoOpen(&h, "lumo2fast") == CRYPTO_SUCCESS) {
    CryptoClose(h);
    EXPECT_STREQ(list, "lumo2fast,lumo2,aes256,aes,lumo,des,3des");
  } else {
    EXPECT_STREQ(list, "aes256,aes,des,3des");  // in-house ciphers not in this build
  }
  ASSERT_EQ(CryptoAlgorithms(CRYPTO_ALGS_BUILTIN, CRYPTO_STREAM_CIPHER, list), CRYPTO_SUCCESS);
  EXPECT_STREQ(list, "");
  // Nothing is loaded beyond the builtins, so the list of loaded algorithms is empty.
  ASSERT_EQ(CryptoAlgorithms(CRYPTO_ALGS_LOADED, CRYPTO_BLOCK_CIPHER, list), CRYPTO_SUCCESS);
  EXPECT_STREQ(list, "");
  // A short buffer is cut, never overrun.
  char small[6];
  std::memset(small, 'x', sizeof(small));
  // The buffer is 6 bytes long, so the list is cut to 5 characters plus the terminator and sha256
  // comes out as sha25.
  ASSERT_EQ(CryptoAlgorithms(CRYPTO_ALGS_BUILTIN, CRYPTO_DIGEST, small, sizeof(small)), CRYPTO_SUCCESS);
  EXPECT_STREQ(small, "sha25");
}

TEST_F(CryptoCatalogue, NamesIdsAndLengths) {
  struct Row {
    const char* name;
    uint32_t id, category, block, key, output;
  };
  const Row rows[] = {
      {"3des", 4099, 1, 8, 24, 8},    {"des", 4098, 1, 8, 8, 8},        {"aes", 4100, 1, 16, 16, 16},
      {"aes256", 4102, 1, 16, 32, 16}, {"md5", 20484, 5, 64, 16, 16},   {"sha1", 20485, 5, 64, 16, 20},
      {"sha256", 20493, 5, 64, 32, 32}, {"lumo", 4360, 1, 16, 16, 16}, {"lumo2", 4357, 1, 16, 32, 16},
      {"lumo2fast", 4377, 1, 16, 32, 16},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CryptoHandle h = nullptr;
    // Only names starting with lumo may fail to open; a failure for any other row is an error.
    if (CryptoOpen(&h, r.name) != CRYPTO_SUCCESS) {
      EXPECT_EQ(std::strncmp(r.name, "lumo", 4), 0) << "only in-house ciphers may be absent";
      continue;
    }
    uint32_t id = 0;
    // CryptoGetAlgID and CryptoGetAlgName return 1 for found and 0 for not found, not CRYPTO_
    // status codes.
    EXPECT_EQ(CryptoGetAlgID(r.name, &id), 1u);
    EXPECT_EQ(id, r.id);
    char name[CRYPTO_ALG_NAME_SIZE];
    EXPECT_EQ(CryptoGetAlgName(r.id, name), 1u);
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(h->algorithm->category, r.category);
    uint32_t value = 0;
    EXPECT_EQ(getU32(h, CRYPTO_CTRL_BLOCK_LENGTH, value), CRYPTO_SUCCESS);
    EXPECT_EQ(value, r.block);
    EXPECT_EQ(getU32(h, CRYPTO_CTRL_KEY_LENGTH, value), CRYPTO_SUCCESS);
    EXPECT_EQ(value, r.key);
    EXPECT_EQ(getU32(h, CRYPTO_CTRL_OUTPUT_LENGTH, value), CRYPTO_SUCCESS);
    EXPECT_EQ(value, r.output);
    EXPECT_EQ(CryptoClose(h), CRYPTO_SUCCESS);
  }
  uint32_t id = 0;
  char name[CRYPTO_ALG_NAME_SIZE];
  EXPECT_EQ(CryptoGetAlgID("AES", &id), 0u);  // names match exactly
  EXPECT_EQ(CryptoGetAlgID(nullptr, &id), 0u);
  EXPECT_EQ(CryptoGetAlgName(0x4242, name), 0u);
}

TEST(CryptoErrors, InterpretErrorTexts) {
  struct Row {
    uint32_t code;
    const char* text;
  };
  // Codes without a message, such as 8, 39 and 0xFFFFFFFF, still succeed and give an empty string;
  // each text is compared exactly.
  const Row rows[] = {
      {0, "The requested operation couldnot be performed"},
      {1, "The requested operation performed successfully"},
      {8, ""},
      {10, "ERROR: Crypto library was not initialized "},
      {13, "ERROR: Could not create handle, the requested algorithm is not in cryptolibrary"},
      {32, "ERROR: There is an error in the alorithm functions"},
      {37, "ERROR:  Compression transformation was not performed"},
      {38, "ERROR:  Could not Add static algorithms"},
      {39, ""},
      {0xFFFFFFFF, ""},
  };
  for (const auto& r : rows) {
    char* message = nullptr;
    ASSERT_EQ(CryptoInterpretError(r.code, &message), CRYPTO_SUCCESS);
    EXPECT_STREQ(message, r.text) << r.code;
    // The message is allocated for the caller, who frees it with std::free.
    std::free(message);
  }
  // A null output pointer is the one case in which the call itself fails.
  EXPECT_EQ(CryptoInterpretError(1, nullptr), CRYPTO_INVALID_PARAMETER);
}

class CryptoHandles : public CryptoLibTest {};

TEST_F(CryptoHandles, BadArgumentsNeverCrash) {
  CryptoHandle h = nullptr;
  unsigned char* out = nullptr;
  uint32_t outLength = 0;
  uint32_t value = 1;
  EXPECT_EQ(CryptoOpen(&h, nullptr), CRYPTO_INVALID_PARAMETER);
  EXPECT_EQ(CryptoOpen(nullptr, "aes"), CRYPTO_INVALID_PARAMETER);
  // Names are case-sensitive, so Aes is reported as not in the library, the same as an unknown
  // name.
  EXPECT_EQ(CryptoOpen(&h, "Aes"), CRYPTO_ALG_NOT_IN_LIBRARY);
  EXPECT_EQ(CryptoOpen(&h, "twofish"), CRYPTO_ALG_NOT_IN_LIBRARY);
  // None of the failed opens has set the handle, so it is still nullptr.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(CryptoClose(nullptr), CRYPTO_INVALID_PARAMETER);
  EXPECT_EQ(CryptoTransform(nullptr, reinterpret_cast<const unsigned char*>("x"), 1, &out, &outLength),
            CRYPTO_INVALID_PARAMETER);
  EXPECT_EQ(CryptoControl(nullptr, CRYPTO_SET, CRYPTO_CTRL_MODE, &value, nullptr), CRYPTO_INVALID_PARAMETER);

  ASSERT_EQ(CryptoOpen(&h, "aes"), CRYPTO_SUCCESS);
  // A null input with a non-zero length is refused, and so is a null output pointer.
  EXPECT_EQ(CryptoTransform(h, nullptr, 16, &out, &outLength), CRYPTO_INVALID_PARAMETER);
  EXPECT_EQ(CryptoTransform(h, reinterpret_cast<const unsigned char*>("x"), 1, nullptr, &outLength),
            CRYPTO_INVALID_PARAMETER);
  EXPECT_EQ(CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_MODE, nullptr, nullptr), CRYPTO_INVALID_PARAMETER);
  // Directions other than CRYPTO_SET and CRYPTO_GET, here 3 and 0, are refused as invalid
  // parameters.
  EXPECT_EQ(CryptoControl(h, 3, CRYPTO_CTRL_MODE, &value, nullptr), CRYPTO_INVALID_PARAMETER);
  EXPECT_EQ(CryptoControl(h, 0, CRYPTO_CTRL_MODE, &value, nullptr), CRYPTO_INVALID_PARAMETER);
  // Zero-length input to a mode gives an empty output and success.
  Out empty = transform(h, {});
  EXPECT_EQ(empty.code, CRYPTO_SUCCESS);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(CryptoClose(h), CRYPTO_SUCCESS);
  // Closing twice is refused instead of freeing twice.
  EXPECT_EQ(CryptoClose(h), CRYPTO_INVALID_HANDLE);
}

TEST_F(CryptoHandles, ControlCodesOnABlockCipher) {
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "aes"), CRYPTO_SUCCESS);
  uint32_t v = 0;
  // Defaults: ECB, encrypt, zero IV.
  EXPECT_EQ(getU32(h, CRYPTO_CTRL_MODE, v), CRYPTO_SUCCESS);
  EXPECT_EQ(v, CRYPTO_MODE_ECB);
  EXPECT_EQ(getU32(h, CRYPTO_CTRL_FUNCTION, v), CRYPTO_SUCCESS);
  EXPECT_EQ(v, CRYPTO_ENCRYPT);
  EXPECT_EQ(toHex(getIV(h, 16)), std::string(32, '0'));

  // IV: a wrong length is refused and the old IV stays.
  const Bytes iv = hex("0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_IV, iv), CRYPTO_SUCCESS);
  // The IV must be exactly the block length, 16 for aes, so 15 and 17 are both refused and the
  // stored IV is left alone.
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_IV, Bytes(15, 0xEE)), CRYPTO_BAD_IV_LENGTH);
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_IV, Bytes(17, 0xEE)), CRYPTO_BAD_IV_LENGTH);
  EXPECT_EQ(getIV(h, 16), iv);
  Bytes small(8);
  uint32_t smallLength = 8;
  // A get with room for only 8 bytes fails with the same IV-length code.
  EXPECT_EQ(CryptoControl(h, CRYPTO_GET, CRYPTO_CTRL_IV, small.data(), &smallLength), CRYPTO_BAD_IV_LENGTH);

  struct Row {
    uint32_t direction, code, value, expected;
  };
  // Mode values 0 and 8 and function 5 are refused, and of the two block lengths only 16 is
  // accepted for aes. Codes 7, 17 and 200 answer success in either direction, and the context
  // check below shows that they change nothing.
  const Row rows[] = {
      {CRYPTO_SET, CRYPTO_CTRL_MODE, 0, CRYPTO_CONTROL_SET_FAILED},
      {CRYPTO_SET, CRYPTO_CTRL_MODE, 8, CRYPTO_CONTROL_SET_FAILED},
      {CRYPTO_SET, CRYPTO_CTRL_FUNCTION, 5, CRYPTO_CONTROL_SET_FAILED},
      {CRYPTO_SET, CRYPTO_CTRL_KEY_LENGTH, 0, CRYPTO_INVALID_PARAMETER},
      {CRYPTO_SET, CRYPTO_CTRL_BLOCK_LENGTH, 32, CRYPTO_INVALID_PARAMETER},
      {CRYPTO_SET, CRYPTO_CTRL_BLOCK_LENGTH, 16, CRYPTO_SUCCESS},
      {CRYPTO_SET, CRYPTO_CTRL_KEYSTORE_SIZE, 15, CRYPTO_BAD_KEYSTORE_SIZE},
      {CRYPTO_SET, CRYPTO_CTRL_CHAIN_LENGTH, 4, CRYPTO_CONTROL_SET_FAILED},  // not in ECB
      {CRYPTO_SET, 7, 99, CRYPTO_SUCCESS},
      {CRYPTO_SET, 17, 99, CRYPTO_SUCCESS},
      {CRYPTO_SET, 200, 99, CRYPTO_SUCCESS},
      {CRYPTO_GET, 17, 99, CRYPTO_SUCCESS},
      {CRYPTO_GET, CRYPTO_CTRL_RESOLUTION, 0, CRYPTO_NOT_SUPPORTED},
  };
  // The context is copied before each call so that every failed call, and every call with a code
  // of 7 or above, can be checked for leaving each byte unchanged.
  uint8_t before[sizeof(CryptoContext)];
  for (const auto& r : rows) {
    std::memcpy(before, &h->context, sizeof(before));
    uint32_t value = r.value;
    EXPECT_EQ(CryptoControl(h, r.direction, r.code, &value, nullptr), r.expected)
        << "direction " << r.direction << " code " << r.code << " value " << r.value;
    if (r.expected != CRYPTO_SUCCESS || r.code >= 7) {
      EXPECT_EQ(std::memcmp(before, &h->context, sizeof(before)), 0) << "code " << r.code << " changed the handle";
    }
  }
  // A 15-byte key is refused for aes.
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_KEY, Bytes(15, 1)), CRYPTO_BAD_KEY_LENGTH);
  EXPECT_EQ(CryptoClose(h), CRYPTO_SUCCESS);
}

TEST_F(CryptoHandles, ChainLengthFallsBackPerMode) {
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "aes"), CRYPTO_SUCCESS);
  // Switching the mode to CFB sets the chain length to 1.
  ASSERT_EQ(setU32(h, CRYPTO_CTRL_MODE, CRYPTO_MODE_CFB), CRYPTO_SUCCESS);
  EXPECT_EQ(h->context.chainLength, 1u);
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_CHAIN_LENGTH, 16), CRYPTO_SUCCESS);
  // A refused chain length does not keep the last accepted one but falls back to the mode's own
  // value: 1 for CFB, although 16 had been set, and 16 for OFB after 4 had been set.
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_CHAIN_LENGTH, 0), CRYPTO_CONTROL_SET_FAILED);
  EXPECT_EQ(h->context.chainLength, 1u);
  ASSERT_EQ(setU32(h, CRYPTO_CTRL_MODE, CRYPTO_MODE_OFB), CRYPTO_SUCCESS);
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_CHAIN_LENGTH, 4), CRYPTO_SUCCESS);
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_CHAIN_LENGTH, 17), CRYPTO_CONTROL_SET_FAILED);
  EXPECT_EQ(h->context.chainLength, 16u);
  CryptoClose(h);
}

TEST_F(CryptoHandles, CategoryRulesOfAccessors) {
  CryptoHandle d = nullptr;
  ASSERT_EQ(CryptoOpen(&d, "sha1"), CRYPTO_SUCCESS);
  uint32_t v = 0;
  // A digest has no mode, so getting one is unsupported and setting one fails; the function reads
  // as CRYPTO_HASH and cannot be changed.
  EXPECT_EQ(getU32(d, CRYPTO_CTRL_MODE, v), CRYPTO_NOT_SUPPORTED);
  EXPECT_EQ(setU32(d, CRYPTO_CTRL_MODE, CRYPTO_MODE_CBC), CRYPTO_CONTROL_SET_FAILED);
  EXPECT_EQ(setU32(d, CRYPTO_CTRL_FUNCTION, CRYPTO_ENCRYPT), CRYPTO_CONTROL_SET_FAILED);
  EXPECT_EQ(setBytes(d, CRYPTO_CTRL_IV, Bytes(64, 0)), CRYPTO_SET_IV_FAILED);
  EXPECT_EQ(getU32(d, CRYPTO_CTRL_FUNCTION, v), CRYPTO_SUCCESS);
  EXPECT_EQ(v, CRYPTO_HASH);
  Bytes seed(16, 1);
  uint32_t seedLength = 16;
  // The seed control is refused on a digest handle, even with a 16-byte seed.
  EXPECT_EQ(CryptoControl(d, CRYPTO_SET, CRYPTO_CTRL_LFSR_SEED, seed.data(), &seedLength), CRYPTO_BAD_LFSR_SEED);

  // Block cipher: functions 7 and 8 switch the mode to CBC.
  CryptoHandle b = nullptr;
  ASSERT_EQ(CryptoOpen(&b, "des"), CRYPTO_SUCCESS);
  ASSERT_EQ(setU32(b, CRYPTO_CTRL_FUNCTION, CRYPTO_MAC), CRYPTO_SUCCESS);
  EXPECT_EQ(getU32(b, CRYPTO_CTRL_MODE, v), CRYPTO_SUCCESS);
  EXPECT_EQ(v, CRYPTO_MODE_CBC);
  EXPECT_EQ(setU32(b, CRYPTO_CTRL_OUTPUT_LENGTH, 3), CRYPTO_SUCCESS);  // no effect on ciphers
  EXPECT_EQ(getU32(b, CRYPTO_CTRL_OUTPUT_LENGTH, v), CRYPTO_SUCCESS);
  // The output length stays at the des block size of 8.
  EXPECT_EQ(v, 8u);
  CryptoClose(b);
  CryptoClose(d);
}

TEST_F(CryptoHandles, DigestOutputLengthIsSharedByTheAlgorithm) {
  CryptoHandle a = nullptr, b = nullptr;
  ASSERT_EQ(CryptoOpen(&a, "sha256"), CRYPTO_SUCCESS);
  ASSERT_EQ(CryptoOpen(&b, "sha256"), CRYPTO_SUCCESS);
  const Bytes full = digestOf("sha256", text("abc"));
  // The length set through a is what b reports, because it is stored in the algorithm that all
  // sha256 handles share.
  ASSERT_EQ(setU32(a, CRYPTO_CTRL_OUTPUT_LENGTH, 12), CRYPTO_SUCCESS);
  uint32_t v = 0;
  EXPECT_EQ(getU32(b, CRYPTO_CTRL_OUTPUT_LENGTH, v), CRYPTO_SUCCESS);
  EXPECT_EQ(v, 12u);
  // A shortened digest is the leading bytes of the full one.
  EXPECT_EQ(transform(b, text("abc")).code, CRYPTO_SUCCESS);
  // The call with empty input finishes the digest of the abc fed in just before it.
  EXPECT_EQ(transform(b, {}).data, Bytes(full.begin(), full.begin() + 12));
  EXPECT_EQ(setU32(a, CRYPTO_CTRL_OUTPUT_LENGTH, 0), CRYPTO_INVALID_PARAMETER);
  // Restoring 32 keeps full digests for every later sha256 user in the process.
  ASSERT_EQ(setU32(a, CRYPTO_CTRL_OUTPUT_LENGTH, 32), CRYPTO_SUCCESS);  // the descriptor is static
  CryptoClose(a);
  CryptoClose(b);
}

TEST_F(CryptoHandles, RawContextRoundTripKeepsOwnBuffers) {
  CryptoHandle a = nullptr, b = nullptr;
  ASSERT_EQ(CryptoOpen(&a, "aes"), CRYPTO_SUCCESS);
  ASSERT_EQ(CryptoOpen(&b, "aes"), CRYPTO_SUCCESS);
  ASSERT_EQ(setU32(a, CRYPTO_CTRL_MODE, CRYPTO_MODE_CBC), CRYPTO_SUCCESS);
  ASSERT_EQ(setU32(a, CRYPTO_CTRL_FUNCTION, CRYPTO_DECRYPT), CRYPTO_SUCCESS);
  ASSERT_EQ(setBytes(a, CRYPTO_CTRL_IV, Bytes(16, 0x5A)), CRYPTO_SUCCESS);

  uint32_t params[4] = {};
  ASSERT_EQ(CryptoControl(a, CRYPTO_GET, CRYPTO_CTRL_RAW_PARAMS, params, nullptr), CRYPTO_SUCCESS);
  EXPECT_EQ(params[0], 16u);  // key length, block length, mode, function in this order
  EXPECT_EQ(params[1], 16u);
  EXPECT_EQ(params[2], CRYPTO_MODE_CBC);
  EXPECT_EQ(params[3], CRYPTO_DECRYPT);

  // Copying a whole context into another handle copies values, not a's buffers.
  CryptoContext raw{};
  uint32_t rawLength = sizeof(raw);
  ASSERT_EQ(CryptoControl(a, CRYPTO_GET, CRYPTO_CTRL_RAW_CONTEXT, &raw, &rawLength), CRYPTO_SUCCESS);
  EXPECT_EQ(rawLength, sizeof(CryptoContext));
  ASSERT_EQ(CryptoControl(b, CRYPTO_SET, CRYPTO_CTRL_RAW_CONTEXT, &raw, nullptr), CRYPTO_SUCCESS);
  // After the copy, b still owns its own IV and private buffers, but their contents match a's.
  EXPECT_NE(b->context.iv, a->context.iv);
  EXPECT_NE(b->context.privateContext, a->context.privateContext);
  EXPECT_EQ(getIV(b, 16), Bytes(16, 0x5A));
  EXPECT_EQ(b->context.mode, CRYPTO_MODE_CBC);

  // A context that would take transforms out of their buffers is refused whole.
  raw.blockLength = 64;
  // A block length of 64 is larger than the handle's buffers, so the whole context is refused and
  // b keeps its block length of 16.
  EXPECT_EQ(CryptoControl(b, CRYPTO_SET, CRYPTO_CTRL_RAW_CONTEXT, &raw, nullptr), CRYPTO_INVALID_PARAMETER);
  EXPECT_EQ(b->context.blockLength, 16);
  uint32_t tooSmall = 8;
  // A raw header get with room for only 8 bytes is refused.
  EXPECT_EQ(CryptoControl(a, CRYPTO_GET, CRYPTO_CTRL_RAW_HEAD, &raw, &tooSmall), CRYPTO_INVALID_PARAMETER);
  CryptoClose(a);
  CryptoClose(b);
}

TEST_F(CryptoHandles, SeedControl) {
  CryptoHandle h = nullptr;
  ASSERT_EQ(CryptoOpen(&h, "aes"), CRYPTO_SUCCESS);
  Bytes seed = hex("0123456789abcdeffedcba9876543210");
  uint32_t length = 15;
  // The seed must be 16 bytes, so a length of 15 is refused.
  EXPECT_EQ(CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_LFSR_SEED, seed.data(), &length), CRYPTO_BAD_LFSR_SEED);
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_LFSR_SEED, Bytes(16, 0)), CRYPTO_BAD_LFSR_SEED);
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_LFSR_SEED, seed), CRYPTO_SUCCESS);

  // The stored state is the seed (little-endian words) clocked 128 times; a get clocks once more.
  uint32_t w[4];
  // The expected state is built the same way: four words loaded from the seed bytes in memory
  // order, then 128 clocks for the set and one more for the get, 129 in all.
  for (int i = 0; i < 4; ++i) std::memcpy(&w[i], seed.data() + 4 * i, 4);
  for (int i = 0; i < 129; ++i) LFSRClock(w);
  Bytes out(16);
  // The length starts at 0, but the call still writes all 16 bytes and reports 16 back.
  length = 0;
  ASSERT_EQ(CryptoControl(h, CRYPTO_GET, CRYPTO_CTRL_LFSR_SEED, out.data(), &length), CRYPTO_SUCCESS);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(std::memcmp(out.data(), w, 16), 0);
  CryptoClose(h);
}

TEST(CryptoLfsr, ClockFollowsTheGaloisRule) {
  struct Row {
    uint32_t in[4];
    uint32_t out[4];
  };
  // Higher-indexed words are the more significant, so the low bit of w[1] shifts into the top bit
  // of w[0]; 0x2 in w[0] and 0x1 in w[1] become 0x80000001 in w[0].
  const Row rows[] = {
      // Low bit clear: plain right shift across words.
      {{0x00000002, 0x00000001, 0x00000000, 0x00000000}, {0x80000001, 0x00000000, 0x00000000, 0x00000000}},
      {{0x00000000, 0x00000000, 0x00000000, 0x80000001}, {0x00000000, 0x00000000, 0x80000000, 0x40000000}},
      // Low bit set: XOR feedback words, shift, set the top bit.
      {{0x00000001, 0x00000000, 0x00000000, 0x00000000}, {0x14000002, 0x00000000, 0x00000000, 0xC0000000}},
  };
  for (const auto& r : rows) {
    uint32_t w[4] = {r.in[0], r.in[1], r.in[2], r.in[3]};
    LFSRClock(w);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], r.out[i]) << "word " << i;
  }
}

}  // namespace

namespace {

TEST(CryptoConcurrency, HandlesOpenedAndClosedOnManyThreads) {
  // Workers open, use and close their own handles while others do the same: the handle
  // list and the reference counts must come out whole.
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  const Bytes key(16, 0x42);
  const Bytes block(16, 0x17);
  CryptoHandle reference = openCipher("aes", CRYPTO_MODE_ECB, CRYPTO_ENCRYPT, key);
  // The expected ciphertext and digest are computed once on this thread, and every worker's
  // results are compared against them.
  const Bytes expected = transform(reference, block).data;
  const Bytes digest = digestOf("sha1", block);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        CryptoHandle h = nullptr, d = nullptr;
        // A failed open is counted as a mismatch.
        if (CryptoOpen(&h, "aes") != CRYPTO_SUCCESS || CryptoOpen(&d, "sha1") != CRYPTO_SUCCESS) {
          ++mismatches;
          continue;
        }
        Bytes k = key;
        uint32_t kl = 16;
        CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_KEY, k.data(), &kl);
        if (transform(h, block).data != expected) ++mismatches;
        transform(d, block);
        // The empty-input call finishes the sha1 digest of block, which is then compared with
        // digestOf.
        if (transform(d, {}).data != digest) ++mismatches;
        CryptoClose(h);
        CryptoClose(d);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Once every worker handle is closed, the reference handle is again the only entry in the list,
  // and the aes reference count is back to 1.
  EXPECT_EQ(pheader_state_list, reference);
  EXPECT_EQ(reference->next, nullptr);
  EXPECT_EQ(reference->algorithm->referenceCount, 1u);
  CryptoClose(reference);
  CryptoPluginFini();
}

}  // namespace
