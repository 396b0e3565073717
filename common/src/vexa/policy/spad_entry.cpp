/*
 * Matches packets against a policy entry's selectors and formats entries for the trace and the
 * policy log. selects is the plain test over addresses, protocol, tunnel peer, user and ports, and
 * match adds the trace output when it hits. Serial numbers come from one process-wide atomic
 * counter, and algorithm ids are turned into names through the crypto library for logging.
 */
#include "vexa/policy/spad_entry.h"

#include <arpa/inet.h>

#include <atomic>

#include <fmt/format.h>

#include "crypto/crypto_api.h"
#include "logging/log.h"
#include "vexa/packet/packet_format.h"
#include "vexa/packet/packet_trace.h"
#include "vexa/policy/addr_text.h"

const char* const EAction_Names[3] = {"Reject ", "Apply  ", "Forward"};

// Indexed by the action value; any value from 3 up prints Unknown.
const char* GetActionName(uint32_t action) { return action < 3 ? EAction_Names[action] : "Unknown"; }

namespace {
std::atomic<uint32_t> polSerialNumber{0};

const char* typeTag(uint32_t type) {
  switch (type) {
    case SPAD_GI: return " GI";
    case SPAD_SI: return " SI";
    case SPAD_GO: return " GO";
    case SPAD_SO: return " SO";
    case SPAD_DI: return " DI";
    case SPAD_DO: return " DO";
    default: return "";
  }
}

// Address test of one selector side; "ME" tries every local address.
bool sideMatches(uint32_t packetAddr, uint32_t addr, uint32_t mask, uint8_t isRange,
                 const std::vector<uint32_t>& localAddrs) {
  // An explicit address is tested directly. "ME" matches when the subnet or range of any local
  // address holds the packet address, and never when the list is empty.
  if (addr != SPAD_ADDR_ME) return InSubnet(packetAddr, addr, mask, isRange);
  for (uint32_t local : localAddrs) {
    if (InSubnet(packetAddr, local, mask, isRange)) return true;
  }
  return false;
}

bool portInRange(uint16_t packetPortNet, uint32_t fromNet, uint32_t toNet) {
  const uint16_t port = ntohs(packetPortNet);
  // Ports are compared in host order so the range is numeric, with both ends inclusive; e.g.
  // 1000-2000 accepts both 1000 and 2000.
  return port >= spadPortHost(fromNet) && port <= spadPortHost(toNet);
}

// Algorithm name for the log line: "none" for no algorithm, the id when the
// library cannot name it.
std::string logAlgName(uint32_t id) {
  if (id == 0) return "none";
  std::string name = spadAlgName(id);
  return name.empty() ? fmt::format("#{}", id) : name;
}

std::string outerEndpoint(uint32_t addr, uint16_t portNet) {
  return fmt::format("{}:{}", spadDotted(addr), ntohs(portNet));
}
}  // namespace

uint32_t getNextPolSerialNumber() { return polSerialNumber.fetch_add(1); }
void resetPolSerialNumber() { polSerialNumber.store(0); }

std::string spadAlgName(uint32_t id) {
  char name[CRYPTO_ALG_NAME_SIZE] = {};
  // Any return other than 1 counts as failure. The last byte is forced to NUL in case the library
  // filled the whole buffer.
  if (CryptoGetAlgName(id, name) != 1) return {};
  name[CRYPTO_ALG_NAME_SIZE - 1] = '\0';
  return name;
}

uint32_t spadAlgId(const std::string& name) {
  uint32_t id = 0;
  // An empty name or an unknown algorithm gives 0, the id that logAlgName prints as none.
  if (name.empty() || CryptoGetAlgID(name.c_str(), &id) != 1) return 0;
  return id;
}

CSPADEntry::CSPADEntry() : serialNumber(getNextPolSerialNumber()) {}

CSPADEntry::~CSPADEntry() {
  // Normally closed already by whoever removed the entry; a no-op then.
  CloseSAD(&sa);
  logPolicies(LOG_INFO, fmt::format("DelPol[{}] PID-{} PNO-{}", uid, policyId, serialNumber));
}

bool CSPADEntry::match(uint32_t worker, CPacketFormat packet, uint32_t peer,
                       const std::vector<uint32_t>& localAddrs) const {
  // The trace line is written only for an entry that selects the packet.
  if (!selects(packet, peer, localAddrs)) return false;
  Print(worker, false, true);
  return true;
}

