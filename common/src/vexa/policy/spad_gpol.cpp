// Entries built from flat policy records, with the inbound mirror of an
// outbound record.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "logging/log.h"
#include "vexa/policy/spad_tables.h"
#include "vexa/tunnel/sad.h"

namespace {
// Kind 0 gives an all-ones word, kind 1 the record's address, and any other kind 0.
uint32_t tunnelEndpoint(uint8_t kind, uint32_t address) {
  if (kind == 0) return 0xFFFFFFFFu;
  if (kind == 1) return address;
  return 0;
}

// Kind 0 selects the gateway itself with a full mask, kind 1 any address (mask 0 matches all), and
// any other kind the record's own address and mask.
void selector(uint8_t kind, uint32_t addr, uint32_t mask, uint32_t& outAddr, uint32_t& outMask) {
  if (kind == 0) {
    outAddr = SPAD_ADDR_ME;
    outMask = 0xFFFFFFFFu;
  } else if (kind == 1) {
    outAddr = 0;
    outMask = 0;
  } else {
    outAddr = addr;
    outMask = mask;
  }
}

// Front placement lets InsertGPol walk the records backward and still keep their order.
void place(SpadList& list, std::unique_ptr<CSPADEntry> entry, bool append) {
  if (append) {
    list.push_back(std::move(entry));
  } else {
    list.push_front(std::move(entry));
  }
}

// An empty cipher name reaches InitESAD and InitDSAD as a null pointer.
const char* nameOrNull(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }
}  // namespace

bool CSPADTables::FillSPADEntryWithAGSPADItem(CSPADEntry& entry, const GSPADItem& item) {
  // Conversion runs on a copy, so the caller's record is left as passed.
  GSPADItem r = item;
  ConvertGSPADItem(r);
  entry.uid = 0;
  entry.policyId = 0;
  // Side 0 is inbound; sides 1 and 2 are outbound, and InsertGPol also builds an inbound mirror
  // for side 2.
  if (r.side == 0) {
    entry.type = SPAD_GI;
  } else if (r.side == 1 || r.side == 2) {
    entry.type = SPAD_GO;
  } else {
    logPolicies(LOG_ERR, fmt::format("Policy record side {} is not valid. Policy is not added ", r.side));
    return false;
  }
  selector(r.srcKind, r.srcAddr, r.srcMask, entry.srcAddr, entry.srcMask);
  selector(r.dstKind, r.dstAddr, r.dstMask, entry.dstAddr, entry.dstMask);

  entry.protocol = r.protocol;
  // Ports are taken only for TCP (6) and UDP (17); other protocols clear the lower bounds and
  // leave the upper ones as constructed.
  if (r.protocol == 6 || r.protocol == 17) {
    entry.srcPortFrom = r.srcPortFrom;
    entry.dstPortFrom = r.dstPortFrom;
    entry.srcPortTo = r.srcPortTo;
    entry.dstPortTo = r.dstPortTo;
  } else {
    entry.srcPortFrom = 0;
    entry.dstPortFrom = 0;
  }

  if (r.algorithms == 0) {
    entry.action = ACTION_FORWARD;
    if (r.side == 1) {
      const bool singleHost = r.srcKind == 2 && r.srcMask == 0xFFFFFFFFu;
      // On side 1 a single-host source (kind 2, full mask) keeps the record's virtual IP;
      // otherwise 0 stays 0 and any other value becomes all ones.
      entry.vip = singleHost ? r.vip : (r.vip == 0 ? 0 : 0xFFFFFFFFu);
    } else {
      entry.vip = 0xFFFFFFFFu;
    }
  } else if (r.algorithms == 0xFFFFFFFFu) {
    entry.action = ACTION_REJECT;
    entry.vip = 0xFFFFFFFFu;
  } else {
    entry.action = ACTION_APPLY;
    // Hash id in the high half, cipher id in the low, e.g. 0x00030002 gives hash 3 and cipher 2.
    const uint32_t hashId = r.algorithms >> 16;
    const uint32_t cipherId = r.algorithms & 0xFFFFu;
    const std::string hashName = spadAlgName(hashId);
    const std::string cipherName = spadAlgName(cipherId);
    // An unknown cipher must not quietly become "no encryption".
    if (hashName.empty() || (cipherId != 0 && cipherName.empty())) {
      logPolicies(LOG_ERR, "Algorithm not supported. Policy is not added ");
      return false;
    }
    // Ids are looked up again from the names, so the entry holds the library's id for each name.
    entry.hashAlg = spadAlgId(hashName);
    entry.cipherAlg = cipherId == 0 ? 0 : spadAlgId(cipherName);
    std::copy(std::begin(r.hashKey), std::end(r.hashKey), entry.hashKey.begin());
    std::copy(std::begin(r.cipherKey), std::end(r.cipherKey), entry.cipherKey.begin());
    if (r.side == 0) {
      entry.tunnelLocal = 0;
      entry.tunnelRemote = 0;
    } else {
      entry.tunnelLocal = tunnelEndpoint(r.tunnelLocalKind, r.tunnelLocalAddr);
      entry.tunnelRemote = tunnelEndpoint(r.tunnelRemoteKind, r.tunnelRemoteAddr);
    }
    entry.sa.ipParam.source = entry.tunnelLocal;
    entry.sa.ipParam.destination = entry.tunnelRemote;
    entry.sa.udpParam.sourcePort = ctx_.tunnelPort();
    entry.sa.udpParam.destinationPort = ctx_.tunnelPort();
    entry.natAddr = 0xFFFFFFFFu;
    entry.sa.spi = r.spi;
    // Outbound entries get an encrypting association; inbound ones a decrypting one, the record's
    // NAT address and a place in the SPI bank.
    if (entry.isOutbound()) {
      if (InitESAD(&entry.sa, nameOrNull(cipherName), entry.cipherKey.data(), hashName.c_str(), entry.hashKey.data(),
                   ctx_.workerCount()) != 1) {
        logPolicies(LOG_ERR, " Bad param in InitESAD");
        // Handles opened before the failure are closed here; InsertGPol then destroys the entry.
        closeCryptoHandles(entry);
        return false;
      }
    } else {
      if (InitDSAD(&entry.sa, nameOrNull(cipherName), entry.cipherKey.data(), hashName.c_str(), entry.hashKey.data(),
                   ctx_.workerCount()) != 1) {
        logPolicies(LOG_ERR, " Bad param in InitDSAD");
        closeCryptoHandles(entry);
        return false;
      }
      entry.natAddr = r.natAddr;
      AddToSPIBank(&entry);
    }
    entry.vip = 0xFFFFFFFFu;
  }
  entry.compress = r.compress;
  entry.srcIsRange = r.srcIsRange;
  entry.dstIsRange = r.dstIsRange;
  return true;
}

