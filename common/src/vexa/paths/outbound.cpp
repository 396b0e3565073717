// The outbound path: policy lookup, address virtualisation and PAT, then
// reject, forward, or tunnel the packet (MSS, fragmentation, encapsulation).
#include <algorithm>
#include <atomic>
#include <exception>

#include "vexa/engine/VEXA_Thread.h"
#include "vexa/packet/header_rewrite.h"
#include "vexa/paths/fragment.h"
#include "vexa/paths/ip_bytes.h"
#include "vexa/paths/packet_too_big.h"
#include "vexa/paths/path_trace.h"
#include "vexa/paths/route_probe.h"
#include "vexa/paths/verdict_once.h"
#include "vexa/tunnel/eth_encap.h"

using namespace vexa::paths;

namespace {

constexpr uint8_t kRouteRequestRequeueLimit = 9;
constexpr uint32_t kLocalTunnelEndpoint = 0xFFFFFFFFu;
constexpr uint32_t kSpecialSpi = 7;

bool isLocal(const std::vector<uint32_t>& local, uint32_t address) {
  return std::find(local.begin(), local.end(), address) == local.end() ? false : true;
}

uint32_t load(uint32_t& field) { return std::atomic_ref<uint32_t>(field).load(std::memory_order_relaxed); }
void store(uint32_t& field, uint32_t value) {
  std::atomic_ref<uint32_t> ref(field);
  if (ref.load(std::memory_order_relaxed) != value) ref.store(value, std::memory_order_relaxed);
}

// The per-packet copy of an entry's association. The fields other workers may
// write (addresses, sequence) are read atomically; the sequence is set per fragment.
S_BSAD snapshot(S_BSAD& shared) {
  S_BSAD copy;
  copy.spi = shared.spi;
  copy.cipherHandles = shared.cipherHandles;
  copy.macHandles = shared.macHandles;
  copy.blockLength = shared.blockLength;
  copy.icvLength = shared.icvLength;
  copy.ipParam.source = load(shared.ipParam.source);
  copy.ipParam.destination = load(shared.ipParam.destination);
  copy.udpParam = shared.udpParam;
  copy.handleCount = shared.handleCount;
  copy.macPads = shared.macPads;
  return copy;
}

void decrementTtl(_ETH_REQUEST* request) {
  uint8_t* ip = request->ip();
  if (ip[8] > 0) --ip[8];
  refreshHeaderChecksum(ip, (ip[0] & 0x0Fu) * 4u);
}

}  // namespace