bool CSPADEntry::selects(const CPacketFormat& packet, uint32_t peer, const std::vector<uint32_t>& localAddrs) const {
  if (!sideMatches(packet.srcAddr, srcAddr, srcMask, srcIsRange, localAddrs)) return false;
  if (!sideMatches(packet.dstAddr, dstAddr, dstMask, dstIsRange, localAddrs)) return false;
  if (protocol != 0 && protocol != packet.protocol) return false;
  // The peer test applies only to non-outbound entries when both peer and natAddr are nonzero. In
  // that case natAddr 0xFFFFFFFF accepts a packet whose source is the peer.
  if (peer != 0 && natAddr != 0 && !isOutbound()) {
    const bool peerOk = natAddr == peer || (natAddr == 0xFFFFFFFFu && packet.srcAddr == peer);
    if (!peerOk) return false;
  }
  // A zero uid on either side matches any user.
  if (uid != 0 && packet.userId != 0 && uid != packet.userId) return false;

  // Entries with any other protocol value, including 0, skip the port tests entirely.
  if (protocol == 1 || protocol == 6 || protocol == 17) {
    const bool portProtocol = packet.protocol == 6 || packet.protocol == 17;
    // The low 13 bits are the fragment offset; e.g. 0x2000 (only more-fragments set) gives 0, so
    // the ports of a first fragment are still tested.
    const uint16_t fragOffset = ntohs(packet.fragment) & 0x1FFFu;
    if (portProtocol && fragOffset != 0) {
      // A trailing fragment carries no ports: only port-less entries match.
      auto noPort = [](uint32_t p) { return p == 0 || p == 0xFFFFFFFFu; };
      if (!noPort(srcPortFrom) || !noPort(dstPortFrom)) return false;
    } else {
      // A from-port of 0 leaves that side unrestricted.
      if (srcPortFrom != 0 && !portInRange(packet.srcPort, srcPortFrom, srcPortTo)) return false;
      if (dstPortFrom != 0 && !portInRange(packet.dstPort, dstPortFrom, dstPortTo)) return false;
    }
  }
  return true;
}

void CSPADEntry::Print(uint32_t worker, bool foundBySpi, bool withUser) const {
  auto& trace = workerTrace(worker);
  // H is written for an entry found by SPI, and M otherwise.
  trace << " PID-" << policyId << " PNO-" << serialNumber;
  if (withUser) trace << " UID:" << uid;
  trace << (foundBySpi ? " H" : " M");
}

std::string CSPADEntry::toString(uint8_t logType) const {
  std::string s = fmt::format("AddPol  PNO-{} PID-{} UID:{:<5}", serialNumber, policyId, uid);
  // Unknown log types are treated as Full, as the settings do.
  const bool full = logType != ADD_POLICY_LOG_OFF && logType != ADD_POLICY_LOG_MINIMUM;
  if (full) s += typeTag(type);

  // Mask 0 prints ANY whatever the address. An all-ones mask is left out, so a single-host
  // selector shows only its address.
  auto side = [&s](const char* a, const char* m, uint32_t addr, uint32_t mask) {
    if (mask == 0) {
      s += fmt::format(" {}:ANY", a);
      return;
    }
    if (addr == SPAD_ADDR_ME) {
      s += fmt::format(" {}:ME", a);
    } else {
      s += fmt::format(" {}:{:<15}", a, spadDotted(addr));
    }
    if (mask != 0xFFFFFFFFu) s += fmt::format(" {}:{:<15}", m, spadDotted(mask));
  };
  side("SA", "SM", srcAddr, srcMask);
  side("DA", "DM", dstAddr, dstMask);

  s += fmt::format(" {:<3} [{:<5}-{:<5}] [{}-{}] {}", protocol, spadPortHost(srcPortFrom), spadPortHost(srcPortTo),
                   spadPortHost(dstPortFrom), spadPortHost(dstPortTo), GetActionName(action));

  // Minimum logging and reject entries stop after the action name.
  if (logType == ADD_POLICY_LOG_MINIMUM || action == ACTION_REJECT) return s;

  if (action == ACTION_APPLY) {
    s += fmt::format(" SPI:{:<9}", sa.spi);
    if (isOutbound()) {
      s += fmt::format(" OIP:{:<20} {:<20}", outerEndpoint(sa.ipParam.source, sa.udpParam.sourcePort),
                       outerEndpoint(sa.ipParam.destination, sa.udpParam.destinationPort));
    }
    // The hash algorithm comes before the cipher, and each prints as none, a library name or #id.
    s += fmt::format(" {:<8} {:<8}", logAlgName(hashAlg), logAlgName(cipherAlg));
  }
  s += compress == 1 ? " C" : " NC";
  s += srcIsRange ? " RangeIP" : " Subnet";
  s += dstIsRange ? " RangeIP" : " Subnet";
  if (isInbound() && action == ACTION_APPLY) {
    if (natAddr == 0) {
      s += " AnyNat";
    } else if (natAddr == 0xFFFFFFFFu) {
      s += " NoNat";
    } else {
      s += fmt::format(" NAT:{:<15}", spadDotted(natAddr));
    }
  }
  if (isOutbound() && (action == ACTION_APPLY || action == ACTION_FORWARD)) {
    if (vip == 0) {
      s += " VipAuto";
    } else if (vip == 0xFFFFFFFFu) {
      s += " NoVIP";
    } else {
      s += fmt::format(" VIP:{:<15}", spadDotted(vip));
    }
  }
  return s;
}

void CSPADEntry::printComplete(uint8_t logType) const {
  if (logType == ADD_POLICY_LOG_OFF) return;
  logPolicies(LOG_INFO, toString(logType));
}
