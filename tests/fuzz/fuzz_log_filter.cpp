// The traffic log filter file: the text through the rule reader, each line
// also through the rule constructor, and every rule read matched against a
// few packets.
#include <arpa/inet.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "logging/log_filter.h"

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
      fuzz::ProbePacket("10.1.2.3", "192.0.2.7", 6, 40000, 443, true, 0),
      fuzz::ProbePacket("192.0.2.7", "10.1.2.3", 17, 999, 999, false, 7),
      fuzz::ProbePacket("198.51.100.9", "203.0.113.1", 1, 0, 0, true, 42),
  };
  for (const LogFormatRec& rule : rules)
    for (const CPacketFormat& packet : kPackets) rule.isMatchedWithLogFilter(packet);
  return 0;
}