E_VEXA_ERROR CVEXA_Main::outBound(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat* packet) {
  if (request == nullptr || packet == nullptr) return VEXA_CHECK_AND_FILL_FAILED;
  const bool logging = setting.loggingTraffics || setting.alloyLoggingTraffics;
  varnek::Statistics* counters = eventCounters;

  // Step 1: the governing entry and the client binding (a copy: other workers
  // may refresh the binding once the NAV lock is released).
  std::optional<NavInfo> binding;
  CSPADEntry* entry = nullptr;
  if (packet->tunnelSrcAddr != 0) {
    entry = tables.findOSPAD(worker, *packet);
    if (entry == nullptr) {
      if (counters) counters->recordOutSpadNotFound();
      return VEXA_NO_OSPAD_FOUND;
    }
    if (nav) {
      try {
        binding = nav->getNavInfoCopy(*packet, entry->vip, worker, setting.loggingTraffics, setting.alloyLoggingTraffics);
      } catch (const std::exception&) {
        DropPacket(request);
        ReleaseRequest(request);
        return VEXA_NAVINFO_EXIST_BUT_VIRTUAL_IP_IS_NOT_SET;
      }
    }
  } else {
    if (nav) binding = nav->findVirtualNavCopy(packet->dstAddr);
    if (!binding) {
      entry = tables.findOSPAD(worker, *packet);
      if (entry == nullptr) {
        if (counters) counters->recordOutSpadNotFound();
        return VEXA_NO_OSPAD_FOUND;
      }
    } else {
      packet->userId = binding->UID;
      workerTraceFlag(worker) = logging && (!services.traceSelected || services.traceSelected(*packet));
      entry = tables.findOSPAD(worker, *packet);
      if (binding->RIP != packet->dstAddr) {
        trace(worker, " DstChange From [{} To {}] ", dotted(packet->dstAddr), dotted(binding->RIP));
        SetPacketDstAddr(request, binding->RIP);
      }
      packet->dstAddr = binding->RIP;
      if (entry == nullptr) {
        DropPacket(request);
        ReleaseRequest(request);
        if (counters) counters->recordOutRejectPacket();
        return VEXA_OSPAD_SAYS_REJECT;
      }
    }
  }

  // Step 2: the entry's action.
  const uint16_t ipLength = ntohs(packet->totalLength);
  if (entry->action == ACTION_REJECT) {
    DropPacket(request);
    ReleaseRequest(request);
    if (counters) counters->recordOutRejectPacket();
    return VEXA_OSPAD_SAYS_REJECT;
  }
  if (entry->action != ACTION_APPLY) {
    if (binding && packet->tunnelSrcAddr != 0) {
      const uint32_t source = entry->vip == 0 ? binding->VIP : binding->SVIP;
      if (source != packet->srcAddr) {
        trace(worker, " SrcChange From {} To {} ", dotted(packet->srcAddr), dotted(source));
        SetPacketSrcAddr(request, source);
      }
      packet->srcAddr = source;
      if (trafficStatistics)
        trafficStatistics->updateUserTrafficInfo(ipLength, packet->userId, *binding, packet->protocol, 1);
    }
    SendPacket(request);
    ReleaseRequest(request);
    trace(worker, " Fin");
    return VEXA_SUCCESS;
  }

  // Step 3: NAV and PAT on an applied packet.
  uint32_t patSource = 0;
  if (binding) {
    trace(worker, " NAV");
    if (trafficStatistics) trafficStatistics->updateUserTrafficInfo(ipLength, entry->uid, *binding, packet->protocol, 0);
    if (binding->RIP != packet->dstAddr) {
      trace(worker, " DstChange From {} To {} ", dotted(packet->dstAddr), dotted(binding->RIP));
      SetPacketDstAddr(request, binding->RIP);
    }
    packet->dstAddr = binding->RIP;
    if (binding->PIP != 0 && isLocal(localAddresses_, packet->srcAddr)) {
      if (binding->PIP != packet->srcAddr) {
        trace(worker, " SrcChanged From {} To {} for PAT ", dotted(packet->srcAddr), dotted(binding->PIP));
        SetPacketSrcAddr(request, binding->PIP);
        packet->srcAddr = binding->PIP;
      }
      patSource = packet->srcAddr;
    }
  }

  // Step 4: tunnel endpoints.
  if (entry->tunnelRemote == 0) store(entry->sa.ipParam.destination, packet->dstAddr);
  if (entry->tunnelLocal == 0) store(entry->sa.ipParam.source, packet->srcAddr);
  S_BSAD copy = snapshot(entry->sa);
  if (binding) {
    copy.ipParam.destination = binding->NIP;
    copy.udpParam.destinationPort = binding->natPort;
  }

  // Step 5: route and MTU.
  uint16_t mtu = fakeRouter.applyRouteOnPacket(request, copy.ipParam.destination);
  const uint8_t driverKind = NetworkDriver.load();
  if (driverKind >= 1 && driverKind <= 3) {
    mtu = 1500;
  } else if (mtu == FakeRouter::kNoRoute) {
    if (!RouteRequestEx(copy.ipParam.destination)) return VEXA_ROUTE_REQUEST_FAIL;
    const uint8_t pending = static_cast<uint8_t>(routeRequestCounter.fetch_add(1) + 1);
    if (pending <= kRouteRequestRequeueLimit && packetQueue != nullptr) {
      if (binding) {
        if (binding->SVIP != 0) {
          if (binding->SVIP != packet->dstAddr) SetPacketDstAddr(request, binding->SVIP);
        } else if (binding->VIP != binding->SVIP && binding->VIP != packet->dstAddr) {
          SetPacketDstAddr(request, binding->VIP);
        }
      }
      packetQueue->addPacketToQueue(request, worker);  // back to this worker: its flow stays in order
      request = nullptr;
    }
    return VEXA_ROUTE_REQUEST;
  }

  // Step 6: too big for the tunnel. A sender that set DF is told the largest
  // inner packet that does fit, so its path MTU discovery settles on a working
  // size. Without DF the split below is all it asked for: a "DF set" message
  // would be false, and after a reassembly it would come for every packet.
  const uint16_t innerLimit = TunnelInnerLimit(mtu, copy);
  if (ipLength > innerLimit && (ntohs(packet->fragment) & kIpFlagDF) != 0) {
    _ETH_REQUEST* dup = DuplicateRequest(request);
    if (binding) {
      const uint32_t back = binding->SVIP != 0 ? binding->SVIP : binding->VIP;
      trace(worker, " Fragment needed but DF set. MTU ={} DstChange From {} to {} ", innerLimit,
            dotted(packet->dstAddr), dotted(back));
      // The quoted header names the address the sender used.
      if (binding->SVIP == 0 && binding->VIP != 0 && binding->VIP != destinationOf(dup))
        SetPacketDstAddr(dup, binding->VIP);
      if (patSource != 0 && patSource != sourceOf(dup)) {
        trace(worker, " SrcChange From {} to {} : the case is sending Mtu to Myself ", dotted(sourceOf(dup)),
              dotted(patSource));
        SetPacketSrcAddr(dup, patSource);
      }
    }
    _ETH_REQUEST* icmp = MakePacketTooBig(dup, patSource != 0 ? patSource : firstLocalAddress(), 0, innerLimit);
    if (icmp != nullptr) {
      trace(worker, " {} says to {} that mtu for {} should set to {}. Forwarding it too ", dotted(sourceOf(icmp)),
            dotted(destinationOf(icmp)), dotted(getDstAddrFromPacketTooBig(icmp)), innerLimit);
      InjectRequest(icmp);
    }
    ReleaseRequest(dup);
    ReleaseRequest(icmp);
  }

  // Step 7: MSS and fragmentation.
  if (setting.tcpMss != 0) SetPacketMss(request, setting.tcpMss);
  const uint64_t capturedContext = request->context;
  const bool capturedBeyondLink = request->ipCapacity() > kMaxIpPacketSize;
  FragmentArray fragments;  // only the first n are read: no need to clear 4 KiB per packet
  const int n = FragIPEx(request, fragments.data(), std::min(mtu, innerLimit));
  if (n < 0) {
    if (counters) counters->recordSmallMTU();
    return VEXA_MTU_IS_TOO_SMALL;
  }
  if (n == 0) return VEXA_SOME_ERROR_DURING_ENCAP;

  // Step 8: encapsulate and send each fragment. The first packet that leaves
  // answers the captured packet; the others are sent by the driver itself.
  VerdictOnce verdict(capturedBeyondLink ? VerdictOnce::kInjectAll : VerdictOnce::kFirstByVerdict);
  bool failed = false;
  const uint32_t userId = packet->userId;
  char message[VEXA_ERROR_MESSAGE_SIZE + 16] = {};
  for (int i = 0; i < n; ++i) {
    _ETH_REQUEST* fragment = fragments[i];
    decrementTtl(fragment);
    if (tracing(worker)) {
      const uint32_t shown = load(entry->sa.sequence);
      if (i == 0)
        trace(worker, "{:<10}", fmt::format(" S={}", shown));
      else
        trace(worker, "{:<10}", fmt::format(" Frag {}-{} {}", i, n, shown));
    }

    S_BSAD work = copy;
    if (entry->tunnelLocal == kLocalTunnelEndpoint) work.ipParam.source = firstLocalAddress();
    work.sequence = std::atomic_ref<uint32_t>(entry->sa.sequence).fetch_add(1) + 1;
    const E_VEXA_ERROR result =
        EncapsulateEthernetPacket(compression[worker].get(), &work, entry->compress, fragment, worker,
                                  tunnelPortOffset.load(), work.spi == kSpecialSpi);
    if (result != VEXA_SUCCESS) {
      trace(worker, "Error on Encapsulate {}", v_getErrorMessage(result, message));
      ReleaseRequest(fragment);
      failed = true;
      continue;
    }
    if (!packet->CheckAndFill(fragment)) {
      trace(worker, "Error on Encapsule {}", v_getErrorMessage(VEXA_CHECK_AND_FILL_FAILED_AFTER_ENCAP, message));
      ReleaseRequest(fragment);
      failed = true;
      continue;
    }
    packet->userId = userId;
    PrintPacketInfo(worker, packet, false, fragment, logging);
    verdict.send(fragment);
    ReleaseRequest(fragment);
    trace(worker, " Fin");
  }
  if (!failed) {
    entry->counters.countOut(worker, entry->sa.handleCount, ipLength);
    return VEXA_SUCCESS;
  }
  if (counters) counters->recordEncapsulateFail();
  // Nothing left: the captured packet is dropped rather than left unanswered.
  if (!verdict.answered()) {
    _ETH_REQUEST* answer = MakeEmptyRequest(nullptr);
    answer->context = capturedContext;
    verdict.drop(answer);
    ReleaseRequest(answer);
  }
  return VEXA_SOME_ERROR_DURING_ENCAP;
}
