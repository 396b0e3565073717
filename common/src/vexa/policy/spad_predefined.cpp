// Policies the gateway builds itself: the client service channel, the same
// channel towards extra gateway ports, and the forward-all default.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>

#include "logging/log.h"
#include "vexa/policy/addr_text.h"
#include "vexa/policy/spad_tables.h"

namespace {
constexpr char kPredefinedKeyHex[] = "5c1e9a0b7d2f4836a1c0e9b8d7f60312";
constexpr uint32_t kPredefinedKeyLength = 16;

// Turns the lowercase hex text into kPredefinedKeyLength bytes, two digits per byte with the first
// digit as the high nibble. The lambda handles only digits and lowercase letters.
std::array<uint8_t, kPredefinedKeyLength> predefinedKey() {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::array<uint8_t, kPredefinedKeyLength> key{};
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(digit(kPredefinedKeyHex[2 * i]) << 4 | digit(kPredefinedKeyHex[2 * i + 1]));
  }
  return key;
}

// One predefined policy. The address side is always ME with a full mask, the port is a single port
// on the given side, and noVirtualIp selects the all-ones vip.
struct PredefinedRow {
  uint32_t type;
  bool meIsSource;  // "ME to any", else "any to ME"
  uint32_t protocol;
  bool portIsSource;
  uint16_t port;
  uint32_t action;
  uint32_t spi;
  const char* digest;
  bool noVirtualIp;
};

// The client service channel, in the order it is added.
constexpr PredefinedRow kClientRows[] = {
    {SPAD_GI, false, 6, true, 892, ACTION_APPLY, 4, "sha1", true},
    {SPAD_GO, false, 6, true, 892, ACTION_FORWARD, 0, "md5", true},
    {SPAD_GI, true, 6, false, 892, ACTION_FORWARD, 0, "md5", true},
    {SPAD_GO, true, 6, false, 892, ACTION_APPLY, 4, "sha1", true},
    {SPAD_GI, true, 17, false, 893, ACTION_FORWARD, 0, "md5", false},
    {SPAD_GO, true, 17, false, 893, ACTION_APPLY, 6, "sha1", true},
    {SPAD_GI, false, 17, true, 893, ACTION_APPLY, 5, "sha1", true},
    {SPAD_GO, false, 17, true, 893, ACTION_FORWARD, 0, "md5", true},
    {SPAD_GI, true, 17, false, 896, ACTION_FORWARD, 0, "md5", false},
    {SPAD_GO, true, 17, false, 896, ACTION_APPLY, 7, "sha1", true},
};
}  // namespace

// Fills a new entry with its selectors and SA parameters. A non-apply entry goes straight into
// `list` with no algorithm setup or validation. An apply entry gets algorithms, keys and tunnel
// ports and then goes through AddPolicy, which may refuse it.
bool CSPADTables::addPolicy(uint32_t type, uint32_t srcAddr, uint32_t srcMask, uint32_t dstAddr, uint32_t dstMask,
                            uint32_t protocol, bool portIsSource, uint16_t portFrom, uint16_t portTo, uint32_t vip,
                            uint32_t spi, uint32_t action, SpadList& list, bool append, const char* digestName,
                            const uint8_t* hashKey, uint32_t hashKeyLength, const char* cipherName,
                            const uint8_t* cipherKey, uint32_t cipherKeyLength, uint32_t outerSrc, uint32_t outerDst,
                            uint16_t outerDstPort) {
  auto e = std::make_unique<CSPADEntry>();
  e->type = type;
  e->srcAddr = srcAddr;
  e->srcMask = srcMask;
  e->dstAddr = dstAddr;
  e->dstMask = dstMask;
  e->protocol = protocol;
  // Only the chosen side receives the port range; the ports of the other side are left as the
  // entry was constructed.
  if (portIsSource) {
    e->srcPortFrom = spadPortNet(portFrom);
    e->srcPortTo = spadPortNet(portTo);
  } else {
    e->dstPortFrom = spadPortNet(portFrom);
    e->dstPortTo = spadPortNet(portTo);
  }
  e->vip = vip;
  e->sa.spi = spi;
  e->action = action;
  // The outer tunnel addresses are set only when an outer destination is given; outerSrc on its
  // own is ignored.
  if (outerDst != 0) {
    e->sa.ipParam.source = outerSrc;
    e->sa.ipParam.destination = outerDst;
  }
  const uint8_t logType = ctx_.addPolicyLogType();
  // The raw pointer still names the same object after the list takes ownership. It is used only to
  // print the entry once it has been filed.
  CSPADEntry* const raw = e.get();

  // Non-apply entries bypass AddPolicy and AddPolicyEx. They do not raise the policy change count,
  // are not put in the SPI bank, and go into `list` even when their type is a keyed one.
  if (action != ACTION_APPLY) {
    if (append) {
      list.push_back(std::move(e));
    } else {
      list.push_front(std::move(e));
    }
    raw->printComplete(logType);
    return true;
  }

  e->hashAlg = spadAlgId(digestName ? digestName : "");
  // Keys longer than 64 bytes are cut to 64; a null key pointer leaves the key array as
  // constructed.
  if (hashKey) std::copy_n(hashKey, std::min<uint32_t>(hashKeyLength, 64), e->hashKey.begin());
  e->cipherAlg = spadAlgId(cipherName ? cipherName : "");
  if (cipherKey) std::copy_n(cipherKey, std::min<uint32_t>(cipherKeyLength, 64), e->cipherKey.begin());
  // A named cipher the library does not know is refused, not dropped to none.
  if (e->cipherAlg == 0 && cipherName && *cipherName) e->cipherAlg = 1;
  // Outbound tunnel packets use the engine's tunnel port as the UDP source. The destination port
  // falls back to the tunnel port when outerDstPort is 0.
  if (type == SPAD_GO) {
    e->sa.udpParam.sourcePort = ctx_.tunnelPort();
    e->sa.udpParam.destinationPort = outerDstPort != 0 ? outerDstPort : ctx_.tunnelPort();
  }
  // append is passed as false here, so an apply entry always goes to the front of `list`, whatever
  // the caller's `append` was.
  if (!AddPolicy(std::move(e), list, false)) return false;
  raw->printComplete(logType);
  return true;
}

