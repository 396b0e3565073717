// STUB packet paths: every IPv4 packet is forwarded unchanged. The inbound and
// outbound paths and the route table replace this file.
#include "driver/filter_driver.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/paths/fake_router.h"

size_t FakeRouter::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return routes_.size();
}

void FakeRouter::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  routes_.clear();
}

E_VEXA_ERROR CVEXA_Main::inBound(uint32_t, _ETH_REQUEST*&, CPacketFormat*) { return VEXA_SUCCESS; }

E_VEXA_ERROR CVEXA_Main::outBound(uint32_t, _ETH_REQUEST*& request, CPacketFormat*) {
  SendPacket(request);
  ReleaseRequest(request);
  return VEXA_SUCCESS;
}

bool CVEXA_Main::RouteRequestEx(uint32_t) { return false; }
