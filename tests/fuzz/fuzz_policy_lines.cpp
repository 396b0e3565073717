// The policy text files: every line through the line parser, then the whole
// text through the file loader into fresh tables, which are then searched
// with a few packets.
#include <arpa/inet.h>

#include <sstream>
#include <string>

#include "fuzz_policy_context.h"
#include "fuzz_support.h"
#include "vexa/packet/packet_format.h"
#include "vexa/policy/spad_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitCrypto();
  static fuzz::PolicyContext context;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string error;
    CSPADTables::toSpadEntry(line, htons(999), inet_addr("10.1.2.3"), &error);
  }

  CSPADTables tables(context);
  std::istringstream priority(text);
  tables.readSpadFiles(priority, tables.priorityInbound(), tables.priorityOutbound());
  std::istringstream general(text);
  tables.readSpadFiles(general, tables.generalInbound(), tables.generalOutbound());
  static const CPacketFormat kPackets[] = {
      fuzz::ProbePacket("10.1.2.3", "192.0.2.7", 6, 40000, 443),
      fuzz::ProbePacket("192.0.2.7", "10.1.2.3", 17, 999, 999),
      fuzz::ProbePacket("198.51.100.9", "203.0.113.1", 1, 0, 0),
  };
  for (const CPacketFormat& packet : kPackets) {
    for (uint32_t worker = 0; worker < 2; ++worker) {
      tables.findOSPAD(worker, packet);
      tables.findISPAD(worker, packet);
    }
  }
  tables.findSPI(100);
  tables.clearAll();
  return 0;
}
