#include "vexa/paths/fragment.h"

#include <gtest/gtest.h>

#include "../core/recording_driver.h"
#include "test_packets.h"
#include "vexa/tunnel/sad.h"

namespace {

struct FragmentCase {
  uint16_t total;
  uint16_t mtu;
  uint16_t flags;  // flags and offset of the whole packet
  std::vector<uint16_t> lengths;
  std::vector<uint16_t> offsetUnits;
  std::vector<bool> more;
};

// Sizes, offsets and flags, the payload carried over byte for byte, valid header
// checksums, and no verdict for the whole packet (the first piece answers it).
TEST(FragIPEx, SplitsIntoPiecesThatReassemble) {
  const std::vector<FragmentCase> cases = {
      {1000, 576, 0x4000, {572, 448}, {0, 69}, {true, false}},
      {1124, 576, 0x4000, {572, 572}, {0, 69}, {true, false}},
      {300, 200, 0x0000, {196, 124}, {0, 22}, {true, false}},
      // A packet that is itself a middle fragment keeps MF on its last piece and its offset.
      {1000, 576, 0x2000 | 100, {572, 448}, {100, 169}, {true, true}},
      // Reserved bit kept, DF cleared.
      {1478, 1422, 0x8000 | 0x4000, {1420, 78}, {0, 175}, {true, false}},
      // Beyond a standard request: a jumbo packet split to the tunnel's inner limit.
      {3000, 1422, 0x0000, {1420, 1420, 200}, {0, 175, 350}, {true, true, false}},
      {9000, 4000, 0x4000, {3996, 3996, 1048}, {0, 497, 994}, {true, true, false}},
  };
  RecordingDriver driver;
  DriverGuard installed(&driver);
  for (const FragmentCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << "/" << c.mtu);
    const auto whole = ipPacket("10.1.2.3", "10.2.7.5", 17, c.total, c.flags);
    _ETH_REQUEST* request = requestFor(whole);
    FragmentArray pieces{};
    const int n = FragIPEx(request, pieces.data(), c.mtu);
    ASSERT_EQ(n, static_cast<int>(c.lengths.size()));
    EXPECT_EQ(request, nullptr);
    std::vector<uint8_t> payload;
    for (int i = 0; i < n; ++i) {
      const auto bytes = ipBytes(pieces[i]);
      ASSERT_EQ(bytes.size(), c.lengths[i]);
      EXPECT_LE(bytes.size(), c.mtu);
      EXPECT_EQ(be16(&bytes[2]), c.lengths[i]);
      const uint16_t word = be16(&bytes[6]);
      EXPECT_EQ(word & 0x1FFF, c.offsetUnits[i]);
      EXPECT_EQ((word & 0x2000) != 0, c.more[i]);
      EXPECT_EQ(word & 0x4000, 0);
      EXPECT_EQ(word & 0x8000, c.flags & 0x8000);
      EXPECT_EQ(foldedSum(bytes.data(), 20), 0);
      EXPECT_TRUE(std::equal(bytes.begin() + 12, bytes.begin() + 20, whole.begin() + 12));  // addresses
      EXPECT_EQ(pieces[i]->context, 42u);
      payload.insert(payload.end(), bytes.begin() + 20, bytes.end());
      ReleaseRequest(pieces[i]);
    }
    EXPECT_EQ(payload, std::vector<uint8_t>(whole.begin() + 20, whole.end()));
  }
  EXPECT_EQ(driver.count(), 0u);
}

// A header with options is repeated in every piece, so each piece's payload
// starts where its header says.
TEST(FragIPEx, RepeatsHeaderOptionsInEveryPiece) {
  auto packet = ipPacket("10.1.2.3", "10.2.7.5", 17, 1000);
  packet[0] = 0x46;
  packet[20] = packet[21] = packet[22] = 0x01;  // NOP NOP NOP EOL
  packet[23] = 0x00;
  putBe16(&packet[10], 0);
  putBe16(&packet[10], foldedSum(packet.data(), 24));
  _ETH_REQUEST* request = requestFor(packet);
  FragmentArray pieces{};
  ASSERT_EQ(FragIPEx(request, pieces.data(), 576), 2);
  std::vector<uint8_t> payload;
  for (int i = 0; i < 2; ++i) {
    const auto bytes = ipBytes(pieces[i]);
    EXPECT_LE(bytes.size(), 576u);
    EXPECT_EQ(bytes[0], 0x46);
    EXPECT_EQ(std::memcmp(&bytes[20], &packet[20], 4), 0);
    EXPECT_EQ(foldedSum(bytes.data(), 24), 0);
    payload.insert(payload.end(), bytes.begin() + 24, bytes.end());
    ReleaseRequest(pieces[i]);
  }
  EXPECT_EQ(payload, std::vector<uint8_t>(packet.begin() + 24, packet.end()));
}

