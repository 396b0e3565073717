#pragma once
// One ordered list of policy entries. The list owns its entries; list order is
// first-match order. Changes go through push_back, push_front and take, which
// keep the lookup index of a long list in step; entries are read through
// const iterators only, so nothing can slip past the index.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "vexa/policy/spad_entry.h"
#include "vexa/policy/spad_index.h"

class CPacketFormat;

class SpadList {
 public:
  using Storage = std::list<std::unique_ptr<CSPADEntry>>;
  using const_iterator = Storage::const_iterator;
  // A list is indexed once it holds this many entries; a shorter one is
  // scanned, which is as fast and costs no memory.
  static constexpr size_t kIndexFrom = 16;

  SpadList() = default;
  SpadList(SpadList&&) noexcept = default;
  SpadList& operator=(SpadList&&) noexcept = default;
  SpadList(const SpadList&) = delete;
  SpadList& operator=(const SpadList&) = delete;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::unique_ptr<CSPADEntry>& front() const { return entries_.front(); }
  const std::unique_ptr<CSPADEntry>& back() const { return entries_.back(); }

  void push_back(std::unique_ptr<CSPADEntry> entry);
  void push_front(std::unique_ptr<CSPADEntry> entry);
  // Removes the entry at `it` from the list, moves `it` to the next one and
  // hands the entry to the caller (who closes and destroys it).
  std::unique_ptr<CSPADEntry> take(const_iterator& it);
  std::unique_ptr<CSPADEntry> takeFront();

  // The first entry in list order that selects `packet` (CSPADEntry::selects),
  // or null; the caller traces it. Allocates nothing.
  CSPADEntry* findFirst(const CPacketFormat& packet, uint32_t peer, const std::vector<uint32_t>& local) const;
  // The plain ordered scan, whatever the list's length; the index is held to it.
  CSPADEntry* scanFirst(const CPacketFormat& packet, uint32_t peer, const std::vector<uint32_t>& local) const;
  bool indexed() const { return index_ != nullptr; }

 private:
  void buildIndexIfLong();

  Storage entries_;
  std::unique_ptr<SpadIndex> index_;
};
