/*
 * Keeps the owned entry list and its optional SpadIndex in step. Each push and take updates the
 * index when one exists. The index is built from the whole list once the list reaches kIndexFrom
 * entries and is dropped when the list empties. findFirst answers from the index when there is one
 * and from the plain scan otherwise.
 */
#include "vexa/policy/spad_list.h"

void SpadList::push_back(std::unique_ptr<CSPADEntry> entry) {
  if (index_) index_->add(entry.get(), SpadIndex::End::Back);
  entries_.push_back(std::move(entry));
  // This runs after the push. The push that brings the list to kIndexFrom skipped the add above
  // because index_ was still null, so the build below picks that entry up with all the others.
  buildIndexIfLong();
}

void SpadList::push_front(std::unique_ptr<CSPADEntry> entry) {
  if (index_) index_->add(entry.get(), SpadIndex::End::Front);
  entries_.push_front(std::move(entry));
  buildIndexIfLong();
}

std::unique_ptr<CSPADEntry> SpadList::take(const_iterator& it) {
  // erase(it, it) turns the const iterator into a mutable one without moving.
  auto at = entries_.erase(it, it);
  // The entry is moved out before the node is erased, so the caller receives it and the list keeps
  // nothing pointing at it.
  std::unique_ptr<CSPADEntry> entry = std::move(*at);
  it = entries_.erase(at);
  if (index_) {
    index_->remove(entry.get());
    // Dropping the index here means an emptied list is scanned again until it grows back to
    // kIndexFrom. A list that shrinks below that size but is not empty keeps its index.
    if (entries_.empty()) index_.reset();
  }
  return entry;
}

std::unique_ptr<CSPADEntry> SpadList::takeFront() {
  const_iterator first = entries_.begin();
  return take(first);
}

void SpadList::buildIndexIfLong() {
  if (index_ || entries_.size() < kIndexFrom) return;
  index_ = std::make_unique<SpadIndex>();
  // Adding every entry at the back in list order gives ascending ranks that follow first-match
  // order.
  for (const auto& e : entries_) index_->add(e.get(), SpadIndex::End::Back);
}

CSPADEntry* SpadList::findFirst(const CPacketFormat& packet, uint32_t peer, const std::vector<uint32_t>& local) const {
  if (index_) return index_->findFirst(packet, peer, local);
  return scanFirst(packet, peer, local);
}

CSPADEntry* SpadList::scanFirst(const CPacketFormat& packet, uint32_t peer, const std::vector<uint32_t>& local) const {
  for (const auto& e : entries_) {
    if (e && e->selects(packet, peer, local)) return e.get();
  }
  return nullptr;
}
