// The lumo2 family: fixed table values, the diffusion and Boolean layers, the key schedule,
// and agreement of the byte form (CLumoAlg) with the row-word form ("lumo2").
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "crypto/lumo/clumo_alg.h"
#include "crypto/lumo/lumo2.h"
#include "crypto/lumo/lumo_family.h"
#include "crypto/lumo/lumo_gamma.h"
#include "crypto/lumo/lumo_tables.h"

namespace {

using Block = std::array<uint8_t, 16>;
using Key = std::array<uint8_t, 32>;

// Fills N bytes from the generator and keeps only the low 8 bits of each 32-bit draw. Every test
// seeds its own generator with a fixed value, so the same keys and blocks come out on every run
// and a failing iteration can be reproduced.
template <size_t N>
std::array<uint8_t, N> Random(std::mt19937& rng) {
  std::array<uint8_t, N> a{};
  for (auto& b : a) b = static_cast<uint8_t>(rng());
  return a;
}

TEST(LumoTables, FixedValuesAndPermutations) {
  // These are the expected leading 16 entries of each table. memcmp over exactly 16 bytes means
  // any change to those entries fails here, while later entries are left to the inverse checks
  // below.
  const uint8_t sRow[16] = {0x62, 0x36, 0x51, 0x67, 0x34, 0xe3, 0x1a, 0xc4,
                            0x9c, 0x2c, 0xd3, 0x48, 0x26, 0x11, 0x31, 0xd5};
  const uint8_t sInvRow[16] = {0x48, 0x94, 0x4d, 0x4e, 0xa1, 0xb5, 0x4b, 0x90,
                               0xbc, 0xff, 0xb6, 0x36, 0xa2, 0xd4, 0x24, 0x51};
  const uint8_t sboxRow[16] = {0xc0, 0x20, 0xe0, 0xe0, 0x40, 0x60, 0x20, 0x20,
                               0xc1, 0xa2, 0x63, 0x61, 0x41, 0xe2, 0xa3, 0xa1};
  EXPECT_EQ(0, std::memcmp(lumo::Lumo2S, sRow, 16));
  EXPECT_EQ(0, std::memcmp(lumo::Lumo2InvS, sInvRow, 16));
  // Only row 0 of SBox is pinned against fixed values; this test checks no other row directly.
  EXPECT_EQ(0, std::memcmp(lumo::SBox[0], sboxRow, 16));
  // The comparison covers exactly 16 bytes, so the literal's terminating zero is not part of the
  // constant.
  EXPECT_EQ(0, std::memcmp(lumo::kFamilyConstant, "AqpkeicQhyd4%1.5", 16));

  const uint32_t t1[4] = {0x00000046, 0x00000003, 0x00000002, 0x00000000};
  const uint32_t t4[4] = {0x637c777b, 0xf26b6fc5, 0x3001672b, 0xfed7ab76};
  const uint32_t tfi11[4] = {0x6363c4c4, 0x36366c6c, 0x5050a2a2, 0x6666cece};
  // Only the first four words of each of these tables are pinned.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lumo::T1[i], t1[i]) << i;
    EXPECT_EQ(lumo::T4[i], t4[i]) << i;
    EXPECT_EQ(lumo::TFI11[i], tfi11[i]) << i;
  }

  // Over all 256 byte values, each of Lumo2S and Lumo2InvS must undo the other, which makes both
  // of them bijections. Each Lumo2FastSub row is checked only one way, but an inverse on 256
  // inputs still proves that row is a permutation of 0..255.
  for (int x = 0; x < 256; ++x) {
    EXPECT_EQ(lumo::Lumo2InvS[lumo::Lumo2S[x]], x);
    EXPECT_EQ(lumo::Lumo2S[lumo::Lumo2InvS[x]], x);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(lumo::Lumo2FastInvSub[p][lumo::Lumo2FastSub[p][x]], x);
  }
}

