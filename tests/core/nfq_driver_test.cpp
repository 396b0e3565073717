#include "driver/nfq_filter_driver.h"
#include "vexa/packet/eth_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(NfqDriverTest, ConvertsAPayloadIntoAnEthernetFrameImage) {
  std::vector<uint8_t> payload(60);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  std::memset(request->buffer.get(), 0xAB, kRequestBufferSize);  // stale contents must not survive
  const uint32_t idNetOrder = htonl(0x01020304);

  nfq_filter_driver::convert_to_vexapacket(payload.data(), 60, idNetOrder, request);

  EXPECT_EQ(request->context, idNetOrder);
  EXPECT_EQ(request->direction(), 0u);
  EXPECT_EQ(request->frameLength(), 74u);
  EXPECT_EQ(request->etherType(), 0x0800);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(request->frame()[i], 0) << "MAC byte " << i;
  EXPECT_EQ(std::memcmp(request->ip(), payload.data(), payload.size()), 0);
  EXPECT_EQ(request->ip()[60], 0);
  EXPECT_EQ(request->ip()[kMaxIpPacketSize - 1], 0);
  ReleaseRequest(request);
}

TEST(NfqDriverTest, VerdictsWithoutAnOpenQueueFail) {
  nfq_filter_driver driver;
  EXPECT_STREQ(driver.GetName(), "NFQUEUE");
  EXPECT_FALSE(driver.SendPacket(nullptr));
  EXPECT_FALSE(driver.DropPacket(nullptr));
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  EXPECT_FALSE(driver.SendPacket(request));
  EXPECT_FALSE(driver.DropPacket(request));
  ReleaseRequest(request);
}

TEST(NfqDriverTest, RejectsInjectedPacketsThatAreNotIPv4Sized) {
  nfq_filter_driver driver;
  std::vector<uint8_t> tooShort(19);
  EXPECT_FALSE(driver.InjectPacket(tooShort));
}

}  // namespace
