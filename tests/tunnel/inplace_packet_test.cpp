// Tunnel packets from the shared HMAC pad states and from the per-worker MAC
// handles (the path of digests without pad states) are the same bytes, and
// each association owns its pad states.
#include <gtest/gtest.h>

#include <random>

#include "tunnel_oracle.h"
#include "vexa/tunnel/tunnel_packet.h"

namespace {

using namespace tunnel_test;

class PadStates : public CryptoLibrary, public ::testing::WithParamInterface<Suite> {};

TEST_P(PadStates, SamePacketsWithAndWithoutThem) {
  std::mt19937 rng(31);
  const Suite s = GetParam();
  KeyedPair pair(s, randomBytes(rng, 32), randomBytes(rng, 32));
  ASSERT_TRUE(pair.ok());
  ASSERT_NE(pair.out.macPads, nullptr);
  ASSERT_NE(pair.in.macPads, nullptr);
  EXPECT_NE(pair.out.macPads, pair.in.macPads) << "each association owns its own";

  for (unsigned length : {0u, 1u, 14u, 15u, 64u, 577u, 1400u}) {
    const Bytes inner = randomBytes(rng, length);
    pair.out.sequence = rng();
    S_BSAD withHandles = pair.out;  // a per-packet copy, as the outbound path makes
    withHandles.macPads = nullptr;
    Bytes a(1600), b(1600);
    unsigned la = 0, lb = 0;
    ASSERT_EQ(EncapsulateVEXAPacket(&pair.out, inner.data(), length, a.data(), 1600, &la, 1, 0, false), VEXA_SUCCESS);
    ASSERT_EQ(EncapsulateVEXAPacket(&withHandles, inner.data(), length, b.data(), 1600, &lb, 1, 0, false),
              VEXA_SUCCESS);
    ASSERT_EQ(la, lb);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + la), Bytes(b.begin(), b.begin() + lb)) << suiteName(s) << " " << length;

    // Opened with the pad states, and with the handles only.
    S_BSAD receiverHandles = pair.in;
    receiverHandles.macPads = nullptr;
    for (S_BSAD* receiver : {&pair.in, &receiverHandles}) {
      Bytes opened(1600);
      unsigned n = 0;
      ASSERT_EQ(DecapsulateVEXAPacket(receiver, a.data(), la, opened.data(), 1600, &n, 0), VEXA_SUCCESS);
      EXPECT_EQ(Bytes(opened.begin(), opened.begin() + n), inner);
    }
    a[la - 1] ^= 0x01;
    Bytes opened(1600);
    unsigned n = 0;
    EXPECT_EQ(DecapsulateVEXAPacket(&pair.in, a.data(), la, opened.data(), 1600, &n, 0), VEXA_INTEGRITY_ERR);
  }
  CloseSAD(&pair.out);
  EXPECT_EQ(pair.out.macPads, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Suites, PadStates,
                         ::testing::Values(Suite{"aes", "sha1"}, Suite{"aes256", "sha256"}, Suite{"3des", "md5"},
                                           Suite{"des", "sha1"}, Suite{"lumo", "md5"}, Suite{"lumo2", "sha256"},
                                           Suite{"lumo2fast", "sha1"}, Suite{nullptr, "sha256"}),
                         [](const auto& info) { return suiteName(info.param); });

}  // namespace