// Single-byte inputs worked through the column formulas by hand: a0 = 1 in column 0, and
// a3 = 0x80 in column 1 (block byte 7), which exercises both the rotation and the fold.
TEST(LumoDiffusion, HandWorkedColumnsAndInverse) {
  // Each case sets a single nonzero input byte at pos and lists the four output bytes it must
  // produce. Because expected starts zeroed, every other output byte must stay zero.
  struct Case {
    size_t pos;
    uint8_t value;
    std::array<std::pair<size_t, uint8_t>, 4> expect;
  };
  // Byte 0 spreads to positions 0, 5, 10 and 15, and byte 7 spreads to 4, 9, 14 and 3. In both
  // cases one input byte reaches exactly one byte in each group of four.
  const Case cases[] = {
      {0, 0x01, {{{0, 0x01}, {5, 0x01}, {10, 0x02}, {15, 0x02}}}},
      {7, 0x80, {{{4, 0x02}, {9, 0x80}, {14, 0x80}, {3, 0x83}}}},
  };
  for (const Case& c : cases) {
    // Comparing back with in lets each hand-worked case also prove that InvDiffusion undoes
    // Diffusion on a sparse input.
    Block in{}, out{}, expected{}, back{};
    in[c.pos] = c.value;
    for (auto [p, v] : c.expect) expected[p] = v;
    CLumoAlg::Diffusion(in.data(), out.data());
    EXPECT_EQ(out, expected) << "input byte " << c.pos;
    CLumoAlg::InvDiffusion(out.data(), back.data());
    EXPECT_EQ(back, in);
  }

  // Random blocks from a fixed seed cover dense inputs. ASSERT stops the loop at the first
  // mismatch instead of reporting up to 200 of them.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const Block in = Random<16>(rng);
    Block out{}, back{};
    CLumoAlg::Diffusion(in.data(), out.data());
    CLumoAlg::InvDiffusion(out.data(), back.data());
    ASSERT_EQ(back, in);
  }
}

// Gamma replaces the 4-bit value formed by bit i of the four little-endian words. Put v in
// bit position 9 (byte 1, bit 1 of each word); every other position holds 0 and becomes
// G[0] = 0xA, i.e. words 1 and 3 all ones, words 0 and 2 all zeros.
TEST(LumoGamma, MapsEveryNibbleThroughTheTable) {
  // For each of the 16 nibbles v, bit j of v becomes bit 1 of byte 4j+1, which is bit 9 of
  // little-endian word j. For example, v = 5 sets byte 1 and byte 9.
  for (unsigned v = 0; v < 16; ++v) {
    Block x{};
    for (unsigned j = 0; j < 4; ++j) {
      if ((v >> j) & 1) x[4 * j + 1] |= 0x02;
    }
    // Gamma rewrites the 16-byte buffer in place.
    CLumoAlg::Gamma(x.data());
    const unsigned g = lumo::kGamma[v];
    for (unsigned j = 0; j < 4; ++j) {
      // Word j is rebuilt from its bytes in little-endian order, so the check does not depend on
      // the host's byte order.
      const uint32_t word = uint32_t{x[4 * j]} | uint32_t{x[4 * j + 1]} << 8 |
                            uint32_t{x[4 * j + 2]} << 16 | uint32_t{x[4 * j + 3]} << 24;
      // Bit j of 0xA decides whether word j must be all ones apart from bit 9. For example, j = 1
      // gives (0xA >> 1) & 1 = 1, so word 1 must be 0xFFFFFDFF, with bit 9 added only when g has
      // bit 1 set.
      const uint32_t rest = ((0xA >> j) & 1) ? 0xFFFFFFFFu & ~(1u << 9) : 0;
      // Bit 9 of word j must equal bit j of kGamma[v].
      const uint32_t bit = ((g >> j) & 1) ? (1u << 9) : 0;
      EXPECT_EQ(word, rest | bit) << "v=" << v << " word " << j;
    }
    // InvGamma must restore the exact sparse input, including turning the all-ones words back into
    // zeros.
    CLumoAlg::InvGamma(x.data());
    Block expected{};
    for (unsigned j = 0; j < 4; ++j) {
      if ((v >> j) & 1) expected[4 * j + 1] |= 0x02;
    }
    EXPECT_EQ(x, expected) << "v=" << v;
  }
  // kInvGamma must undo kGamma on all 16 values, which also makes kGamma a permutation of 0..15.
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(lumo::kInvGamma[lumo::kGamma[v]], v);
}

// With both 16-byte key halves equal, the first round key must come out all zero.
TEST(LumoKeySchedule, EqualHalvesGiveZeroFirstRoundKeyAndXorSlots) {
  std::mt19937 rng(11);
  const auto half = Random<16>(rng);
  Key key{};
  std::memcpy(key.data(), half.data(), 16);
  std::memcpy(key.data() + 16, half.data(), 16);
  CLumoAlg alg;
  // A null IV is passed because only the round keys matter in this test.
  alg.BuildKey(key.data(), nullptr);
  const Block zero{};
  EXPECT_EQ(0, std::memcmp(alg.RoundKey(0), zero.data(), 16));

  // For slots 4 and 9, the four round keys just before the slot are XORed together (slot 9 folds
  // RK5 to RK8), and the result must equal that slot's key. x serves as both the first source and
  // the destination of Xor2Buf.
  for (size_t slot : {size_t{4}, size_t{9}}) {
    Block x{};
    for (size_t r = slot - 4; r < slot; ++r) CLumoAlg::Xor2Buf(x.data(), alg.RoundKey(r), x.data(), 16);
    EXPECT_EQ(0, std::memcmp(x.data(), alg.RoundKey(slot), 16)) << "RK" << slot;
  }

  // Such a key still encrypts and decrypts.
  const Block plain = Random<16>(rng);
  Block c{}, p{};
  alg.EncryptBlock(plain.data(), c.data());
  alg.DecryptBlock(c.data(), p.data());
  EXPECT_EQ(p, plain);
  // A ciphertext that differs from the plaintext shows this key does not leave the block
  // unchanged.
  EXPECT_NE(c, plain);
}

