#include "vexa/paths/fake_router.h"

#include <cstring>
#include <mutex>

#include "vexa/packet/eth_request.h"

namespace {

// Buffer word that follows the frame length in the driver header.
constexpr size_t kLinkFieldOffset = kFrameLengthOffset + 4;
// Direction stamped on a request that a learnt route sends.
constexpr uint32_t kRoutedDirection = 1;

uint32_t loadWord(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

}  // namespace

FakeRouter::CRouteInfo FakeRouter::routeFrom(const _ETH_REQUEST* probe) {
  CRouteInfo route;
  route.mtu = static_cast<uint16_t>(probe->ipTotalLength() + kLearntMtuIncrement);
  route.context = probe->context;
  route.linkField = loadWord(probe->buffer.get() + kLinkFieldOffset);
  std::memcpy(route.ethHeader.data(), probe->frame(), route.ethHeader.size());
  return route;
}

void FakeRouter::trimLocked() {
  while (age_.size() > kRouteTableLimit) {
    routes_.erase(age_.front());
    age_.pop_front();
  }
}

void FakeRouter::limitRouteTable() {
  std::unique_lock<std::shared_mutex> guard(lock_);
  trimLocked();
}

void FakeRouter::createRoute(const _ETH_REQUEST* probe) {
  if (probe == nullptr || !probe->buffer) return;
  limitRouteTable();
  uint32_t peer;
  std::memcpy(&peer, probe->ip() + 16, sizeof(peer));
  const CRouteInfo route = routeFrom(probe);
  std::unique_lock<std::shared_mutex> guard(lock_);
  // Room for the new route under the same hold, so the table never grows past
  // the limit even when several workers create routes at once.
  while (age_.size() >= kRouteTableLimit) {
    routes_.erase(age_.front());
    age_.pop_front();
  }
  if (!routes_.emplace(peer, route).second) faultCount_.fetch_add(1);
  age_.push_back(peer);
}

bool FakeRouter::updateRoute(uint32_t peer, const _ETH_REQUEST* probe) {
  if (probe == nullptr || !probe->buffer) return false;
  const CRouteInfo route = routeFrom(probe);
  std::unique_lock<std::shared_mutex> guard(lock_);
  auto found = routes_.find(peer);
  if (found == routes_.end()) return false;
  found->second = route;
  return true;
}

bool FakeRouter::updateRoute(uint32_t peer, uint16_t mtu) {
  if (mtu < kMinimumRouteMtu) return false;
  std::unique_lock<std::shared_mutex> guard(lock_);
  auto found = routes_.find(peer);
  if (found == routes_.end()) return false;
  found->second.mtu = mtu;
  return true;
}

bool FakeRouter::hasRoute(uint32_t peer) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  return routes_.count(peer) != 0;
}

uint16_t FakeRouter::applyRouteOnPacket(_ETH_REQUEST* request, uint32_t peer) {
  // Last octet (the highest-addressed byte of a network-order address) 255.
  if (reinterpret_cast<const uint8_t*>(&peer)[3] == 255) return kBroadcastMtu;
  std::shared_lock<std::shared_mutex> guard(lock_);
  auto found = routes_.find(peer);
  if (found == routes_.end()) return kNoRoute;
  const CRouteInfo& route = found->second;
  if (request != nullptr && request->buffer) {
    // The request keeps its own driver context: it is what the capture driver
    // answers with the verdict, and the probe's packet was answered long ago.
    request->setDirection(kRoutedDirection);
    std::memcpy(request->buffer.get() + kLinkFieldOffset, &route.linkField, sizeof(route.linkField));
    std::memcpy(request->frame(), route.ethHeader.data(), route.ethHeader.size());
  }
  return route.mtu;
}

size_t FakeRouter::size() const {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return age_.size();
}

void FakeRouter::reset() {
  std::unique_lock<std::shared_mutex> guard(lock_);
  routes_.clear();
  age_.clear();
}
