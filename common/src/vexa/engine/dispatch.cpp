// Packet workers, classification by EtherType, the IPv4 dispatch and the timer.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/engine_services.h"
#include "vexa/packet/packet_trace.h"

namespace {

constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr uint16_t kEtherArp = 0x0806;
constexpr uint16_t kEtherIPv6 = 0x86DD;
// How long an idle worker sleeps before it looks at the running flag again.
constexpr std::chrono::milliseconds kWorkerIdleCheck{200};

// Link protocols that are let through untouched.
bool isForwardedLinkProtocol(uint16_t type, const _ETH_REQUEST* request) {
  switch (type) {
    case 0x888E:
    case 0x00E0:
    case 0x00FF:
    case 0x8863:
    case 0x8864:
    case 0x8137:
    case 0x8138:
      return true;
    default:
      break;
  }
  const uint8_t* payload = request->ip();
  return (payload[0] == 0xE0 && payload[1] == 0xE0) || (payload[0] == 0xFF && payload[1] == 0xFF);
}

std::string protocolNote(const char* format, uint16_t type) {
  char text[64];
  std::snprintf(text, sizeof(text), format, type);
  return text;
}

uint32_t readLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

void clearTrafficLog(uint32_t worker) { resetWorkerTrace(worker); }

void writeTrafficLog(uint32_t worker, int level, const std::string& text, bool enabled) {
  if (!enabled || text.empty()) return;
  logTraffics(worker, level, text);
}

// Worker `worker` drains lane `worker` of the packet queue, a batch at a time:
// one worker lock per batch, and the batch's verdicts leave together once the
// lock is released (VerdictBatch). Every request taken is handled, also when
// the engine stops meanwhile, so none is left without its verdict.
uint32_t CVEXA_Main::ProcessPackets(uint32_t worker) {
  std::array<_ETH_REQUEST*, PacketQueue::kWorkerBatch> batch;
  while (running) {
    if (packetQueue == nullptr) {
      packetEvent.waitFor(kWorkerIdleCheck);
      continue;
    }
    const std::size_t limit = PacketQueue::workerBatchFor(workerCount_);
    const std::size_t n = packetQueue->takeBatch(worker, {batch.data(), limit}, kWorkerIdleCheck);
    if (n == 0) continue;
    VerdictBatch verdicts(filDriver);
    std::lock_guard<std::mutex> guard(workerLocks[worker]);
    for (std::size_t i = 0; i < n; ++i) {
      try {
        ProcessPacketEvent(batch[i], worker);
      } catch (...) {
        dlog("##Exception in ProcessPackets");
      }
    }
  }
  return 0;
}

void CVEXA_Main::ProcessPacketEvent(_ETH_REQUEST* request, uint32_t worker) {
  if (request == nullptr) return;
  totalPackets.fetch_add(1, std::memory_order_relaxed);
  const bool logging = setting.loggingTraffics || setting.alloyLoggingTraffics;
  // With traffic logging off no trace is ever written: none is collected either.
  setWorkerTraceCollecting(worker, logging);

  CPacketFormat packet;
  if (!packet.CheckAndFill(request)) {
    DropPacket(request);
    ReleaseRequest(request);
    recordErrorLog(worker, VEXA_CHECK_AND_FILL_FAILED);
    return;
  }

  bool& traced = workerTraceFlag(worker);
  const uint16_t type = packet.etherType;
  if (type == kEtherIPv4 || type == kEtherArp) {
    clearTrafficLog(worker);
    traced = logging && services.traceSelected(packet);
    PrintPacketInfo(worker, &packet, true, request, logging);
  }

  if (type == kEtherIPv4) {
    try {
      processIpPacket(worker, request, packet);
    } catch (...) {
      // The packet still gets its one answer; the worker loop logs the exception.
      if (request != nullptr) {
        DropPacket(request);
        ReleaseRequest(request);
      }
      throw;
    }
  } else if (type == kEtherArp) {
    SendPacket(request);
    ReleaseRequest(request);
  } else if (isForwardedLinkProtocol(type, request)) {
    workerTrace(worker) << protocolNote("#####Forwarding it [PN: 0x%2X]", type);
    if (traced) writeTrafficLog(worker, LOG_TRACE, workerTraceText(worker), setting.loggingTraffics);
    clearTrafficLog(worker);
    SendPacket(request);
    ReleaseRequest(request);
  } else if (type == kEtherIPv6) {
    clearTrafficLog(worker);
    workerTrace(worker) << "IPv6: Discarding it";
    if (traced) writeTrafficLog(worker, LOG_TRACE, workerTraceText(worker), setting.loggingTraffics);
    DropPacket(request);
    ReleaseRequest(request);
  } else {
    clearTrafficLog(worker);
    eventCounters->recordDiscardNonIPv4Packet();
    workerTrace(worker) << protocolNote("Non ARP-IPv4: Discarding it [PN: 0x%2X]", type);
    if (traced) writeTrafficLog(worker, LOG_TRACE, workerTraceText(worker), setting.loggingTraffics);
    DropPacket(request);
    ReleaseRequest(request);
  }

  if (traced) writeTrafficLog(worker, LOG_INFO, workerTraceText(worker), setting.loggingTraffics);
}

void CVEXA_Main::processIpPacket(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat& packet) {
  if (request->direction() != kDirectionSentByHost) {
    processIpPacketEx(worker, request, packet);
    return;
  }

  bool sourceIsLocal = false;
  for (uint32_t address : localAddresses_) {
    if (address == packet.srcAddr) {
      sourceIsLocal = true;
      break;
    }
  }
  const uint32_t vipNet = setting.virtualIP;
  const uint32_t vipMask = setting.virtualIPSubnet;
  const bool srcInVip = InSubnet(packet.srcAddr, vipNet, vipMask, 0);
  const bool dstInVip = InSubnet(packet.dstAddr, vipNet, vipMask, 0);
  const bool tunnel = IsVEXAed(request, &packet);
  const bool passThrough =
      (tunnel && (sourceIsLocal || (srcInVip && dstInVip))) || (!sourceIsLocal && (!srcInVip || !dstInVip));
  if (!passThrough) {
    processIpPacketEx(worker, request, packet);
    return;
  }

  std::ostringstream& trace = workerTrace(worker);
  trace << "Depart ";
  if (tunnel) {
    // Tunnel header right after a 20-byte IP header and the 8-byte UDP header.
    const uint8_t* header = request->ip() + 20 + 8;
    trace << fmt::format("With SPI={} Seq={}", readLittleEndian32(header + 4), readLittleEndian32(header + 8));
  }
  SendPacket(request);
  ReleaseRequest(request);
}

void CVEXA_Main::processIpPacketEx(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat& packet) {
  E_VEXA_ERROR result = inBound(worker, request, &packet);
  if (result != VEXA_SUCCESS) {
    // A path that already released the request has answered the kernel itself.
    if (request != nullptr) {
      DropPacket(request);
      ReleaseRequest(request);
    }
    recordErrorLog(worker, result);
    return;
  }
  if (request == nullptr) return;
  result = outBound(worker, request, &packet);
  if (result == VEXA_SUCCESS) return;
  recordErrorLog(worker, result);
  if (request != nullptr) {
    DropPacket(request);
    ReleaseRequest(request);
  }
}

void CVEXA_Main::recordErrorLog(uint32_t worker, E_VEXA_ERROR code) {
  char message[VEXA_ERROR_MESSAGE_SIZE + 16] = {};
  v_getErrorMessage(code, message);
  std::ostringstream& trace = workerTrace(worker);
  trace << message;
  if (workerTraceFlag(worker)) writeTrafficLog(worker, LOG_ERR, trace.str(), true);
}

uint32_t CVEXA_Main::TimerEventGenerator() {
  bool expected = true;
  if (!timerGuard_.compare_exchange_strong(expected, false)) return 0;
  while (running) {
    // One tick every 500 ms; look at the running flag in between so a pass ends quickly.
    for (int slice = 0; slice < 10 && running; ++slice) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!running) break;
    tickPending = true;
    nonPacketEvent.set();
  }
  timerGuard_ = true;
  return 0;
}

void CVEXA_Main::ProcessNonPacketEvent() {
  while (tickPending) {
    DisplayStatus();
    ChangeConfigCheck();
    tickPending = false;
  }
}