// Copies the outbound entry with source and destination sides swapped and type SPAD_GI; m keeps
// its own serial number and NAT address.
bool CSPADTables::MakeMirror(const CSPADEntry& out, CSPADEntry& m) {
  m.hashKey = out.hashKey;
  m.cipherKey = out.cipherKey;
  m.uid = out.uid;
  m.policyId = out.policyId;
  m.protocol = out.protocol;
  m.action = out.action;
  m.hashAlg = out.hashAlg;
  m.cipherAlg = out.cipherAlg;
  m.sa = out.sa;
  // The mirror gets handles of its own; it never shares the outbound arrays.
  m.sa.cipherHandles = nullptr;
  m.sa.macHandles = nullptr;
  m.sa.macPads = nullptr;
  m.sa.handleCount = 0;
  m.tunnelLocal = out.tunnelLocal;
  m.tunnelRemote = out.tunnelRemote;
  m.replayWindow = out.replayWindow;
  m.vip = out.vip;
  m.compress = out.compress;
  // The outbound entry's NAT mark ("NoNat" on apply records) is not taken
  // over: the mirror accepts its peer from any outer address.

  m.srcAddr = out.dstAddr;
  m.dstAddr = out.srcAddr;
  m.srcMask = out.dstMask;
  m.dstMask = out.srcMask;
  m.srcIsRange = out.dstIsRange;
  m.dstIsRange = out.srcIsRange;
  m.srcPortFrom = out.dstPortFrom;
  m.dstPortFrom = out.srcPortFrom;
  m.srcPortTo = out.dstPortTo;
  m.dstPortTo = out.srcPortTo;
  m.type = SPAD_GI;

  if (m.action == ACTION_APPLY) {
    const std::string hashName = spadAlgName(m.hashAlg);
    const std::string cipherName = spadAlgName(m.cipherAlg);
    if (InitDSAD(&m.sa, nameOrNull(cipherName), m.cipherKey.data(), hashName.c_str(), m.hashKey.data(),
                 ctx_.workerCount()) != 1) {
      logPolicies(LOG_ERR, " Bad param in InitDSAD");
      closeCryptoHandles(m);
      return false;
    }
    // Swapped after InitDSAD, so the mirror's outer source is the outbound entry's remote end.
    std::swap(m.sa.ipParam.source, m.sa.ipParam.destination);
    std::swap(m.tunnelLocal, m.tunnelRemote);
    AddToSPIBank(&m);
  }
  return true;
}

bool CSPADTables::InsertGPol(uint32_t count, const GSPADItem* items, bool append) {
  // A null array is accepted only when it holds no records.
  if (!items) return count == 0;
  const uint8_t logType = ctx_.addPolicyLogType();
  for (uint32_t n = 0; n < count; ++n) {
    // When prepending, records are walked from the last, e.g. A, B, C are placed C, then B, then
    // A, leaving A, B, C at the front.
    const GSPADItem& item = items[append ? n : count - 1 - n];
    auto entry = std::make_unique<CSPADEntry>();
    if (!FillSPADEntryWithAGSPADItem(*entry, item)) {
      destroyEntry(std::move(entry));
      // A record that cannot be filled is dropped and the rest still go in.
      continue;
    }
    entry->printComplete(logType);
    CSPADEntry* const outbound = entry.get();
    // Chosen by the record's side: side 0 goes to the inbound list, any other to the outbound one.
    place(item.side == 0 ? generalIn_ : generalOut_, std::move(entry), append);
    if (item.side != 2) continue;

    auto mirror = std::make_unique<CSPADEntry>();
    if (!MakeMirror(*outbound, *mirror)) {
      destroyEntry(std::move(mirror));
      // A failed mirror ends the whole insert with false; entries placed before it, this record's
      // outbound entry included, stay.
      return false;
    }
    mirror->printComplete(logType);
    place(generalIn_, std::move(mirror), append);
  }
  return true;
}
