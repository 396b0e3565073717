// The inbound path: fragment screen, the gateway's own route probes, ICMP
// fragmentation-needed messages, tunnel packets for this gateway, and the
// inbound policy for plain packets.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include "vexa/engine/VEXA_Thread.h"
#include "vexa/packet/header_rewrite.h"
#include "vexa/paths/fragment.h"
#include "vexa/paths/ip_bytes.h"
#include "vexa/paths/packet_too_big.h"
#include "vexa/paths/path_trace.h"
#include "vexa/paths/route_probe.h"
#include "vexa/tunnel/eth_encap.h"
#include "vexa/tunnel/tunnel_packet.h"

using namespace vexa::paths;

namespace {

// Fragments starting inside the first 180 bytes could overwrite the headers
// the policy decision was made on.
constexpr uint16_t kFragmentScreenEnd = 180;
// Assumes a 20-byte outer IP header, which is why the tunnel test below also requires
// ipHeaderLength() == 20.
constexpr unsigned kTunnelHeaderOffset = 28;  // 20-byte IP header and 8-byte UDP header

// Linear search over the gateway's addresses, compared as raw words.
bool isLocal(const std::vector<uint32_t>& local, uint32_t address) {
  return std::find(local.begin(), local.end(), address) != local.end();
}

// Check and update of an entry's anti-replay state under one lock, so two
// workers cannot both accept the same sequence number. Striped by entry.
std::mutex& replayLock(const CSPADEntry* entry) {
  // A fixed pool of 64 mutexes, chosen by hashing the entry's address. Two entries can share a
  // mutex, which only serializes them; one entry always maps to the same mutex.
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<const void*>{}(entry) % locks.size()];
}

}  // namespace