// The byte form and the row-word form are independent implementations of one cipher.
TEST(LumoFamily, ByteAndWordFormsAgreeAndInvert) {
  // The test uses 300 random key and plaintext pairs from a fixed seed.
  std::mt19937 rng(2026);
  for (int i = 0; i < 300; ++i) {
    const Key key = Random<32>(rng);
    const Block plain = Random<16>(rng);
    CLumoAlg alg;
    alg.BuildKey(key.data(), nullptr);
    // The schedule is value-initialized and then filled through the reference passed to
    // Lumo2BuildKey from the same 32-byte key.
    lumo::Lumo2Schedule sched{};
    lumo::Lumo2BuildKey(key.data(), sched);

    Block c1{}, c2{}, p1{}, p2{};
    alg.EncryptBlock(plain.data(), c1.data());
    lumo::Lumo2EncryptBlock(sched, plain.data(), c2.data());
    // ASSERT reports the first iteration where the two forms disagree and stops the loop.
    ASSERT_EQ(c1, c2) << "iteration " << i;
    // Each form decrypts its own ciphertext. Since c1 equals c2 at this point, both decryptions
    // start from the same block.
    alg.DecryptBlock(c1.data(), p1.data());
    lumo::Lumo2DecryptBlock(sched, c2.data(), p2.data());
    ASSERT_EQ(p1, plain);
    ASSERT_EQ(p2, plain);
  }
}

// Here input and output are the same pointer. The expected ciphertext comes from an out-of-place
// call, so both forms must give identical results when the buffers alias.
TEST(LumoFamily, InPlaceBlocks) {
  std::mt19937 rng(5);
  const Key key = Random<32>(rng);
  const Block plain = Random<16>(rng);
  CLumoAlg alg;
  alg.BuildKey(key.data(), nullptr);
  lumo::Lumo2Schedule sched{};
  lumo::Lumo2BuildKey(key.data(), sched);
  Block expected{};
  alg.EncryptBlock(plain.data(), expected.data());

  Block a = plain, b = plain;
  alg.EncryptBlock(a.data(), a.data());
  lumo::Lumo2EncryptBlock(sched, b.data(), b.data());
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
  alg.DecryptBlock(a.data(), a.data());
  lumo::Lumo2DecryptBlock(sched, b.data(), b.data());
  EXPECT_EQ(a, plain);
  EXPECT_EQ(b, plain);
}

// The fixture shares one key, IV and message among the mode tests. SetUp reseeds on every test, so
// each test sees the same values.
class CLumoAlgModes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(99);
    key_ = Random<32>(rng);
    iv_ = Random<16>(rng);
    for (auto& b : plain_) b = static_cast<uint8_t>(rng());
  }
  Key key_{};
  Block iv_{};
  // 48 bytes are three 16-byte blocks, which is enough to show chaining carried across block
  // boundaries.
  std::array<uint8_t, 48> plain_{};
};

// 20 is not a multiple of 16, so both ECB (mode 0) and CBC calls must return 0xFFFFFFFF and leave
// the 0x5A fill untouched. The length is therefore checked before any block is written.
TEST_F(CLumoAlgModes, LengthNotAMultipleOfTheBlockWritesNothing) {
  CLumoAlg alg;
  alg.BuildKey(key_.data(), iv_.data());
  std::array<uint8_t, 48> out;
  for (uint32_t mode : {0u, CLumoAlg::kModeCbc}) {
    out.fill(0x5A);
    EXPECT_EQ(alg.Encrypt(plain_.data(), out.data(), 20, mode), 0xFFFFFFFFu);
    EXPECT_EQ(alg.Decrypt(plain_.data(), out.data(), 20, mode), 0xFFFFFFFFu);
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
  }
  // The refused CBC calls also leave the chaining value at the IV.
  EXPECT_EQ(0, std::memcmp(alg.ChainingValue(), iv_.data(), 16));
  // A null input is refused with the same code.
  EXPECT_EQ(alg.Encrypt(nullptr, out.data(), 16, 0), 0xFFFFFFFFu);
  // Zero length counts as a multiple of 16, so the call succeeds and writes nothing.
  EXPECT_EQ(alg.Encrypt(plain_.data(), out.data(), 0, CLumoAlg::kModeCbc), 0u);
}

