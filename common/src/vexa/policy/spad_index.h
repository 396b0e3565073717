#pragma once
// Lookup index of one ordered policy list. A packet's governing entry is the
// first entry of the list that selects it; walking a list of tens of thousands
// of entries per packet is what this index avoids.
//
// Each entry is filed under one side of its selector: the side (destination
// or source) whose address test is a prefix mask, the longer mask preferred,
// keyed by (mask, address AND mask). A packet can only be selected by entries
// filed under (m, its address AND m) for the masks m in use, so a lookup visits
// at most one bucket per prefix length and side. Entries whose addresses cannot
// be keyed this way ("ME", ranges, masks with holes, any address on both
// sides) stay in an ordered fallback. Every entry carries its list position as a rank (front insertions
// count down, back insertions up); the winner is the selecting entry of lowest
// rank, which is exactly the entry the ordered scan would find first.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

class CPacketFormat;
class CSPADEntry;

class SpadIndex {
 public:
  // Position at which the next entry is added.
  enum class End { Front, Back };

  void add(CSPADEntry* entry, End end);
  void remove(const CSPADEntry* entry);
  void clear();
  size_t size() const { return ranks_.size(); }

  // The lowest-ranked entry that selects `packet` (CSPADEntry::selects), or
  // null. Allocates nothing.
  CSPADEntry* findFirst(const CPacketFormat& packet, uint32_t peer, const std::vector<uint32_t>& local) const;

 private:
  struct Slot {
    int64_t rank;
    CSPADEntry* entry;
  };
  using Bucket = std::vector<Slot>;  // ascending rank
  // One side of the selector: buckets by (mask, address AND mask), and the
  // masks in use with their entry counts.
  struct Side {
    std::unordered_map<uint64_t, Bucket> buckets;
    std::vector<std::pair<uint32_t, uint32_t>> masks;  // (mask, entries)
  };
  enum class Where { Destination, Source, Fallback };

  static Where placeOf(const CSPADEntry& e);
  static void insertSlot(Bucket& bucket, Slot slot, End end);
  static void eraseSlot(Bucket& bucket, int64_t rank);
  void addToSide(Side& side, uint32_t address, uint32_t mask, Slot slot, End end);
  void removeFromSide(Side& side, uint32_t address, uint32_t mask, int64_t rank);

  Side destination_;
  Side source_;
  std::deque<Slot> fallback_;  // ascending rank
  std::unordered_map<const CSPADEntry*, int64_t> ranks_;
  int64_t frontRank_ = 0;
  int64_t backRank_ = 0;
};