// Runs the checks in the numbered order and returns at the first that applies, so a route probe or
// an ICMP message never reaches the tunnel or policy steps. The ICMP branch sends or drops the
// request and releases it itself; the other returns here do not release it. A tunnel packet is
// decapsulated in place and `packet` is refilled from the inner packet.
E_VEXA_ERROR CVEXA_Main::inBound(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat* packet) {
  if (request == nullptr || packet == nullptr) return VEXA_CHECK_AND_FILL_FAILED;
  const bool logging = setting.loggingTraffics || setting.alloyLoggingTraffics;
  varnek::Statistics* counters = eventCounters;
  const std::vector<uint32_t>& local = localAddresses_;

  // 1. Fragment screen.
  const uint16_t offset = static_cast<uint16_t>(packet->fragmentOffsetUnits() * 8);
  // Offset 0 and offsets of 180 bytes or more pass. For example, 10 offset units are 80 bytes and
  // are rejected.
  if (offset > 0 && offset < kFragmentScreenEnd) {
    if (counters) counters->recordFragmentAttack();
    return VEXA_FRAGMENT_ATTACK;
  }

  // 2, 3. The gateway's own route probe coming back from the host.
  if (IsRouteReplyFrag(request, local)) return VEXA_ROUTE_REPLY_FRAG;
  if (IsRouteReply(request, local)) {
    const uint32_t peer = packet->dstAddr;
    // Uses the same formula FakeRouter uses when learning, but here only for the trace: a
    // 1396-byte probe gives 1396 + 104 = 1500.
    const unsigned learnt = ntohs(packet->totalLength) + FakeRouter::kLearntMtuIncrement;
    // Tries an update first and creates a route only when the peer has none. If another worker
    // creates one in between, createRoute keeps that route and counts a fault.
    if (fakeRouter.updateRoute(peer, request)) {
      trace(worker, " Route Updated for {} with mtu of {}", dotted(peer), learnt);
    } else {
      trace(worker, " Route Created for {} with mtu of {}", dotted(peer), learnt);
      fakeRouter.createRoute(request);
    }
    return VEXA_ROUTE_UPDATE;
  }

  // 4. ICMP fragmentation needed.
  if (packet->protocol == 1 && IsPacketTooBig(request)) {
    const uint16_t mtu = getMtuFromPacketTooBig(request);
    // This check runs before any route is touched. An announced 150 is refused here, while 200 to
    // 303 pass but updateRoute leaves the route unchanged, since they are below kMinimumRouteMtu.
    if (mtu < MINIMUM_MTU) {
      trace(worker, " MTUATTACK: {} says that mtu should set to {}. But it is less than MINIMUM_MTU={} : Rejected",
            dotted(packet->srcAddr), mtu, MINIMUM_MTU);
      if (counters) counters->recordSmallMTU();
      return VEXA_MTU_IS_TOO_SMALL;
    }
    const uint32_t target = getDstAddrFromPacketTooBig(request);
    uint8_t pending = routeRequestCounter.load();
    // Decrements the pending route-request count without going below zero. A failed
    // compare_exchange_weak reloads `pending`, and the loop stops once it reads 0.
    while (pending != 0 && !routeRequestCounter.compare_exchange_weak(pending, static_cast<uint8_t>(pending - 1))) {
    }
    if (fakeRouter.updateRoute(target, mtu)) trace(worker, " MTU for {} updated to {}", dotted(target), mtu);
    trace(worker, " {} says to {} that mtu for {} should set to {}. Forwarding it too ", dotted(packet->srcAddr),
          dotted(packet->dstAddr), dotted(target), mtu);
    if (nav) {
      const std::optional<NavInfo> binding = nav->findVirtualNavCopy(packet->dstAddr);
      // A destination bound to a different real address is a virtual one, so the message is
      // dropped rather than forwarded.
      if (binding && binding->RIP != packet->dstAddr) {
        // Nobody on the wire owns a virtual address: the message ends here.
        DropPacket(request);
        ReleaseRequest(request);
        return VEXA_SENDSETMTUTOPEER;
      }
    }
    SendPacket(request);
    ReleaseRequest(request);
    return VEXA_MTU_UPDATE;
  }

  // 5. The outer addresses, before the packet may be replaced by its inner one.
  const uint32_t outerSource = packet->srcAddr;
  // Saved before decapsulation overwrites `packet`. They are stored as tunnelSrcAddr and
  // tunnelSrcPort only after every check passes.
  const uint16_t outerSourcePort = packet->srcPort;

  // 6. Tunnel packet for this gateway.
  if (IsVEXAed(request, packet) && isLocal(local, packet->dstAddr) &&
      ntohs(packet->totalLength) >= kTunnelHeaderOffset + VEXA_HEADER_LENGTH && packet->ipHeaderLength() == 20) {
    const uint8_t* header = request->ip() + kTunnelHeaderOffset;
    const uint32_t spi = VexaPacketSpi(header);
    CSPADEntry* entry = tables.findSPI(spi);
    if (entry == nullptr) {
      trace(worker, " SPI {}", spi);
      if (counters) counters->recordSpiNotFound();
      return VEXA_SPI_NOT_FOUND;
    }
    entry->Print(worker, true, true);
    const uint32_t sequence = VexaPacketSequence(header);
    trace(worker, " S= {:<10}", sequence);
    // GI entries and a disabled cache skip anti-replay entirely, both here and in the recheck
    // before the window update.
    const bool checkReplay = setting.cacheStatus && entry->type != SPAD_GI;
    if (checkReplay) {
      // This early check avoids decapsulating a replayed packet. The window itself moves only
      // after decapsulation and the policy match have passed, so a packet that fails them cannot
      // advance it.
      std::lock_guard<std::mutex> guard(replayLock(entry));
      if (AntiReplayRejects(entry->sa.sequence, entry->replayWindow, sequence)) {
        if (counters) counters->recordAntiReplay();
        entry->counters.countReplayDrop(worker, entry->sa.handleCount);
        return VEXA_ANTIREPLAY_FAIL;
      }
    }
    // Read from the tunnel header before decapsulation rewrites the buffer.
    const uint16_t uncompressed = VexaPacketUncompressedLength(header);
    E_VEXA_ERROR result = DecapsulateEthernetPacket(compression[worker].get(), &entry->sa, entry->compress, request,
                                                    worker, uncompressed);
    if (result != VEXA_SUCCESS) {
      if (counters) counters->recordDecapsulateFail(result);
      if (result == VEXA_INTEGRITY_ERR) entry->counters.countIntegrityDrop(worker, entry->sa.handleCount);
      return result;
    }

    // PAT: a client that reached us by a PAT address gets the address it really reached.
    uint32_t navRealAddr = 0;
    const uint32_t innerDestination = destinationOf(request);
    // The first nonzero PAT address equal to the inner destination is recorded as navRealAddr.
    // When the outer destination differs, the inner destination is rewritten to it.
    for (uint32_t pat : setting.patIPs) {
      if (pat == 0 || pat != innerDestination) continue;
      navRealAddr = innerDestination;
      if (innerDestination != packet->dstAddr) {
        SetPacketDstAddr(request, packet->dstAddr);
        trace(worker, " Pat detected {} changed to {} ", dotted(innerDestination), dotted(packet->dstAddr));
      }
      break;
    }

    // Refills `packet` from the decapsulated packet, so from here on its fields describe the inner
    // packet.
    if (!packet->CheckAndFill(request)) {
      if (counters) counters->recordDecapsulateFail(VEXA_DECAPSULATED_CHECKAND_FILL_FAIL);
      return VEXA_DECAPSULATED_CHECKAND_FILL_FAIL;
    }
    packet->navRealAddr = navRealAddr;
    // `first` is false, so this continues the trace line started for the outer packet.
    PrintPacketInfo(worker, packet, false, request, logging);
    packet->userId = entry->uid;
    // The packet is selected when logging is on and either no selector is installed or the
    // selector accepts the inner packet.
    workerTraceFlag(worker) = logging && (!services.traceSelected || services.traceSelected(*packet));

    const uint16_t innerOffset = static_cast<uint16_t>(packet->fragmentOffsetUnits() * 8);
    // Only an inner first fragment is matched against the entry. Later fragments at 180 bytes or
    // beyond pass without a match, and earlier ones are rejected as in step 1.
    if (innerOffset == 0) {
      if (!entry->match(worker, *packet, outerSource, local)) {
        trace(worker, "VEXA_DECAPSULATED_MATCH_FAIL");
        entry->Print(worker, false, true);
        if (counters) counters->recordDecapsulateFail(VEXA_DECAPSULATED_MATCH_FAIL);
        return VEXA_DECAPSULATED_MATCH_FAIL;
      }
    } else if (innerOffset < kFragmentScreenEnd) {
      if (counters) counters->recordFragmentAttack();
      return VEXA_FRAGMENT_ATTACK;
    }

    {
      std::lock_guard<std::mutex> guard(replayLock(entry));
      // Another worker may have accepted the same number since the check.
      if (checkReplay && AntiReplayRejects(entry->sa.sequence, entry->replayWindow, sequence)) {
        if (counters) counters->recordAntiReplay();
        entry->counters.countReplayDrop(worker, entry->sa.handleCount);
        return VEXA_ANTIREPLAY_FAIL;
      }
      AntiReplayUpdate(&entry->sa.sequence, &entry->replayWindow, sequence);
    }
    // Counts the inner packet's total length.
    entry->counters.countIn(worker, entry->sa.handleCount, ntohs(packet->totalLength));

    packet->tunnelSrcAddr = outerSource;
    packet->tunnelSrcPort = outerSourcePort;
    packet->userId = entry->uid;
    // Applied only when a nonzero tcpMss is configured.
    if (setting.tcpMss != 0) SetPacketMss(request, setting.tcpMss);
    return VEXA_SUCCESS;
  }

  // 7. Plain packet.
  CSPADEntry* entry = tables.findISPAD(worker, *packet);
  if (entry == nullptr) {
    if (counters) counters->recordInSpadNotFound();
    return VEXA_CANT_FIND_INBOUND_SPAD;
  }
  packet->userId = entry->uid;
  // ACTION_APPLY means the policy demands a tunnel but the packet came in plain. Every action
  // other than forward and apply is a rejection.
  switch (entry->action) {
    case ACTION_FORWARD:
      return VEXA_SUCCESS;
    case ACTION_APPLY:
      if (counters) counters->recordNotSecurePacket();
      return VEXA_SHOULD_BE_SECURE;
    default:
      if (counters) counters->recordInRejectPacket();
      return VEXA_POLICY_REJECT;
  }
}

// Delegates to the free function with the configured vexaPort.
bool CVEXA_Main::RouteRequestEx(uint32_t peer) { return ::RouteRequestEx(peer, setting.vexaPort); }
