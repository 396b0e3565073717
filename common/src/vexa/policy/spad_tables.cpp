/*
 * Implements the policy database. AddPolicy and AddPolicyEx file each entry into one of four
 * ordered lists or, for a keyed type, into a per-address list of one of four keyed tables; inbound
 * entries are also filed in the SPI bank. A lookup tries the priority list, then the list keyed by
 * the packet's destination, then the list keyed by its source, then the general list, and returns
 * the first hit. PeerIDMap records which keyed lists hold each user's entries so they can be
 * deleted by uid. Every removal goes through destroyEntry, which closes the crypto handles and
 * drops the entry's own SPI mapping.
 */
#include "vexa/policy/spad_tables.h"

#include <stdexcept>

#include <fmt/format.h>

#include "logging/log.h"
#include "vexa/packet/packet_format.h"
#include "vexa/tunnel/sad.h"

namespace {
bool isKeyedType(uint32_t type) { return type == SPAD_SI || type == SPAD_SO || type == SPAD_DI || type == SPAD_DO; }
bool isGeneralType(uint32_t type) { return type == SPAD_GI || type == SPAD_GO; }
// Types with the bit of value 4 set are keyed by destination address, the others by source
// address. removePeerFromSpadList uses the same key to locate the list's slot again.
uint32_t keyOf(const CSPADEntry& e) { return (e.type & 4u) ? e.dstAddr : e.srcAddr; }

// Holds the engine's policy lock for one scope.
class PolicyLockGuard {
 public:
  explicit PolicyLockGuard(ISpadEngineContext& ctx) : ctx_(ctx) { ctx_.lockPolicies(); }
  ~PolicyLockGuard() { ctx_.unlockPolicies(); }
  PolicyLockGuard(const PolicyLockGuard&) = delete;
  PolicyLockGuard& operator=(const PolicyLockGuard&) = delete;

 private:
  ISpadEngineContext& ctx_;
};
}  // namespace

// ---------------------------------------------------------------- PeerIDMap

void PeerIDMap::addList(uint32_t uid, SpadList* list) {
  // operator[] creates an empty vector for an unknown uid. The linear scan keeps each list
  // recorded once, however many of the user's entries it holds.
  auto& lists = map_[uid];
  for (SpadList* known : lists) {
    if (known == list) return;
  }
  lists.push_back(list);
}

std::vector<SpadList*>* PeerIDMap::find(uint32_t uid) {
  auto it = map_.find(uid);
  return it == map_.end() ? nullptr : &it->second;
}

void PeerIDMap::clear() {
  // Each user's entries are deleted from their lists before the map forgets the user.
  for (auto& [uid, lists] : map_) tables_.removePeerFromSpadLists(lists, uid);
  map_.clear();
}

// ---------------------------------------------------------------- tables

CSPADTables::CSPADTables(ISpadEngineContext& context) : ctx_(context) {}

CSPADTables::~CSPADTables() { clearAll(); }

SpadList& CSPADTables::getSpadList(uint32_t type, bool priority) {
  // SPAD_GO without priority, and every type that is not general, resolve to generalOut_.
  if (type == SPAD_GI) return priority ? priorityIn_ : generalIn_;
  if (type == SPAD_GO && priority) return priorityOut_;
  return generalOut_;
}

SpadKeyedTable* CSPADTables::keyedTable(uint32_t type) {
  switch (type) {
    case SPAD_SI: return &srcIn_;
    case SPAD_SO: return &srcOut_;
    case SPAD_DI: return &dstIn_;
    case SPAD_DO: return &dstOut_;
    default: return nullptr;
  }
}

