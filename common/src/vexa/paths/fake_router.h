#pragma once
// The gateway's own route table, keyed by tunnel peer address: the link-layer
// data needed to reach a peer and the MTU towards it. Filled from the gateway's
// own route probes, refreshed by later probes and by ICMP
// fragmentation-needed messages.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <unordered_map>

struct _ETH_REQUEST;

class FakeRouter {
 public:
  // Oldest routes are removed while more creations than this are remembered.
  static constexpr size_t kRouteTableLimit = 50000;
  // An announced MTU below this leaves a route as it is.
  static constexpr uint16_t kMinimumRouteMtu = 304;
  // Learnt MTU = first probe fragment's IP total length + this.
  static constexpr uint16_t kLearntMtuIncrement = 104;
  static constexpr uint16_t kBroadcastMtu = 1500;
  static constexpr uint16_t kNoRoute = 65535;

  struct CRouteInfo {
    uint16_t mtu = 0;
    uint64_t context = 0;                // driver context of the probe the route was learnt from
    uint32_t linkField = 0;              // buffer word after the frame length, as it was
    std::array<uint8_t, 14> ethHeader{};  // destination MAC, source MAC, EtherType
  };

  // Learns the route to the probe's destination. A peer that already has a
  // route keeps it (the fault counter counts such attempts).
  void createRoute(const _ETH_REQUEST* probe);
  bool updateRoute(uint32_t peer, const _ETH_REQUEST* probe);
  // False when mtu is below kMinimumRouteMtu or there is no route.
  bool updateRoute(uint32_t peer, uint16_t mtu);
  bool hasRoute(uint32_t peer);
  // The route's MTU (stamping its link-layer data on `request`), 1500 for a
  // peer ending in .255, kNoRoute when unknown. `peer` in network order.
  uint16_t applyRouteOnPacket(_ETH_REQUEST* request, uint32_t peer);
  void limitRouteTable();
  size_t size() const;
  void reset();
  uint64_t getFaultRouteCount() const { return faultCount_.load(); }
  uint64_t resetFaultCounter() { return faultCount_.exchange(0); }

 private:
  static CRouteInfo routeFrom(const _ETH_REQUEST* probe);
  void trimLocked();

  mutable std::shared_mutex lock_;
  std::unordered_map<uint32_t, CRouteInfo> routes_;  // peer (network order) -> route
  std::deque<uint32_t> age_;                         // peers in order of creation, duplicates kept
  std::atomic<uint64_t> faultCount_{0};
};