TEST_F(CLumoAlgModes, EcbIsBlockByBlock) {
  CLumoAlg alg;
  alg.BuildKey(key_.data(), iv_.data());
  std::array<uint8_t, 48> out{}, back{};
  // Mode 7 is expected to give ECB output, meaning each 16-byte block is encrypted on its own, as
  // the loop below checks.
  ASSERT_EQ(alg.Encrypt(plain_.data(), out.data(), 48, 7), 0u);
  for (size_t off = 0; off < 48; off += 16) {
    Block one{};
    alg.EncryptBlock(plain_.data() + off, one.data());
    EXPECT_EQ(0, std::memcmp(one.data(), out.data() + off, 16)) << off;
  }
  ASSERT_EQ(alg.Decrypt(out.data(), back.data(), 48, 7), 0u);
  EXPECT_EQ(back, plain_);
}

// BuildKey's IV seeds the chain; encryption carries the chain across calls, decryption
// starts from it and leaves it alone.
TEST_F(CLumoAlgModes, CbcChainsFromTheIvAcrossEncryptCalls) {
  CLumoAlg alg;
  alg.BuildKey(key_.data(), iv_.data());
  std::array<uint8_t, 48> whole{}, split{};
  ASSERT_EQ(alg.Encrypt(plain_.data(), whole.data(), 48, CLumoAlg::kModeCbc), 0u);
  // After encryption the chaining value must equal the last ciphertext block, bytes 32 to 47.
  EXPECT_EQ(0, std::memcmp(alg.ChainingValue(), whole.data() + 32, 16));

  // Manual chain from the IV.
  Block chain = iv_;
  // This is a reference CBC: each block is EncryptBlock applied to the plaintext XOR the previous
  // ciphertext, starting from the IV.
  for (size_t off = 0; off < 48; off += 16) {
    Block x{};
    CLumoAlg::Xor2Buf(plain_.data() + off, chain.data(), x.data(), 16);
    alg.EncryptBlock(x.data(), chain.data());
    EXPECT_EQ(0, std::memcmp(chain.data(), whole.data() + off, 16)) << off;
  }

  // Calling BuildKey again resets the chain to the IV. Without it, the split run would start from
  // whole's last block.
  alg.BuildKey(key_.data(), iv_.data());
  ASSERT_EQ(alg.Encrypt(plain_.data(), split.data(), 16, CLumoAlg::kModeCbc), 0u);
  // The second call continues from the first call's last ciphertext block, so 16 plus 32 bytes
  // must equal one 48-byte call.
  ASSERT_EQ(alg.Encrypt(plain_.data() + 16, split.data() + 16, 32, CLumoAlg::kModeCbc), 0u);
  EXPECT_EQ(split, whole);

  CLumoAlg dec;
  dec.BuildKey(key_.data(), iv_.data());
  std::array<uint8_t, 48> back = whole;
  // Each plaintext block is D(Ci) XOR C(i-1). In place, C(i-1) has already been overwritten, so
  // the decryption must keep it before writing.
  ASSERT_EQ(dec.Decrypt(back.data(), back.data(), 48, CLumoAlg::kModeCbc), 0u);  // in place
  EXPECT_EQ(back, plain_);
  // Decryption leaves the chaining value at the IV, which is why the repeat below gives the same
  // plaintext.
  EXPECT_EQ(0, std::memcmp(dec.ChainingValue(), iv_.data(), 16));
  // A second decryption of the same message starts from the same chaining value.
  back = whole;
  ASSERT_EQ(dec.Decrypt(back.data(), back.data(), 48, CLumoAlg::kModeCbc), 0u);
  EXPECT_EQ(back, plain_);
}

// A null IV must behave exactly like an all-zero IV: Iv() reads back zero and the CBC output
// matches byte for byte.
TEST_F(CLumoAlgModes, NullIvMeansZeroChain) {
  CLumoAlg a, b;
  const Block zero{};
  a.BuildKey(key_.data(), nullptr);
  b.BuildKey(key_.data(), zero.data());
  EXPECT_EQ(0, std::memcmp(a.Iv(), zero.data(), 16));
  std::array<uint8_t, 48> ca{}, cb{};
  ASSERT_EQ(a.Encrypt(plain_.data(), ca.data(), 48, CLumoAlg::kModeCbc), 0u);
  ASSERT_EQ(b.Encrypt(plain_.data(), cb.data(), 48, CLumoAlg::kModeCbc), 0u);
  EXPECT_EQ(ca, cb);
}

}  // namespace
