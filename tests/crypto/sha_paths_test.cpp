// Both block implementations of SHA-1 and SHA-256 (processor instructions and portable code)
// against known answers and against each other.
#include <algorithm>
#include <random>

#include "crypto/crypto_state.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

// Each row holds one algorithm's support probe, in-use query and path switch, so the same loops
// test SHA-1 and SHA-256.
struct Digest {
  const char* name;
  bool (*supported)();
  bool (*inUse)();
  void (*forcePortable)(bool);
};

const Digest kDigests[] = {
    {"sha1", sha1_hardware_supported, sha1_hardware_in_use, sha1_force_portable},
    {"sha256", sha256_hardware_supported, sha256_hardware_in_use, sha256_force_portable},
};

// FIPS 180-4 examples; the 1,000,000 "a" message runs 15,625 blocks through one chaining state.
struct DigestVector {
  const char* name;
  std::string message;
  const char* digest;
};

// At 56 bytes this message leaves no room for padding in its first block, so padding spills into a
// second block.
const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// Both algorithms' million-"a" vectors share this one string.
const std::string kMillion(1000000, 'a');

// Each vector names its algorithm, and the loops skip vectors that belong to the other one.
const DigestVector kVectors[] = {
    {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1", kMillion, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"sha256", kMillion, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(ShaPaths, KnownAnswersOnBothPaths) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  for (const Digest& d : kDigests) {
    for (const bool portable : {false, true}) {
      // The hardware pass is skipped on processors without the instructions. The portable pass
      // always runs.
      if (!portable && !d.supported()) continue;
      d.forcePortable(portable);
      EXPECT_EQ(d.inUse(), !portable) << d.name;
      for (const auto& v : kVectors) {
        if (std::string(v.name) != d.name) continue;
        SCOPED_TRACE(std::string(v.name) + (portable ? " portable, " : " hardware, ") +
                     std::to_string(v.message.size()) + " bytes");
        EXPECT_EQ(toHex(digestOf(v.name, text(v.message))), v.digest);
      }
    }
    // Each algorithm goes back to its default path before the next one is tested.
    d.forcePortable(false);
  }
  CryptoPluginFini();
}

// Messages across the padding boundaries fed in random pieces, HMACs, and the SHA-256
// chaining state read back: the two implementations must not be told apart.
TEST(ShaPaths, HardwareAndPortableAgree) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  std::mt19937 rng(1212);
  for (const Digest& d : kDigests) {
    // An algorithm without processor support has only one path, so there is nothing to compare and
    // it is skipped.
    if (!d.supported()) continue;
    // run collects, for one path, SHA-256's mid-message chaining state, the digest, and an HMAC
    // under key. Pieces of 1 to 150 bytes drawn from seed give both paths the same boundaries.
    auto run = [&](bool portable, const Bytes& message, const Bytes& key, unsigned seed) {
      d.forcePortable(portable);
      std::mt19937 split(seed);
      CryptoHandle h = nullptr;
      EXPECT_EQ(CryptoOpen(&h, d.name), CRYPTO_SUCCESS);
      size_t pos = 0;
      while (pos < message.size()) {
        const size_t n = std::min<size_t>(1 + split() % 150, message.size() - pos);
        const Bytes piece(message.begin() + static_cast<long>(pos), message.begin() + static_cast<long>(pos + n));
        EXPECT_EQ(transform(h, piece).code, CRYPTO_SUCCESS);
        pos += n;
      }
      Bytes out;
      // Only SHA-256's state is read back. Its count must equal the number of bytes fed so far, so
      // it counts bytes, not bits.
      if (std::string(d.name) == "sha256") {
        unsigned char state[32];
        const uint64_t count = sha256_state(&h->context, state);
        out.assign(state, state + 32);
        EXPECT_EQ(count, message.size());
      }
      const Out digest = transform(h, {});
      out.insert(out.end(), digest.data.begin(), digest.data.end());
      // The HMAC is computed while this path is still forced, so it also runs on that path.
      const Bytes mac = hmacOf(d.name, key, message);
      out.insert(out.end(), mac.begin(), mac.end());
      CryptoClose(h);
      // Restoring the default path after every run leaves later tests unaffected.
      d.forcePortable(false);
      return out;
    };
    for (size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1400u, 4099u}) {
      SCOPED_TRACE(std::string(d.name) + ", " + std::to_string(length) + " bytes");
      const Bytes message = randomBytes(rng, length);
      // Keys of 1 to 100 bytes fall both below and above the 64-byte block of both algorithms, and
      // HMAC handles those two cases differently.
      const Bytes key = randomBytes(rng, 1 + rng() % 100);
      const unsigned seed = static_cast<unsigned>(rng());
      // The portable run comes first and the hardware run second, with the same message, key and
      // split seed.
      EXPECT_EQ(toHex(run(true, message, key, seed)), toHex(run(false, message, key, seed)));
    }
  }
  CryptoPluginFini();
}

}  // namespace
