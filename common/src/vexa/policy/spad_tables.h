#pragma once
// The policy database: four ordered lists, four address-keyed tables, the SPI
// bank and the per-user index of keyed lists. Every change is made with the
// engine's policy lock held; the workers only search.
#include <cstdint>
#include <istream>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexa/policy/gspad_item.h"
#include "vexa/policy/spad_context.h"
#include "vexa/policy/spad_entry.h"
#include "vexa/policy/spad_list.h"

class CPacketFormat;
class CSPADTables;

// The tables own their entries; the SPI bank and PeerIDMap only refer to them.
using SpadKeyedTable = std::unordered_map<uint32_t, SpadList>;

// For each user, the keyed-table lists that hold that user's entries.
class PeerIDMap {
 public:
  explicit PeerIDMap(CSPADTables& tables) : tables_(tables) {}
  // Records `list` for `uid` unless it is already recorded.
  void addList(uint32_t uid, SpadList* list);
  std::vector<SpadList*>* find(uint32_t uid);
  void erase(uint32_t uid) { map_.erase(uid); }
  // Deletes every user's keyed entries and empties the map.
  void clear();
  size_t size() const { return map_.size(); }

 private:
  CSPADTables& tables_;
  std::unordered_map<uint32_t, std::vector<SpadList*>> map_;
};

class CSPADTables {
 public:
  explicit CSPADTables(ISpadEngineContext& context);
  ~CSPADTables();
  CSPADTables(const CSPADTables&) = delete;
  CSPADTables& operator=(const CSPADTables&) = delete;

  // ---- lookups (workers) ----
  CSPADEntry* findOSPAD(uint32_t worker, const CPacketFormat& packet);
  CSPADEntry* findISPAD(uint32_t worker, const CPacketFormat& packet);
  // The inbound entry filed under `spi`, or null.
  CSPADEntry* findSPI(uint32_t spi) const;

  // ---- the tables ----
  // Type 0 / 2 with `priority` give the priority lists; type 0 without it
  // the general inbound list; anything else the general outbound list.
  SpadList& getSpadList(uint32_t type, bool priority);
  SpadList& generalInbound() { return generalIn_; }
  SpadList& generalOutbound() { return generalOut_; }
  SpadList& priorityInbound() { return priorityIn_; }
  SpadList& priorityOutbound() { return priorityOut_; }
  // The keyed table of a keyed type (1, 3, 5, 7), or null.
  SpadKeyedTable* keyedTable(uint32_t type);
  SpadKeyedTable& srcOutboundTable() { return srcOut_; }
  SpadKeyedTable& dstOutboundTable() { return dstOut_; }
  SpadKeyedTable& srcInboundTable() { return srcIn_; }
  SpadKeyedTable& dstInboundTable() { return dstIn_; }
  size_t spiBankSize() const { return spiBank_.size(); }
  PeerIDMap& peerIdMap() { return peerIdMap_; }

  // ---- adding ----
  // Files one entry (from a text line or a builder). Returns true when the
  // entry was filed; a refused entry is logged and destroyed. The list is
  // used for the general types 0 and 2 only.
  bool AddPolicy(std::unique_ptr<CSPADEntry> entry, SpadList& list, bool append);
  bool AddPolicyEx(std::unique_ptr<CSPADEntry> entry, SpadList& list, bool append);
  // Builds and files entries from flat records into the general lists; the
  // batch keeps its own order at the back (append) or the front. Returns
  // false when a mirror could not be built (the rest of the batch is not
  // inserted).
  bool InsertGPol(uint32_t count, const GSPADItem* items, bool append);
  bool FillSPADEntryWithAGSPADItem(CSPADEntry& entry, const GSPADItem& item);
  // Builds the inbound mirror of an outbound entry into `mirror`.
  bool MakeMirror(const CSPADEntry& outbound, CSPADEntry& mirror);

  // ---- keyed tables ----
  void RegisterIP_ID(std::unique_ptr<CSPADEntry> entry);
  SpadList* findIpSpad(uint32_t type, uint32_t address);
  // The list filed under `address` (created empty when missing).
  SpadList& insertIpSpad(uint32_t type, uint32_t address);
  // Removes the key when its list is empty; true when it was removed.
  bool eraseIpEmptySpadList(uint32_t type, uint32_t address);

  // ---- SPI bank ----
  // Files the entry under its SPI unless the SPI is 0 or already filed.
  bool AddToSPIBank(CSPADEntry* entry);
  void unregisterSPI(uint32_t spi);