bool CSPADTables::addGeneralPolicies(uint32_t type, bool addressIsSource, uint32_t address, uint32_t mask,
                                     uint32_t protocol, bool portIsSource, uint16_t portFrom, uint16_t portTo,
                                     uint32_t action, uint32_t spi, SpadList& list, bool append, bool noVirtualIp,
                                     const char* digestName, uint32_t outerSrc, uint32_t outerDst,
                                     uint16_t outerDstPort) {
  const auto key = predefinedKey();
  // The address and its mask go on one side only; the other side gets address 0 with mask 0.
  const uint32_t srcAddr = addressIsSource ? address : 0;
  const uint32_t srcMask = addressIsSource ? mask : 0;
  const uint32_t dstAddr = addressIsSource ? 0 : address;
  const uint32_t dstMask = addressIsSource ? 0 : mask;
  // The same predefined key is used both as the hash key and as the cipher key.
  return addPolicy(type, srcAddr, srcMask, dstAddr, dstMask, protocol, portIsSource, portFrom, portTo,
                   noVirtualIp ? 0xFFFFFFFFu : 0, spi, action, list, append, digestName, key.data(), key.size(),
                   "lumo2fast", key.data(), key.size(), outerSrc, outerDst, outerDstPort);
}

void CSPADTables::addPredefinedClientPolicies() {
  logPolicies(LOG_INFO, "Loading client predefined policy list by system.");
  // Each row is added at the front of its type's priority list. After the loop the rows therefore
  // sit in reverse table order, and the last row of each type is met first.
  for (const PredefinedRow& r : kClientRows) {
    addGeneralPolicies(r.type, r.meIsSource, SPAD_ADDR_ME, 0xFFFFFFFFu, r.protocol, r.portIsSource, r.port, r.port,
                       r.action, r.spi, getSpadList(r.type, true), false, r.noVirtualIp, r.digest, 0, 0, 0);
  }
}

void CSPADTables::addPredefinedGatewaysPortsPolicies(const std::vector<uint16_t>& ports) {
  // For each port the four TCP rows are added again at the front of the priority lists, with the
  // port converted to network order as outerDstPort. Only the outbound apply row, the fourth,
  // reaches the code that reads outerDstPort.
  for (uint16_t port : ports) {
    // Rows 1 to 4: the TCP channel, its tunnel packets sent to this port.
    for (size_t i = 0; i < 4; ++i) {
      const PredefinedRow& r = kClientRows[i];
      addGeneralPolicies(r.type, r.meIsSource, SPAD_ADDR_ME, 0xFFFFFFFFu, r.protocol, r.portIsSource, r.port, r.port,
                         r.action, r.spi, getSpadList(r.type, true), false, r.noVirtualIp, r.digest, 0, 0,
                         htons(port));
    }
  }
}

// Walks every list of dstIn_ only. It zeroes the sequence of each entry whose outer source address
// and UDP source port match, comparing the address exactly as given.
void CSPADTables::resetSequenceNumberOfGatewayPolicies(uint32_t address, uint16_t port) {
  logCommons(LOG_INFO, fmt::format("Resetting gateway {}:{} policies sequence number.", spadDotted(address), port));
  const uint16_t portNet = htons(port);
  for (auto& [key, list] : dstIn_) {
    for (auto& e : list) {
      if (e && e->sa.ipParam.source == address && e->sa.udpParam.sourcePort == portNet) {
        // The store is atomic, so it does not tear against other atomic accesses to the same
        // sequence word.
        std::atomic_ref<uint32_t>(e->sa.sequence).store(0);
      }
    }
  }
}

void SetPATList(const uint32_t* hostOrder, uint32_t* netOrder) {
  // Slots 0 to 6 are converted and slot 7 is always zeroed. Each slot is read before it is
  // written, so an in-place call works.
  for (int i = 0; i < 7; ++i) netOrder[i] = htonl(hostOrder[i]);
  netOrder[7] = 0;
  // When the first slot is 0 nothing is logged. Otherwise every nonzero slot is logged with its
  // index.
  if (netOrder[0] == 0) return;
  for (int i = 0; i < 8; ++i) {
    if (netOrder[i] != 0) logCommons(LOG_INFO, fmt::format("PAT IP{}:{} ", i, spadDotted(netOrder[i])));
  }
}
