// The traffic log filter file: the text through the rule reader, each line
// also through the rule constructor, and every rule read matched against a
// few packets.
#include <arpa/inet.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/log_filter.h"

namespace {

CPacketFormat Packet(const char* src, const char* dst, uint8_t protocol, uint16_t srcPort, uint16_t dstPort,
                     bool inbound, uint32_t userId) {
  CPacketFormat p;
  p.etherType = 0x0800;
  p.verIhl = 0x45;
  p.protocol = protocol;
  p.srcAddr = inet_addr(src);
  p.dstAddr = inet_addr(dst);
  p.srcPort = htons(srcPort);
  p.dstPort = htons(dstPort);
  p.inbound = inbound;
  p.userId = userId;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::vector<LogFilter::RejectedLine> rejected;
  const std::vector<LogFormatRec> rules = LogFilter::parseRules(in, &rejected);

  // The constructor's own contract: a rule or one of its two exception types.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (LogFormatRec::isComment(line)) continue;
    try {
      LogFormatRec rule(line);
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    }
  }

  static const CPacketFormat kPackets[] = {
      Packet("10.1.2.3", "192.0.2.7", 6, 40000, 443, true, 0),
      Packet("192.0.2.7", "10.1.2.3", 17, 999, 999, false, 7),
      Packet("198.51.100.9", "203.0.113.1", 1, 0, 0, true, 42),
  };
  for (const LogFormatRec& rule : rules)
    for (const CPacketFormat& packet : kPackets) rule.isMatchedWithLogFilter(packet);
  return 0;
}