CSPADEntry* CSPADTables::findIn(uint32_t worker, const CPacketFormat& packet, SpadList& priority,
                                SpadKeyedTable& byDst, SpadKeyedTable& bySrc, SpadList& general) {
  const auto& local = ctx_.localAddresses();
  // The four sources are tried in a fixed order and the first hit wins, so a priority entry always
  // beats a keyed or general one. Keyed lists are found by exact packet address, and peer is
  // always passed as 0.
  auto first = [&]() -> CSPADEntry* {
    if (CSPADEntry* e = priority.findFirst(packet, 0, local)) return e;
    if (auto it = byDst.find(packet.dstAddr); it != byDst.end()) {
      if (CSPADEntry* e = it->second.findFirst(packet, 0, local)) return e;
    }
    if (auto it = bySrc.find(packet.srcAddr); it != bySrc.end()) {
      if (CSPADEntry* e = it->second.findFirst(packet, 0, local)) return e;
    }
    return general.findFirst(packet, 0, local);
  };
  CSPADEntry* found = first();
  // Only the governing entry is traced, as the ordered scan traced it.
  if (found != nullptr) found->Print(worker, false, true);
  return found;
}

CSPADEntry* CSPADTables::findOSPAD(uint32_t worker, const CPacketFormat& packet) {
  return findIn(worker, packet, priorityOut_, dstOut_, srcOut_, generalOut_);
}

CSPADEntry* CSPADTables::findISPAD(uint32_t worker, const CPacketFormat& packet) {
  return findIn(worker, packet, priorityIn_, dstIn_, srcIn_, generalIn_);
}

