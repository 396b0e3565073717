/*
 * Holds a trace buffer, a filter flag and a collecting state for each worker in a fixed array
 * indexed by worker number, and every access goes through a range check. PrintPacketInfo formats
 * one packet's fields into a local string with fmt. It then hands that string to the worker's
 * buffer in a single insertion, so a buffer that has stopped collecting drops the whole line. A
 * process-wide atomic counter numbers the lines that start a new packet.
 */
#include "vexa/packet/packet_trace.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <stdexcept>

#include "vexa/packet/ip_headers.h"

namespace {

struct WorkerTrace {
  std::ostringstream buffer;
  bool flag = false;
  bool collecting = true;
};
std::array<WorkerTrace, kMaxTraceWorkers> traces;
// Relaxed ordering is enough because the counter only has to hand out distinct, increasing
// numbers.
std::atomic<uint64_t> traceCounter{0};

uint32_t checkedWorker(uint32_t worker) {
  if (worker >= kMaxTraceWorkers) throw std::out_of_range(fmt::format("trace worker {} out of range", worker));
  return worker;
}

std::string macText(const uint8_t* mac) {
  // Twelve hex digits for the six MAC bytes, plus the NUL.
  char text[13];
  BuffToHexStr(text, mac, 6);
  return text;
}

// Dotted text of an address held in network order.
std::string dotted(uint32_t netOrder) {
  // Bytes are read in memory order, so a network-order address prints as it is on the wire,
  // whatever the host's byte order.
  const auto* b = reinterpret_cast<const uint8_t*>(&netOrder);
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// Builds a tag from a host-order fragment word: D for don't-fragment, M for more-fragments, F for
// a zero offset, and N for a nonzero offset with neither flag. For example, MF with offset 0 gives
// "MF ", and DF alone gives "DF ".
std::string fragmentTag(uint16_t fragmentHost) {
  const bool df = fragmentHost & kIpFlagDF;
  const bool mf = fragmentHost & kIpFlagMF;
  const uint16_t offset = fragmentHost & kIpOffsetMask;
  std::string tag = df ? "D" : "";
  if (offset == 0 || df || mf) {
    if (mf) tag += "M";
    if (offset == 0) tag += "F";
  } else {
    tag += "N";
  }
  return tag + " ";
}

}  // namespace

std::ostringstream& workerTrace(uint32_t worker) { return traces[checkedWorker(worker)].buffer; }
bool& workerTraceFlag(uint32_t worker) { return traces[checkedWorker(worker)].flag; }

void resetWorkerTrace(uint32_t worker) {
  WorkerTrace& trace = traces[checkedWorker(worker)];
  if (!trace.collecting) return;  // empty since collecting stopped
  trace.buffer.str(std::string());
  // clear() puts the stream back to goodbit, which is why the early return above must keep a
  // non-collecting buffer from reaching it.
  trace.buffer.clear();
}

void setWorkerTraceCollecting(uint32_t worker, bool collecting) {
  WorkerTrace& trace = traces[checkedWorker(worker)];
  if (trace.collecting == collecting) return;
  trace.collecting = collecting;
  trace.buffer.str(std::string());
  // badbit makes every later insertion a no-op until collecting is turned back on.
  trace.buffer.clear(collecting ? std::ios::goodbit : std::ios::badbit);
}

bool workerTraceCollecting(uint32_t worker) { return traces[checkedWorker(worker)].collecting; }

std::string workerTraceText(uint32_t worker) { return workerTrace(worker).str(); }

void BuffToHexStr(char* out, const uint8_t* in, int n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (out == nullptr) return;
  int i = 0;
  // A null `in` or an n of zero or less writes just the terminating NUL.
  for (; in != nullptr && i < n; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
  out[2 * i] = '\0';
}

void PrintPacketInfo(uint32_t worker, const CPacketFormat* format, bool first, const _ETH_REQUEST* request,
                     bool enabled) {
  if (!enabled || format == nullptr) return;
  std::string line;
  auto out = std::back_inserter(line);
  // The counter is incremented before use, so the first numbered line is 1, padded to 8 columns.
  if (first) fmt::format_to(out, "{:<8}", traceCounter.fetch_add(1, std::memory_order_relaxed) + 1);
  fmt::format_to(out, "[{} {}] ", macText(format->srcMac), macText(format->dstMac));

  if (format->etherType != kEtherTypeIPv4) {
    // Prints the ARP view's sender and target addresses, which are meaningful only for ARP frames.
    fmt::format_to(out, "{}  L   P  {:<16}{:<16}", format->inbound ? "E I " : "E O ", dotted(format->arp.senderIp),
                   dotted(format->arp.targetIp));
    if (format->etherType == kEtherTypeArp) {
      line += "ARP ";
    } else {
      fmt::format_to(out, "{0:x}", format->etherType);
    }
    workerTrace(worker) << line;
    return;
  }

  if (first) line += format->inbound ? "I I " : "I O ";
  const uint16_t fragmentHost = ntohs(format->fragment);
  const uint16_t offsetUnits = fragmentHost & kIpOffsetMask;
  fmt::format_to(out, "{:<5}{:<4}{:<16}{:<16}", ntohs(format->totalLength), format->protocol, dotted(format->srcAddr),
                 dotted(format->dstAddr));
  fmt::format_to(out, "{:<4}{:<5}", fragmentTag(fragmentHost), offsetUnits * 8);

  if (format->protocol == kProtoTcp || format->protocol == kProtoUdp) {
    if (offsetUnits != 0) {
      // A later fragment carries no transport header, so both port columns show 65535.
      fmt::format_to(out, "{:<6}{:<6}", 65535, 65535);
    } else {
      fmt::format_to(out, "{:<6}{:<6}", ntohs(format->srcPort), ntohs(format->dstPort));
    }
  } else if (format->protocol == kProtoIcmp) {
    // Type and code right after a 20-byte IP header, as the buffer holds them.
    unsigned value = 65535;
    if (request != nullptr && request->buffer && request->ip()[9] == kProtoIcmp) {
      // For example, type 3 and code 4 give 3 * 256 + 4 = 772. The value stays 65535 when the
      // buffer is absent or its protocol byte is not ICMP.
      value = request->ip()[20] * 256u + request->ip()[21];
    }
    fmt::format_to(out, "{:<6}", value);
  }
  workerTrace(worker) << line;
}
