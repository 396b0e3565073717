#pragma once
// One rule of the security policy database: a selector (addresses, protocol,
// ports, user) and a decision (reject, forward, or apply a tunnel).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vexa/tunnel/association_counters.h"
#include "vexa/tunnel/sad.h"

class CPacketFormat;

// List kind and direction: bit 2 = outbound, bit 4 = keyed by destination,
// bit 1 = keyed by an address (source unless bit 4 is set).
enum ESPAD_Type : uint32_t {
  SPAD_GI = 0,
  SPAD_SI = 1,
  SPAD_GO = 2,
  SPAD_SO = 3,
  SPAD_DI = 5,
  SPAD_DO = 7,
};

enum EAction : uint32_t {
  ACTION_REJECT = 0,
  ACTION_APPLY = 1,
  ACTION_FORWARD = 2,
};

// Display names, each exactly seven characters.
extern const char* const EAction_Names[3];
// Display name of an action; "Unknown" for a value outside the table.
const char* GetActionName(uint32_t action);

// How much of an added entry the policies log shows.
enum AddPolicyLogType : uint8_t {
  ADD_POLICY_LOG_OFF = 1,
  ADD_POLICY_LOG_MINIMUM = 2,
  ADD_POLICY_LOG_FULL = 3,
};

// Serial numbers ("PNO") handed to entries as they are constructed.
uint32_t getNextPolSerialNumber();
void resetPolSerialNumber();

// Address value meaning "any of the gateway's own addresses" in a selector.
inline constexpr uint32_t SPAD_ADDR_ME = 0xFFFFFFFFu;

// All addresses are network byte order; ports are network byte order in the
// low 16 bits of their word.
class CSPADEntry {
 public:
  CSPADEntry();
  ~CSPADEntry();
  CSPADEntry(const CSPADEntry&) = delete;
  CSPADEntry& operator=(const CSPADEntry&) = delete;

  std::array<uint8_t, 64> hashKey{};
  std::array<uint8_t, 64> cipherKey{};
  uint32_t uid = 0;
  uint32_t type = SPAD_GI;
  uint32_t srcAddr = 0;
  uint32_t srcMask = 0;
  uint32_t dstAddr = 0;
  uint32_t dstMask = 0;
  uint32_t protocol = 0;
  uint32_t srcPortFrom = 0;
  uint32_t dstPortFrom = 0;
  uint32_t srcPortTo = 0;
  uint32_t dstPortTo = 0;
  uint32_t action = ACTION_REJECT;
  uint32_t hashAlg = 0;
  uint32_t cipherAlg = 0;
  S_BSAD sa{};
  uint32_t tunnelLocal = 0;
  uint32_t tunnelRemote = 0;
  uint64_t replayWindow = 0;
  uint32_t natAddr = 0;
  uint32_t vip = 0xFFFFFFFFu;
  uint32_t serialNumber;
  uint32_t policyId = 0;
  uint8_t compress = 0;
  uint8_t srcIsRange = 0;
  uint8_t dstIsRange = 0;
  // Traffic of the association, per worker; read with associationTotals().
  AssociationCounters counters;

  bool isInbound() const { return type == SPAD_GI || type == SPAD_SI || type == SPAD_DI; }
  bool isOutbound() const { return (type & 2u) != 0; }

  // Does this entry govern `packet`? `peer` is the outer source of the
  // tunnel packet that carried it (0 for table lookups); `localAddrs` are
  // the gateway's own addresses, first address first.
  bool match(uint32_t worker, CPacketFormat packet, uint32_t peer, const std::vector<uint32_t>& localAddrs) const;
  // The same test without the trace line: the lookup index tries candidates
  // out of list order and traces only the winner.
  bool selects(const CPacketFormat& packet, uint32_t peer, const std::vector<uint32_t>& localAddrs) const;
  // Appends " PID-.. PNO-..[ UID:..] H|M" to the worker's trace buffer.
  void Print(uint32_t worker, bool foundBySpi, bool withUser) const;
  // The add-policy log line for the given log type.
  std::string toString(uint8_t logType) const;
  // Writes toString to the policies log unless the type is Off.
  void printComplete(uint8_t logType) const;
};

// The association's traffic summed over the workers (hold the table lock for
// an exact figure).
inline AssociationCounters::Totals associationTotals(const CSPADEntry& entry) { return entry.counters.totals(); }

// Name of a crypto algorithm id, or empty when the library does not know it.
std::string spadAlgName(uint32_t id);
// Id of a crypto algorithm name, or 0 when the library does not know it.
uint32_t spadAlgId(const std::string& name);