// The largest IPv4 packet at the smallest MTU, with the shortest and the longest
// header: every piece fits, pieces that fit a standard request get one, and the
// payload comes back whole. One more piece than the array holds is refused.
TEST(FragIPEx, LargestPacketAtMinimumMtu) {
  RecordingDriver driver;
  DriverGuard installed(&driver);
  for (unsigned header : {20u, 60u}) {
    SCOPED_TRACE(header);
    auto whole = ipPacket("10.1.2.3", "10.2.7.5", 17, 65535, 0x0000);
    whole[0] = static_cast<uint8_t>(0x40 | header / 4);
    std::fill(whole.begin() + 20, whole.begin() + header, 0x01);  // NOP options
    putBe16(&whole[10], 0);
    putBe16(&whole[10], foldedSum(whole.data(), header));
    _ETH_REQUEST* request = requestFor(whole);
    ASSERT_EQ(request->ipCapacity(), 65535u);
    FragmentArray pieces;
    const unsigned chunk = (MINIMUM_MTU - header) / 8 * 8;
    const int n = FragIPEx(request, pieces.data(), MINIMUM_MTU);
    ASSERT_EQ(n, static_cast<int>((65535 - header + chunk - 1) / chunk));
    ASSERT_LE(n, static_cast<int>(kMaxFragments));
    std::vector<uint8_t> payload;
    for (int i = 0; i < n; ++i) {
      const auto bytes = ipBytes(pieces[i]);
      EXPECT_LE(bytes.size(), MINIMUM_MTU);
      EXPECT_EQ(pieces[i]->ipCapacity(), kMaxIpPacketSize);
      EXPECT_EQ(foldedSum(bytes.data(), header), 0);
      EXPECT_EQ((be16(&bytes[6]) & 0x1FFF) * 8u, static_cast<unsigned>(i) * chunk);
      payload.insert(payload.end(), bytes.begin() + header, bytes.end());
      ReleaseRequest(pieces[i]);
    }
    EXPECT_EQ(payload, std::vector<uint8_t>(whole.begin() + header, whole.end()));
  }
  EXPECT_EQ(driver.count(), 0u);

  // Pieces larger than a standard request get room for themselves.
  _ETH_REQUEST* request = requestFor(ipPacket("10.1.2.3", "10.2.7.5", 17, 9000));
  FragmentArray pieces;
  ASSERT_EQ(FragIPEx(request, pieces.data(), 4000), 3);
  EXPECT_EQ(pieces[0]->ipCapacity(), 3996u);
  EXPECT_EQ(pieces[2]->ipCapacity(), 3996u);
  for (int i = 0; i < 3; ++i) ReleaseRequest(pieces[i]);
}

TEST(FragIPEx, FitsWholeOrRefusesSmallMtu) {
  // Fits: the request itself is the one piece.
  _ETH_REQUEST* request = requestFor(ipPacket("10.1.2.3", "10.2.7.5", 17, 576));
  _ETH_REQUEST* original = request;
  FragmentArray pieces{};
  EXPECT_EQ(FragIPEx(request, pieces.data(), 576), 1);
  EXPECT_EQ(pieces[0], original);
  EXPECT_EQ(request, nullptr);
  ReleaseRequest(pieces[0]);

  // Below the minimum MTU the request stays with the caller, untouched.
  const auto packet = ipPacket("10.1.2.3", "10.2.7.5", 17, 300);
  request = requestFor(packet);
  EXPECT_EQ(FragIPEx(request, pieces.data(), 199), -1);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(ipBytes(request), packet);
  ReleaseRequest(request);
}

// The largest inner packet each association can carry in a 1500-byte frame;
// one byte more must not fit (checked against the encapsulation's own rule:
// tunnel header 12 + padded body + ICV + 42 bytes of frame headers <= 1500).
TEST(TunnelInnerLimit, LargestInnerPacketThatFits) {
  struct Case {
    const char* name;
    uint32_t block;
    uint32_t icv;
    uint16_t mtu;
    uint16_t limit;
  };
  const std::vector<Case> cases = {
      {"aes sha1", 16, 20, 1500, 1422},   {"aes sha256", 16, 32, 1500, 1406}, {"3des sha1", 8, 20, 1500, 1422},
      {"3des md5", 8, 16, 1500, 1422},    {"no cipher sha1", 0, 20, 1500, 1424},
      {"aes sha1, mtu 576", 16, 20, 576, 494}, {"route above 1500", 16, 20, 1604, 1422},
      {"nothing fits", 16, 32, 90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S_BSAD sa;
    sa.blockLength = c.block;
    sa.icvLength = c.icv;
    const uint16_t limit = TunnelInnerLimit(c.mtu, sa);
    EXPECT_EQ(limit, c.limit);
    const unsigned block = c.block == 0 ? 1 : c.block;
    auto tunnel = [&](unsigned inner) { return 12 + (inner + 2 + block - 1) / block * block + c.icv; };
    const unsigned frame = std::min<unsigned>(c.mtu, 1500);
    if (limit > 0) {
      EXPECT_LE(tunnel(limit) + 42, frame);
    }
    EXPECT_GT(tunnel(limit + 1u) + 42, frame);
  }
}

}  // namespace
