/*
 * Tests for the _ETH_REQUEST packet buffer: how its makers fill, size and copy it, where its
 * header accessors write, how GrowRequest enlarges it, and how released standard requests are
 * recycled. Every request comes from MakeEmptyRequest, MakeRequestWithCapacity, DuplicateRequest
 * or DuplicateRequestForFragment and goes back through ReleaseRequest. Tests that do not release
 * by hand hold the request in RequestPtr. The pool tests depend on call order: each standard make
 * takes one pooled request and each release of a standard request returns one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "packet_builder.h"
#include "vexa/packet/eth_request.h"

using namespace packet_test;

TEST(Request, EmptyRequestIsZeroFilledAndKeepsContext) {
  int marker = 0;
  // The void pointer passed in is stored as an integer in context, so the verdict can later be
  // matched to its caller.
  _ETH_REQUEST* r = MakeEmptyRequest(&marker);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->context, reinterpret_cast<uintptr_t>(&marker));
  EXPECT_TRUE(std::all_of(r->buffer.get(), r->buffer.get() + kRequestBufferSize, [](uint8_t b) { return b == 0; }));
  // The frame starts at 52 and the IP packet at 66, which leaves 14 bytes for the Ethernet header.
  EXPECT_EQ(r->ip() - r->buffer.get(), 66);
  EXPECT_EQ(r->frame() - r->buffer.get(), 52);
  // ReleaseRequest takes the pointer by reference and sets it to null, so a second release of the
  // same variable must be a no-op.
  ReleaseRequest(r);
  EXPECT_EQ(r, nullptr);
  ReleaseRequest(r);  // null is ignored
  EXPECT_EQ(r, nullptr);
}

// Direction sits at byte 16 and frame length at byte 20. The ether type is stored high byte first
// at 64 and 65, the last two bytes of the 14-byte header that begins at 52.
TEST(Request, HeaderWordsLandAtTheirOffsets) {
  RequestPtr r(MakeEmptyRequest(nullptr));
  r->setDirection(1);
  r->setFrameLength(74);
  r->setEtherType(0x0806);
  EXPECT_EQ(r->buffer[16], 1);
  EXPECT_EQ(r->buffer[20], 74);
  EXPECT_EQ(r->buffer[64], 0x08);
  EXPECT_EQ(r->buffer[65], 0x06);
  EXPECT_EQ(r->direction(), 1u);
  EXPECT_EQ(r->frameLength(), 74u);
  EXPECT_EQ(r->etherType(), 0x0806);
}

TEST(Request, DuplicatesCopyWholeBufferOrOnlyFragmentTemplate) {
  Ipv4Fields ip;
  ip.protocol = 17;
  ip.transport = udpDatagram(5000, 443, payloadOf(1400));
  RequestPtr original = requestWith(ip);
  original->context = 0x1122334455667788ull;
  // Marking a spare byte makes the whole-buffer comparison show that the full copy carries it too.
  original->buffer[kSpareOffset] = 0x5A;

  RequestPtr full(DuplicateRequest(original.get()));
  EXPECT_EQ(full->context, original->context);
  EXPECT_NE(full->buffer.get(), original->buffer.get());
  EXPECT_TRUE(std::equal(full->buffer.get(), full->buffer.get() + kRequestBufferSize, original->buffer.get()));

  RequestPtr frag(DuplicateRequestForFragment(original.get()));
  EXPECT_EQ(frag->context, original->context);
  // A fragment template keeps only the frame headers and a 20-byte IPv4 header; everything after
  // that comes out zero.
  const size_t kept = kIpPacketOffset + 20;
  EXPECT_TRUE(std::equal(frag->buffer.get(), frag->buffer.get() + kept, original->buffer.get()));
  EXPECT_TRUE(std::all_of(frag->buffer.get() + kept, frag->buffer.get() + kRequestBufferSize,
                          [](uint8_t b) { return b == 0; }));

  // The copies are independent of the original.
  original->ip()[30] ^= 0xFF;
  // Flipping a byte of the original after copying shows that the full copy has its own storage.
  EXPECT_NE(full->ip()[30], original->ip()[30]);
}

// Requests for packets beyond 1500 bytes: sized between the standard capacity
// and the largest IPv4 packet, zero-filled, and copied with their capacity.
TEST(Request, CapacityBeyondTheStandardRequest) {
  // Requested capacities are raised to 1500 and capped at 65535. The buffer holds 66 bytes before
  // the IP packet and 2 after it, so a capacity of 9000 gives 9068 bytes.
  struct Case {
    size_t asked;
    size_t capacity;
  } cases[] = {{100, 1500}, {1500, 1500}, {9000, 9000}, {65535, 65535}, {100000, 65535}};
  for (const auto& c : cases) {
    RequestPtr r(MakeRequestWithCapacity(nullptr, c.asked));
    EXPECT_EQ(r->ipCapacity(), c.capacity) << c.asked;
    EXPECT_EQ(r->bufferSize(), 66 + c.capacity + 2);
    EXPECT_TRUE(std::all_of(r->buffer.get(), r->buffer.get() + r->bufferSize(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(RequestPtr(MakeEmptyRequest(nullptr))->ipCapacity(), kMaxIpPacketSize);

  RequestPtr big(MakeRequestWithCapacity(nullptr, 3000));
  big->context = 77;
  for (size_t i = 0; i < 3000; ++i) big->ip()[i] = static_cast<uint8_t>(i * 13 + 1);
  // 3014 is the 3000-byte packet plus the 14-byte Ethernet header.
  big->setFrameLength(3014);
  RequestPtr copy(DuplicateRequest(big.get()));
  EXPECT_EQ(copy->ipCapacity(), 3000u);
  EXPECT_EQ(copy->context, 77u);
  EXPECT_TRUE(std::equal(copy->buffer.get(), copy->buffer.get() + copy->bufferSize(), big->buffer.get()));
  // A fragment template needs no more than a standard request unless asked.
  EXPECT_EQ(RequestPtr(DuplicateRequestForFragment(big.get()))->ipCapacity(), kMaxIpPacketSize);
  // Passing a capacity to the fragment duplicate sizes it that way instead of at the standard
  // size.
  EXPECT_EQ(RequestPtr(DuplicateRequestForFragment(big.get(), 4000))->ipCapacity(), 4000u);
}

TEST(Request, GrowKeepsContentsAndNeverShrinks) {
  RequestPtr r(MakeEmptyRequest(nullptr));
  r->setFrameLength(1514);
  for (size_t i = 0; i < kMaxIpPacketSize; ++i) r->ip()[i] = static_cast<uint8_t>(i + 3);
  std::vector<uint8_t> before(r->buffer.get(), r->buffer.get() + r->bufferSize());
  // Growing keeps the old bytes and zero-fills the added tail.
  GrowRequest(r.get(), 9000);
  ASSERT_EQ(r->ipCapacity(), 9000u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), r->buffer.get()));
  EXPECT_TRUE(std::all_of(r->buffer.get() + before.size(), r->buffer.get() + r->bufferSize(),
                          [](uint8_t b) { return b == 0; }));
  // A smaller request leaves the capacity unchanged.
  GrowRequest(r.get(), 2000);
  EXPECT_EQ(r->ipCapacity(), 9000u);
}

TEST(TunnelIdentity, PacksProtocolAndPortInOneWord) {
  TunnelProtPort pp;
  EXPECT_EQ(pp.protocol(), 0);
  EXPECT_EQ(pp.port(), 0);
  // The port is taken already in network order and is returned as given.
  pp.set(17, htons(7001));
  EXPECT_EQ(pp.protocol(), 17);
  EXPECT_EQ(pp.port(), htons(7001));
}

// Standard requests are recycled: a released one is taken again by the next
// maker, which still hands out what it promises (zeros, or exactly the copied
// template), so nothing of the packet it held before shows through.
TEST(Request, RecycledRequestsCarryNothingOfTheirLastPacket) {
  ReserveRequests(4);
  const std::size_t pooled = PooledRequestCount();
  // Requests released by earlier tests may already sit in the pool, so the count can be above 4.
  ASSERT_GE(pooled, 4u);

  _ETH_REQUEST* used = MakeEmptyRequest(nullptr);
  EXPECT_EQ(PooledRequestCount(), pooled - 1);
  // The buffer is dirtied so the next maker has to prove it clears it.
  std::fill(used->buffer.get(), used->buffer.get() + kRequestBufferSize, 0xAB);
  _ETH_REQUEST* const address = used;
  ReleaseRequest(used);
  EXPECT_EQ(PooledRequestCount(), pooled);

  _ETH_REQUEST* again = MakeEmptyRequest(reinterpret_cast<void*>(9));
  // The pool is last in, first out, so this address comes back on the next take.
  EXPECT_EQ(again, address);  // the pool hands out the most recent first
  EXPECT_EQ(again->context, 9u);
  EXPECT_TRUE(std::all_of(again->buffer.get(), again->buffer.get() + kRequestBufferSize, [](uint8_t b) { return b == 0; }));
  Ipv4Fields ip;
  ip.transport = udpDatagram(1, 2, payloadOf(100));
  RequestPtr original = requestWith(ip);
  std::fill(again->buffer.get(), again->buffer.get() + kRequestBufferSize, 0xCD);
  ReleaseRequest(again);
  // The fragment duplicate also takes the pooled block and must zero past the copied header,
  // despite the 0xCD fill.
  RequestPtr piece(DuplicateRequestForFragment(original.get()));
  EXPECT_EQ(piece.get(), address);
  EXPECT_TRUE(std::equal(piece->buffer.get(), piece->buffer.get() + kIpPacketOffset + 20, original->buffer.get()));
  EXPECT_TRUE(std::all_of(piece->buffer.get() + kIpPacketOffset + 20, piece->buffer.get() + kRequestBufferSize,
                          [](uint8_t b) { return b == 0; }));
}

// Larger requests are rare; they are freed, never kept.
TEST(Request, LargeRequestsAreNotPooled) {
  const std::size_t pooled = PooledRequestCount();
  _ETH_REQUEST* large = MakeRequestWithCapacity(nullptr, 9000);
  // A request with a capacity of 9000 is freed on release, so the pool count stays as it was.
  ReleaseRequest(large);
  EXPECT_EQ(PooledRequestCount(), pooled);
  _ETH_REQUEST* grown = MakeEmptyRequest(nullptr);
  const std::size_t afterTake = PooledRequestCount();
  // Once grown, a request taken from the pool is not returned to it on release.
  GrowRequest(grown, 4000);
  ReleaseRequest(grown);
  EXPECT_EQ(PooledRequestCount(), afterTake);
}
