#include "vexa/policy/spad_index.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "vexa/packet/packet_format.h"
#include "vexa/policy/spad_entry.h"

namespace {

// Prefix masks only: at most 32 of them, so a lookup probes a bounded number
// of buckets whatever masks the controller sends.
bool keyable(uint32_t address, uint32_t mask, uint8_t isRange) {
  const uint32_t hostOrder = ntohl(mask);
  const bool prefix = (hostOrder | (hostOrder - 1)) == 0xFFFFFFFFu;  // ones, then only zeros
  return address != SPAD_ADDR_ME && isRange == 0 && mask != 0 && prefix;
}

uint64_t bucketKey(uint32_t mask, uint32_t maskedAddress) { return uint64_t{mask} << 32 | maskedAddress; }

}  // namespace

SpadIndex::Where SpadIndex::placeOf(const CSPADEntry& e) {
  const bool dst = keyable(e.dstAddr, e.dstMask, e.dstIsRange);
  const bool src = keyable(e.srcAddr, e.srcMask, e.srcIsRange);
  if (!dst && !src) return Where::Fallback;
  if (dst != src) return dst ? Where::Destination : Where::Source;
  // A list of a keyed table shares one address on its key side (the
  // destination with bit 4, else the source): the other side tells its
  // entries apart. Elsewhere the longer mask makes more, smaller buckets.
  if (e.type & 1u) return (e.type & 4u) ? Where::Source : Where::Destination;
  return std::popcount(e.dstMask) >= std::popcount(e.srcMask) ? Where::Destination : Where::Source;
}

void SpadIndex::insertSlot(Bucket& bucket, Slot slot, End end) {
  if (end == End::Front) {
    bucket.insert(bucket.begin(), slot);
  } else {
    bucket.push_back(slot);
  }
}

void SpadIndex::eraseSlot(Bucket& bucket, int64_t rank) {
  auto it = std::lower_bound(bucket.begin(), bucket.end(), rank, [](const Slot& s, int64_t r) { return s.rank < r; });
  if (it != bucket.end() && it->rank == rank) bucket.erase(it);
}

void SpadIndex::addToSide(Side& side, uint32_t address, uint32_t mask, Slot slot, End end) {
  insertSlot(side.buckets[bucketKey(mask, address & mask)], slot, end);
  auto known = std::find_if(side.masks.begin(), side.masks.end(), [mask](const auto& m) { return m.first == mask; });
  if (known != side.masks.end()) {
    ++known->second;
  } else {
    side.masks.emplace_back(mask, 1);
  }
}

void SpadIndex::removeFromSide(Side& side, uint32_t address, uint32_t mask, int64_t rank) {
  if (auto it = side.buckets.find(bucketKey(mask, address & mask)); it != side.buckets.end()) {
    eraseSlot(it->second, rank);
    if (it->second.empty()) side.buckets.erase(it);
  }
  auto known = std::find_if(side.masks.begin(), side.masks.end(), [mask](const auto& m) { return m.first == mask; });
  if (known != side.masks.end() && --known->second == 0) side.masks.erase(known);
}

void SpadIndex::add(CSPADEntry* entry, End end) {
  if (entry == nullptr || ranks_.count(entry) != 0) return;
  const int64_t rank = end == End::Front ? --frontRank_ : ++backRank_;
  ranks_.emplace(entry, rank);
  const Slot slot{rank, entry};
  switch (placeOf(*entry)) {
    case Where::Destination: addToSide(destination_, entry->dstAddr, entry->dstMask, slot, end); break;
    case Where::Source: addToSide(source_, entry->srcAddr, entry->srcMask, slot, end); break;
    case Where::Fallback:
      if (end == End::Front) {
        fallback_.push_front(slot);
      } else {
        fallback_.push_back(slot);
      }
      break;
  }
}

void SpadIndex::remove(const CSPADEntry* entry) {
  auto known = ranks_.find(entry);
  if (known == ranks_.end()) return;
  const int64_t rank = known->second;
  ranks_.erase(known);
  // The selector of a filed entry never changes, so it still names its bucket.
  switch (placeOf(*entry)) {
    case Where::Destination: removeFromSide(destination_, entry->dstAddr, entry->dstMask, rank); break;
    case Where::Source: removeFromSide(source_, entry->srcAddr, entry->srcMask, rank); break;
    case Where::Fallback: {
      auto it = std::lower_bound(fallback_.begin(), fallback_.end(), rank,
                                 [](const Slot& s, int64_t r) { return s.rank < r; });
      if (it != fallback_.end() && it->rank == rank) fallback_.erase(it);
      break;
    }
  }
}

void SpadIndex::clear() {
  destination_ = {};
  source_ = {};
  fallback_.clear();
  ranks_.clear();
  frontRank_ = 0;
  backRank_ = 0;
}

CSPADEntry* SpadIndex::findFirst(const CPacketFormat& packet, uint32_t peer,
                                       const std::vector<uint32_t>& local) const {
  CSPADEntry* best = nullptr;
  int64_t bestRank = std::numeric_limits<int64_t>::max();
  // Within one bucket the first selecting entry is that bucket's best; entries
  // ranked behind the best found so far cannot win.
  auto visit = [&](const auto& slots) {
    for (const Slot& s : slots) {
      if (s.rank >= bestRank) return;
      if (s.entry->selects(packet, peer, local)) {
        best = s.entry;
        bestRank = s.rank;
        return;
      }
    }
  };
  auto visitSide = [&](const Side& side, uint32_t address) {
    for (const auto& [mask, count] : side.masks) {
      if (auto it = side.buckets.find(bucketKey(mask, address & mask)); it != side.buckets.end()) visit(it->second);
    }
  };
  visitSide(destination_, packet.dstAddr);
  visitSide(source_, packet.srcAddr);
  visit(fallback_);
  return best;
}
