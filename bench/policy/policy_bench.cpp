// Per-packet policy match (findOSPAD, the call of the outbound path) with N
// non-matching general entries ahead of the matching one. Each iteration times
// a batch of lookups against N entries and a batch against 10, interleaved, so
// the reported ratio comes from one run on a shared, noisy machine:
//   ratio_to_10  = lookup cost with N ahead / lookup cost with 10 ahead
//   scan_ratio   = the plain ordered scan with N ahead / the indexed lookup
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "vexa/packet/packet_format.h"
#include "vexa/packet/packet_trace.h"
#include "vexa/policy/detached_context.h"
#include "vexa/policy/spad_tables.h"

namespace {

// One worker, logging off, one local address (192.0.2.1).
DetachedSpadContext benchContext() {
  return DetachedSpadContext({.workers = 1,
                              .localAddresses = {htonl(0xC0000201u)},
                              .tunnelPortNet = htons(4500),
                              .policyLogType = ADD_POLICY_LOG_OFF,
                              .routesFound = true});
}

constexpr uint32_t kPacketSrc = 0xAC100005u;  // 172.16.0.5
constexpr uint32_t kPacketDst = 0xC6336407u;  // 198.51.100.7

// Policies as the controller pushes them: a source network to a destination
// network, ports of a service; none of them takes the benchmark's packet.
std::unique_ptr<CSPADEntry> otherPolicy(std::mt19937& rng) {
  auto e = std::make_unique<CSPADEntry>();
  e->type = SPAD_GO;
  e->action = ACTION_FORWARD;
  static constexpr uint32_t kMasks[] = {0xFFFFFF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  e->srcMask = htonl(kMasks[rng() % 3]);
  e->srcAddr = htonl(0x0A000000u | (rng() & 0x00FFFFFFu)) & e->srcMask;
  e->dstMask = htonl(kMasks[rng() % 3]);
  e->dstAddr = htonl(0x64000000u | (rng() & 0x00FFFFFFu)) & e->dstMask;  // 100.x: never the packet's
  e->protocol = 6;
  e->dstPortFrom = e->dstPortTo = htons(static_cast<uint16_t>(1 + rng() % 60000));
  return e;
}

struct Set {
  DetachedSpadContext engine = benchContext();
  CSPADTables tables{engine};
  CPacketFormat packet;

  explicit Set(int ahead) {
    std::mt19937 rng(static_cast<unsigned>(ahead));
    for (int i = 0; i < ahead; ++i) tables.AddPolicy(otherPolicy(rng), tables.generalOutbound(), true);
    auto match = std::make_unique<CSPADEntry>();
    match->type = SPAD_GO;
    match->action = ACTION_FORWARD;
    match->srcAddr = htonl(0xAC100000u);
    match->srcMask = htonl(0xFFFF0000u);
    match->dstAddr = htonl(kPacketDst);
    match->dstMask = 0xFFFFFFFFu;
    tables.AddPolicy(std::move(match), tables.generalOutbound(), true);
    packet.protocol = 6;
    packet.srcAddr = htonl(kPacketSrc);
    packet.dstAddr = htonl(kPacketDst);
    packet.srcPort = htons(40000);
    packet.dstPort = htons(443);
  }
};

template <typename Lookup>
double nsPerLookup(Lookup lookup, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(lookup());
  const auto end = std::chrono::steady_clock::now();
  resetWorkerTrace(0);  // the match is traced; keep the buffer small
  return std::chrono::duration<double, std::nano>(end - start).count() / count;
}

void PolicyMatch(benchmark::State& state) {
  static Set baseline(10);
  const int ahead = static_cast<int>(state.range(0));
  Set set(ahead);
  SpadList& general = set.tables.generalOutbound();
  const auto& local = set.engine.localAddresses();
  // The scan is slow with many entries: fewer of them per batch.
  const int batch = 256;
  const int scanBatch = ahead >= 100000 ? 2 : ahead >= 1000 ? 32 : 256;
  double withN = 0, with10 = 0, scan = 0;
  for (auto _ : state) {
    withN += nsPerLookup([&] { return set.tables.findOSPAD(0, set.packet); }, batch);
    with10 += nsPerLookup([&] { return baseline.tables.findOSPAD(0, baseline.packet); }, batch);
    scan += nsPerLookup([&] { return general.scanFirst(set.packet, 0, local); }, scanBatch);
    if (set.tables.findOSPAD(0, set.packet) != general.back().get()) state.SkipWithError("wrong entry");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ns_lookup"] = withN / n;
  state.counters["ns_lookup_10"] = with10 / n;
  state.counters["ratio_to_10"] = withN / with10;
  state.counters["ns_scan"] = scan / n;
  state.counters["scan_ratio"] = scan / withN;
}

BENCHMARK(PolicyMatch)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
