#include "vexa/paths/route_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "test_packets.h"
#include "utils/shell_runner.h"

namespace {

const std::vector<uint32_t> kLocal = {addr("10.1.2.1"), addr("10.9.8.1")};

// A probe fragment: UDP first fragment (pattern after the UDP header) or a
// later fragment (pattern right after the IP header).
std::vector<uint8_t> probeFragment(const char* source, bool first, uint8_t protocol = 17) {
  auto packet = ipPacket(source, "10.9.8.2", protocol, 1500, first ? 0x2000 : 0x00B9);
  const auto payload = routeProbePayload();
  const size_t at = first ? 28 : 20;
  std::memcpy(&packet[at], payload.data(), packet.size() - at);
  return packet;
}

TEST(RouteProbe, RecognisesOnlyOwnProbeFragments) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool reply;
    bool replyFrag;
  };
  auto corrupted = probeFragment("10.9.8.1", true);
  const auto whole = probeFragment("10.9.8.1", true);
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 32);
  corrupted[31] ^= 0xFF;
  const std::vector<Case> cases = {
      {"first fragment from a local address", probeFragment("10.9.8.1", true), true, false},
      // The pattern repeats every 8 bytes, so a later fragment also shows it 28 bytes
      // in: the inbound path asks IsRouteReplyFrag first.
      {"later fragment from a local address", probeFragment("10.1.2.1", false), true, true},
      {"from another host", probeFragment("10.9.8.7", true), false, false},
      {"not UDP", probeFragment("10.9.8.1", true, 6), false, false},
      {"pattern broken", corrupted, false, false},
      {"too short to hold the pattern", cut, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto packet = c.packet;
    if (packet.size() < 1500) putBe16(&packet[2], static_cast<uint16_t>(packet.size()));
    _ETH_REQUEST* request = requestFor(packet);
    EXPECT_EQ(IsRouteReply(request, kLocal), c.reply);
    EXPECT_EQ(IsRouteReplyFrag(request, kLocal), c.replyFrag);
    ReleaseRequest(request);
  }
  _ETH_REQUEST* arp = requestFor(probeFragment("10.9.8.1", true));
  arp->setEtherType(0x0806);
  EXPECT_FALSE(IsRouteReply(arp, kLocal));
  ReleaseRequest(arp);
}

// The probe: a background ping through the shell runner, then 1504 bytes of
// the pattern to the peer's tunnel port (a local socket stands in for the peer).
TEST(RouteProbe, PingsAndSendsThePatternDatagram) {
  std::vector<std::string> commands;
  auto previous = varnek::setShellRunner([&](const std::string& command) {
    commands.push_back(command);
    return 0;
  });

  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)), 0);
  socklen_t length = sizeof(bound);
  getsockname(peer, reinterpret_cast<sockaddr*>(&bound), &length);

  EXPECT_TRUE(RouteRequestEx(htonl(INADDR_LOOPBACK), bound.sin_port));
  pollfd ready{peer, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  std::vector<uint8_t> received(4000);
  const ssize_t got = recv(peer, received.data(), received.size(), 0);
  close(peer);
  varnek::setShellRunner(previous);

  ASSERT_EQ(got, 1504);
  const auto payload = routeProbePayload();
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received.begin()));
  EXPECT_EQ(received[0], 0x47);
  EXPECT_EQ(received[1503], 0x46);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "ping -c 1 -s 1 127.0.0.1 &");
}

}  // namespace