  // ---- deletion ----
  static void closeCryptoHandles(CSPADEntry& entry);
  void clearSpadList(SpadList& list);
  // Deletes the user's entries of one keyed list; returns true when the list
  // became empty and was released with its key.
  bool removePeerFromSpadList(SpadList& list, uint32_t uid);
  void removePeerFromSpadLists(std::vector<SpadList*>& lists, uint32_t uid);
  void DeleteUserConfiguration(uint32_t uid, uint32_t firstAddr, uint32_t secondAddr, bool release);
  void DeletePoliciesForPeerIDWithLockGuard(uint32_t uid, uint32_t firstAddr, uint32_t secondAddr, bool release);
  // PeerIDMap and the keyed tables with their entries and SPI mappings.
  void clearKeyedTables();
  // Everything: the four lists, then the keyed state and the SPI bank.
  void clearAll();

  // ---- policy text files ----
  // Parses one "vexa_spad" line. Returns null for other lines; for a
  // malformed policy line also sets `error` (when given) to the reason.
  static std::unique_ptr<CSPADEntry> toSpadEntry(const std::string& line, uint16_t tunnelPort, uint32_t firstLocal,
                                                 std::string* error = nullptr);
  void readSpadFiles(std::istream& in, SpadList& inbound, SpadList& outbound);
  // Priority and general files; the production paths unless set below.
  void ReadGHSPAD();
  void setPolicyFilePaths(std::string hspadPath, std::string gspadPath);
  void ReadUserSpads();
  void ReloadAdvanceAssignPolicy();

  // ---- predefined and gateway policies ----
  // Builds and files one entry; ports are host order, addresses network
  // order, keys of the given lengths (at most 64 bytes are used).
  bool addPolicy(uint32_t type, uint32_t srcAddr, uint32_t srcMask, uint32_t dstAddr, uint32_t dstMask,
                 uint32_t protocol, bool portIsSource, uint16_t portFrom, uint16_t portTo, uint32_t vip, uint32_t spi,
                 uint32_t action, SpadList& list, bool append, const char* digestName, const uint8_t* hashKey,
                 uint32_t hashKeyLength, const char* cipherName, const uint8_t* cipherKey, uint32_t cipherKeyLength,
                 uint32_t outerSrc, uint32_t outerDst, uint16_t outerDstPort);
  // addPolicy with the fixed predefined key and "lumo2fast".
  bool addGeneralPolicies(uint32_t type, bool addressIsSource, uint32_t address, uint32_t mask, uint32_t protocol,
                          bool portIsSource, uint16_t portFrom, uint16_t portTo, uint32_t action, uint32_t spi,
                          SpadList& list, bool append, bool noVirtualIp, const char* digestName, uint32_t outerSrc,
                          uint32_t outerDst, uint16_t outerDstPort);
  void addPredefinedClientPolicies();
  // Ports are port numbers (host order), as the controller sends them.
  void addPredefinedGatewaysPortsPolicies(const std::vector<uint16_t>& ports);
  // Address in network order, port number in host order.
  void resetSequenceNumberOfGatewayPolicies(uint32_t address, uint16_t port);

 private:
  CSPADEntry* findIn(uint32_t worker, const CPacketFormat& packet, SpadList& priority, SpadKeyedTable& byDst,
                     SpadKeyedTable& bySrc, SpadList& general);
  // Closes the handles, drops the entry's own SPI mapping and destroys it.
  void destroyEntry(std::unique_ptr<CSPADEntry> entry);
  void removePriorityFileEntries(SpadList& list);

  ISpadEngineContext& ctx_;
  SpadList generalIn_;
  SpadList generalOut_;
  SpadList priorityIn_;
  SpadList priorityOut_;
  SpadKeyedTable srcOut_;
  SpadKeyedTable dstOut_;
  SpadKeyedTable srcIn_;
  SpadKeyedTable dstIn_;
  std::unordered_map<uint32_t, CSPADEntry*> spiBank_;
  PeerIDMap peerIdMap_{*this};
  // Entries read from the priority file, dropped before it is read again.
  std::unordered_set<const CSPADEntry*> priorityFileEntries_;
  std::string hspadPath_;
  std::string gspadPath_;
};

// Converts the PAT list of the settings (host order, eight slots) into the
// engine's copy (network order, eighth slot 0) and logs the addresses. Both
// arrays hold eight words and may be the same array.
void SetPATList(const uint32_t* hostOrder, uint32_t* netOrder);