CSPADEntry* CSPADTables::findSPI(uint32_t spi) const {
  auto it = spiBank_.find(spi);
  return it == spiBank_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- adding

bool CSPADTables::AddPolicy(std::unique_ptr<CSPADEntry> entry, SpadList& list, bool append) {
  if (!entry) {
    logPolicies(LOG_ERR, "SPADEntry == NULL ");
    return false;
  }
  // An apply entry needs a hash algorithm with a name and, when a cipher is set, a cipher with a
  // name too. Other actions are not checked here.
  if (entry->action == ACTION_APPLY &&
      (spadAlgName(entry->hashAlg).empty() || (entry->cipherAlg != 0 && spadAlgName(entry->cipherAlg).empty()))) {
    logPolicies(LOG_ERR, "Algorithm not supported. Policy is not added ");
    destroyEntry(std::move(entry));
    return false;
  }
  // The change count rises for every entry that passes this check, even if AddPolicyEx then
  // refuses it.
  ctx_.incrementPolicyChangeCount();
  return AddPolicyEx(std::move(entry), list, append);
}

bool CSPADTables::AddPolicyEx(std::unique_ptr<CSPADEntry> entry, SpadList& list, bool append) {
  if (!entry) return false;
  if (!isKeyedType(entry->type) && !isGeneralType(entry->type)) {
    logPolicies(LOG_ERR, fmt::format("Policy type {} is not supported. Policy is not added ", entry->type));
    destroyEntry(std::move(entry));
    return false;
  }
  CSPADEntry* const raw = entry.get();
  try {
    const std::string hashName = spadAlgName(raw->hashAlg);
    const std::string cipherName = spadAlgName(raw->cipherAlg);
    const char* cipher = cipherName.empty() ? nullptr : cipherName.c_str();
    // An inbound entry enters the SPI bank before its SA is initialised. If InitDSAD fails,
    // destroyEntry removes that mapping again because it points at this entry. An SPI already
    // filed for another entry is left untouched.
    if (raw->isInbound()) {
      AddToSPIBank(raw);
      if (raw->action == ACTION_APPLY &&
          InitDSAD(&raw->sa, cipher, raw->cipherKey.data(), hashName.c_str(), raw->hashKey.data(),
                   ctx_.workerCount()) != 1) {
        logPolicies(LOG_ERR, " Bad param in InitDSAD");
        destroyEntry(std::move(entry));
        return false;
      }
    } else if (raw->action == ACTION_APPLY) {
      // Both SA initialisers must return exactly 1; any other value refuses and destroys the
      // entry.
      if (InitESAD(&raw->sa, cipher, raw->cipherKey.data(), hashName.c_str(), raw->hashKey.data(),
                   ctx_.workerCount()) != 1) {
        logPolicies(LOG_ERR, " Bad param in InitESAD");
        destroyEntry(std::move(entry));
        return false;
      }
    }
    // Keyed types go to their address table and ignore `list` and `append`.
    if (isKeyedType(raw->type)) {
      RegisterIP_ID(std::move(entry));
    } else if (append) {
      list.push_back(std::move(entry));
    } else {
      list.push_front(std::move(entry));
    }
    return true;
  } catch (...) {
    logPolicies(LOG_ERR, "##Exception in AddUserPolicy");
    // Still ours means never filed: do not leave the bank pointing at it.
    if (entry) destroyEntry(std::move(entry));
    return false;
  }
}

// ---------------------------------------------------------------- keyed tables

void CSPADTables::RegisterIP_ID(std::unique_ptr<CSPADEntry> entry) {
  if (!entry) return;
  if (!isKeyedType(entry->type)) {
    logPolicies(LOG_ERR, fmt::format("Policy type {} has no address table. Policy is not added ", entry->type));
    destroyEntry(std::move(entry));
    return;
  }
  SpadKeyedTable& table = *keyedTable(entry->type);
  // Key, uid, the route decision and the peer are all read before the entry is moved into its
  // list.
  const uint32_t key = keyOf(*entry);
  const uint32_t uid = entry->uid;
  const bool wantsRoute = entry->isOutbound() && entry->action == ACTION_APPLY;
  const uint32_t peer = entry->sa.ipParam.destination;

  auto it = table.find(key);
  const bool created = it == table.end();
  // Pointers to unordered_map values stay valid across rehashing, so the SpadList pointer kept in
  // PeerIDMap stays usable until its key is erased.
  SpadList& list = created ? table[key] : it->second;
  list.push_back(std::move(entry));
  peerIdMap_.addList(uid, &list);
  // A route to the outer destination is requested only when this entry created the address's list
  // and is an outbound apply entry. Later entries filed under the same address request nothing.
  if (created && wantsRoute) ctx_.RouteRequestEx(peer);
}

SpadList* CSPADTables::findIpSpad(uint32_t type, uint32_t address) {
  SpadKeyedTable* table = keyedTable(type);
  if (!table) return nullptr;
  auto it = table->find(address);
  return it == table->end() ? nullptr : &it->second;
}

SpadList& CSPADTables::insertIpSpad(uint32_t type, uint32_t address) {
  SpadKeyedTable* table = keyedTable(type);
  if (!table) throw std::invalid_argument(fmt::format("policy type {} has no keyed table", type));
  // A type without a keyed table throws instead of returning a reference.
  return (*table)[address];
}

bool CSPADTables::eraseIpEmptySpadList(uint32_t type, uint32_t address) {
  SpadKeyedTable* table = keyedTable(type);
  if (!table) return false;
  auto it = table->find(address);
  // A missing key or a list that is not empty is left alone and false is returned.
  if (it == table->end() || !it->second.empty()) return false;
  table->erase(it);
  return true;
}

// ---------------------------------------------------------------- SPI bank

bool CSPADTables::AddToSPIBank(CSPADEntry* entry) {
  if (!entry || entry->sa.spi == 0) return false;
  // emplace does not overwrite, so the first entry filed under an SPI keeps it and the later one
  // gets false.
  return spiBank_.emplace(entry->sa.spi, entry).second;
}

void CSPADTables::unregisterSPI(uint32_t spi) { spiBank_.erase(spi); }

// ---------------------------------------------------------------- deletion

void CSPADTables::closeCryptoHandles(CSPADEntry& entry) { CloseSAD(&entry.sa); }

void CSPADTables::destroyEntry(std::unique_ptr<CSPADEntry> entry) {
  if (!entry) return;
  closeCryptoHandles(*entry);
  // Only the entry's own mapping goes: an outbound entry and its inbound
  // mirror share an SPI, and a duplicate SPI leaves the first entry filed.
  if (auto it = spiBank_.find(entry->sa.spi); it != spiBank_.end() && it->second == entry.get()) {
    spiBank_.erase(it);
  }
  // The entry is also removed from the priority-file set, so that set never holds a destroyed
  // entry.
  priorityFileEntries_.erase(entry.get());
  entry.reset();
}

// Entries are taken one at a time from the front, so the list's index shrinks with the list and is
// dropped once it is empty.
void CSPADTables::clearSpadList(SpadList& list) {
  while (!list.empty()) destroyEntry(list.takeFront());
}

bool CSPADTables::removePeerFromSpadList(SpadList& list, uint32_t uid) {
  bool removed = false;
  uint32_t type = 0;
  uint32_t key = 0;
  // take moves `it` on to the following entry, so the loop increments `it` only when nothing was
  // taken.
  for (auto it = list.begin(); it != list.end();) {
    if (*it && (*it)->uid == uid) {
      // Type and key are recorded from the first matching entry while it is still alive; they are
      // needed afterwards to find this list's key.
      if (!removed) {
        removed = true;
        type = (*it)->type;
        key = keyOf(**it);
      }
      destroyEntry(list.take(it));
    } else {
      ++it;
    }
  }
  // May release `list` itself; it is not touched afterwards.
  return removed && eraseIpEmptySpadList(type, key);
}

void CSPADTables::removePeerFromSpadLists(std::vector<SpadList*>& lists, uint32_t uid) {
  for (SpadList* list : lists) {
    if (!list) {
      logCommons(LOG_CRITICAL, "Assertion failed: It should never be null. (common/src/vexa/VEXA_Thread)");
      continue;
    }
    removePeerFromSpadList(*list, uid);
  }
  // Emptying the vector leaves the user recorded against no list.
  lists.clear();
}

void CSPADTables::DeleteUserConfiguration(uint32_t uid, uint32_t firstAddr, uint32_t secondAddr, bool release) {
  // A uid of 0 skips policy deletion, but the nav entry is still removed and, with `release`, the
  // virtual IP and traffic info are freed.
  if (uid != 0) {
    ctx_.incrementPolicyChangeCount();
    if (std::vector<SpadList*>* lists = peerIdMap_.find(uid)) {
      removePeerFromSpadLists(*lists, uid);
      peerIdMap_.erase(uid);
    } else {
      logPolicies(LOG_ERR, fmt::format("Policy for UID: {} not found to delete.", uid));
    }
  }
  ctx_.removeNavEntry(release, firstAddr, secondAddr);
  if (release) {
    ctx_.releaseVip(firstAddr);
    ctx_.deleteUserTrafficsInfo(firstAddr, secondAddr);
  }
}

void CSPADTables::DeletePoliciesForPeerIDWithLockGuard(uint32_t uid, uint32_t firstAddr, uint32_t secondAddr,
                                                       bool release) {
  // The guard's destructor releases the lock when this returns, and also when an exception leaves.
  PolicyLockGuard guard(ctx_);
  DeleteUserConfiguration(uid, firstAddr, secondAddr, release);
}

void CSPADTables::clearKeyedTables() {
  // PeerIDMap goes first. It deletes each user's entries and may erase lists that became empty
  // before the tables are swept below.
  peerIdMap_.clear();
  // Keyed entries are all indexed by user; anything left is released too.
  for (SpadKeyedTable* table : {&srcOut_, &dstOut_, &srcIn_, &dstIn_}) {
    for (auto& [key, list] : *table) clearSpadList(list);
  }
  // Every destroyed entry took its own SPI mapping along; entries of the
  // four lists keep theirs.
  srcOut_.clear();
  dstOut_.clear();
  srcIn_.clear();
  dstIn_.clear();
}

void CSPADTables::clearAll() {
  clearSpadList(generalIn_);
  clearSpadList(generalOut_);
  clearSpadList(priorityIn_);
  clearSpadList(priorityOut_);
  clearKeyedTables();
  // Every entry has been destroyed by now; this clears any mapping still left.
  spiBank_.clear();
  priorityFileEntries_.clear();
}
