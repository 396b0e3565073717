/*
 * Tests the per-worker trace text written by PrintPacketInfo. A first line holds an
 * eight-character counter that rises by one per call, then both MACs, the direction and header
 * fields. Follow-up lines show fragment tags and offsets, and ICMP, ARP and other EtherTypes have
 * their own forms. Further tests cover per-worker buffers and flags and the hex helper. traceOf
 * resets the worker's buffer before each print, so each result holds one line.
 */
#include <gtest/gtest.h>

#include <string>

#include "packet_builder.h"
#include "vexa/packet/packet_trace.h"

using namespace packet_test;

namespace {

constexpr uint32_t kWorker = 5;
// The source MAC from requestWith comes first, then the destination.
const std::string kMacs = "[a0b1c2d3e4f5 001b213a4c5d] ";

// CheckAndFill must succeed first, because PrintPacketInfo reads the record as well as the
// request.
std::string traceOf(const RequestPtr& r, bool first, bool enabled = true) {
  CPacketFormat f;
  EXPECT_TRUE(f.CheckAndFill(r.get()));
  resetWorkerTrace(kWorker);
  PrintPacketInfo(kWorker, &f, first, r.get(), enabled);
  return workerTraceText(kWorker);
}

// Splits off the 8-character counter column of a first line.
unsigned long long counterOf(std::string& line) {
  // The counter persists across calls, so it is removed and only differences between lines are
  // compared.
  const auto counter = std::stoull(line.substr(0, 8));
  line.erase(0, 8);
  return counter;
}

RequestPtr udpFragment(uint16_t fragment, size_t payload) {
  Ipv4Fields s;
  s.protocol = 17;
  s.fragment = fragment;
  s.transport = udpDatagram(5000, 53, payloadOf(payload));
  return requestWith(s);
}

}  // namespace

TEST(PacketTrace, FirstLinesCarryCounterDirectionAndFields) {
  Ipv4Fields tcp;
  tcp.transport = tcpSegment(40000, 443, 0x18, {}, payloadOf(11));
  std::string a = traceOf(requestWith(tcp), true);
  std::string b = traceOf(requestWith(tcp), true);
  const auto ca = counterOf(a);
  EXPECT_EQ(counterOf(b), ca + 1);
  const std::string expected =
      kMacs + "I I 51   6   10.1.2.3        192.168.7.9     DF  0    40000 443   ";
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);

  tcp.direction = 1;
  std::string out = traceOf(requestWith(tcp), true);
  counterOf(out);
  // The second letter turns to O for direction 1.
  EXPECT_EQ(out.substr(kMacs.size(), 4), "I O ");
}

TEST(PacketTrace, FollowUpLinesShowFragmentTagsOffsetsAndPorts) {
  struct Case {
    const char* name;
    uint16_t fragment;
    std::string expected;
  } cases[] = {
      {"unfragmented", 0x0000, "36   17  10.1.2.3        192.168.7.9     F   0    5000  53    "},
      {"first", 0x2000, "36   17  10.1.2.3        192.168.7.9     MF  0    5000  53    "},
      {"middle", 0x20B9, "36   17  10.1.2.3        192.168.7.9     M   1480 65535 65535 "},
      {"last", 0x00B9, "36   17  10.1.2.3        192.168.7.9     N   1480 65535 65535 "},
      {"DF and MF", 0x6000, "36   17  10.1.2.3        192.168.7.9     DMF 0    5000  53    "},
  };
  for (const auto& c : cases) {
    // Each length is 36 (20 plus 8 plus 8). Non-first fragments such as 0x20B9 (MF, 185 units,
    // 1480 bytes) show 65535 in place of ports.
    EXPECT_EQ(traceOf(udpFragment(c.fragment, 8), false), kMacs + c.expected) << c.name;
  }
}

TEST(PacketTrace, IcmpArpAndOtherFrames) {
  Ipv4Fields echo;
  echo.protocol = 1;
  echo.fragment = 0;
  echo.transport = {3, 4, 0, 0, 0, 0, 0x05, 0xDC};  // type 3 code 4
  // For ICMP the last column is type and code as one word: type 3 and code 4 give 0x0304, which is
  // 772.
  EXPECT_EQ(traceOf(requestWith(echo), false), kMacs + "28   1   10.1.2.3        192.168.7.9     F   0    772   ");

  // The record says ICMP but the buffer no longer does.
  auto changed = requestWith(echo);
  CPacketFormat f;
  ASSERT_TRUE(f.CheckAndFill(changed.get()));
  // The protocol byte is changed after filling, so the record still prints 1, but the type/code
  // column shows 65535.
  changed->ip()[9] = 17;
  resetWorkerTrace(kWorker);
  PrintPacketInfo(kWorker, &f, false, changed.get(), true);
  EXPECT_EQ(workerTraceText(kWorker), kMacs + "28   1   10.1.2.3        192.168.7.9     F   0    65535 ");

  std::vector<uint8_t> arp = {0, 1, 8, 0, 6, 4, 0, 1, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 10, 1, 2, 3,
                              0, 0, 0, 0, 0, 0, 10, 1, 2, 254};
  EXPECT_EQ(traceOf(requestWith(arp, 0x0806), false),
            kMacs + "E I   L   P  10.1.2.3        10.1.2.254      ARP ");
  EXPECT_EQ(traceOf(requestWith(arp, 0x88CC, 1), false),
            kMacs + "E O   L   P  0.0.0.0         0.0.0.0         88cc");
}

TEST(PacketTrace, DisabledTracingWritesNothingAndBuffersAreSeparate) {
  Ipv4Fields tcp;
  tcp.transport = tcpSegment(1, 2, 0x10, {}, {});
  // With tracing disabled, nothing is written.
  EXPECT_EQ(traceOf(requestWith(tcp), true, false), "");

  resetWorkerTrace(0);
  resetWorkerTrace(63);
  workerTrace(0) << "zero";
  workerTrace(63) << "last";
  // Worker indices run from 0 to 63, each with its own buffer and flag. Flag 63 is set back to
  // false so it does not leak into later tests.
  workerTraceFlag(63) = true;
  EXPECT_EQ(workerTraceText(0), "zero");
  EXPECT_EQ(workerTraceText(63), "last");
  EXPECT_FALSE(workerTraceFlag(0));
  EXPECT_TRUE(workerTraceFlag(63));
  workerTraceFlag(63) = false;
  EXPECT_THROW(workerTrace(64), std::out_of_range);
}

TEST(PacketTrace, HexText) {
  const uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x10};
  // Nine bytes: two lowercase hex digits per input byte plus the terminator.
  char out[9];
  BuffToHexStr(out, bytes, 4);
  EXPECT_STREQ(out, "000aff10");
}
