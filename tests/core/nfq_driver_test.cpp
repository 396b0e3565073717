#include "driver/nfq_filter_driver.h"
#include "vexa/packet/eth_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

#include "utils/shell_runner.h"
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

namespace {

// Without an open queue the capture thread idles; Dispose ends it and removes
// the rules through the driver's own script paths.
TEST(NfqDriverTest, DisposeEndsTheCaptureThread) {
  char pattern[] = "/tmp/vexa-nfq-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  RuleScriptPaths paths;
  paths.templatePath = dir + "/netfilter.template";
  paths.upScript = dir + "/up.sh";
  paths.downScript = dir + "/down.sh";
  std::ofstream(paths.templatePath) << "iptables -A FORWARD -j NFQUEUE\n";
  std::vector<std::string> commands;
  auto previous = varnek::setShellRunner([&commands](const std::string& command) {
    commands.push_back(command);
    return 0;
  });
  {
    nfq_filter_driver driver(paths);
    driver.Start();
    EXPECT_TRUE(driver.isStarted());
    testing::internal::CaptureStdout();
    driver.Dispose();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nExit capture thread");
    EXPECT_FALSE(driver.isStarted());
  }
  varnek::setShellRunner(previous);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "bash " + paths.downScript);
  std::filesystem::remove_all(dir);
}

}  // namespace
