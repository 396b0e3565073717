// Both SHA-256 block implementations (processor instructions and portable code) against
// known answers and against each other.
#include <algorithm>
#include <random>

#include "crypto/crypto_state.h"
#include "crypto/sha256.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

// FIPS 180-4 examples; the 1,000,000 "a" message runs 15,625 blocks through one chaining state.
struct Sha256Vector {
  std::string message;
  const char* digest;
};

const Sha256Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// The plug-ins are initialized once for both passes. The hardware pass is skipped when the
// processor lacks the instructions.
TEST(Sha256Paths, KnownAnswersOnBothPaths) {
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  for (const bool portable : {false, true}) {
    if (!portable && !sha256_hardware_supported()) continue;
    sha256_force_portable(portable);
    // Turning portable mode off must report the hardware path as in use, and turning it on must
    // report the opposite.
    EXPECT_EQ(sha256_hardware_in_use(), !portable);
    for (const auto& v : kVectors) {
      SCOPED_TRACE(std::string(portable ? "portable" : "hardware") + ", " + std::to_string(v.message.size()) +
                   " bytes");
      EXPECT_EQ(toHex(digestOf("sha256", text(v.message))), v.digest);
    }
  }
  // Restoring the default path keeps later tests from running on the portable code.
  sha256_force_portable(false);
  CryptoPluginFini();
}

// Messages across the padding boundaries, fed in random pieces, and the chaining state read
// back between blocks: the two implementations must not be told apart.
TEST(Sha256Paths, HardwareAndPortableAgree) {
  if (!sha256_hardware_supported()) GTEST_SKIP() << "processor has no SHA instructions";
  ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS);
  std::mt19937 rng(1212);
  // run hashes the message on one path, cutting it into pieces of 1 to 150 bytes chosen by seed,
  // so both paths get identical piece boundaries.
  auto run = [&](bool portable, const Bytes& message, unsigned seed) {
    sha256_force_portable(portable);
    std::mt19937 split(seed);
    CryptoHandle h = nullptr;
    EXPECT_EQ(CryptoOpen(&h, "sha256"), CRYPTO_SUCCESS);
    size_t pos = 0;
    while (pos < message.size()) {
      // min keeps the last piece inside the message.
      const size_t n = std::min<size_t>(1 + split() % 150, message.size() - pos);
      EXPECT_EQ(transform(h, Bytes(message.begin() + static_cast<long>(pos), message.begin() + static_cast<long>(pos + n))).code,
                CRYPTO_SUCCESS);
      pos += n;
    }
    unsigned char state[32];
    // The chaining state is read before the final transform. Only the low byte of the count is
    // kept for comparison.
    const uint64_t count = sha256_state(&h->context, state);
    Bytes out(state, state + 32);
    out.push_back(static_cast<unsigned char>(count));
    // An empty transform finishes the digest.
    const Out digest = transform(h, {});
    out.insert(out.end(), digest.data.begin(), digest.data.end());
    CryptoClose(h);
    sha256_force_portable(false);
    return out;
  };
  // A message of up to 55 bytes fits in one block together with its 0x80 byte and 8-byte length,
  // while 56 needs another block. The lengths here sit on both sides of that point and of each
  // block edge.
  for (size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1400u, 4099u}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const Bytes message = randomBytes(rng, length);
    const unsigned seed = static_cast<unsigned>(rng());
    // The portable run and the hardware run use the same message and split seed. Comparing them as
    // hex gives a readable difference on failure.
    EXPECT_EQ(toHex(run(true, message, seed)), toHex(run(false, message, seed)));
  }
  CryptoPluginFini();
}

}  // namespace
