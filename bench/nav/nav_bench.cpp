// Binding lookups on the packet path with a table of 100,000 clients.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "nav/nav.h"
#include "utils/shell_runner.h"
#include "vexa/packet/packet_format.h"

namespace {

constexpr size_t kClients = 100000;

CPacketFormat packetFor(size_t i, bool shareNat) {
  CPacketFormat packet;
  packet.etherType = 0x0800;
  packet.protocol = 6;
  packet.srcPort = htons(51515);
  packet.dstPort = htons(443);
  if (shareNat) {
    // Many clients behind a few NAT devices: ports and real addresses vary.
    packet.tunnelSrcAddr = htonl(0xC6336400u + static_cast<uint32_t>(i % 8));  // 198.51.100.0/29
    packet.tunnelSrcPort = htons(static_cast<uint16_t>(1024 + i % 60000));
    packet.srcAddr = htonl(0x0A010000u + static_cast<uint32_t>(i));  // 10.1.0.0 upwards
  } else {
    // One client per NAT address, all with the same private address.
    packet.tunnelSrcAddr = htonl(0x64400000u + static_cast<uint32_t>(i));  // 100.64.0.0 upwards
    packet.tunnelSrcPort = htons(40001);
    packet.srcAddr = htonl(0x0A010203u);  // 10.1.2.3
  }
  packet.userId = 7;
  return packet;
}

struct Table {
  std::unique_ptr<NAV> nav;
  std::vector<CPacketFormat> packets;
  std::vector<uint32_t> vips;
};

Table& table(bool shareNat) {
  static Table tables[2];
  Table& t = tables[shareNat ? 1 : 0];
  if (t.nav) return t;
  // Never run anything on the host, whatever happens to the pool.
  varnek::setShellRunner([](const std::string&) { return 0; });
  t.nav = std::make_unique<NAV>(std::filesystem::temp_directory_path().string());
  t.nav->initVIPAssigner(htonl(0x0AFC0000u), htonl(0xFFFC0000u));  // 10.252.0.0/14
  for (size_t i = 0; i < kClients; ++i) {
    t.packets.push_back(packetFor(i, shareNat));
    t.vips.push_back(t.nav->getNavInfo(t.packets.back(), NAV::kPoolVirtualIP)->VIP);
  }
  return t;
}

void BM_GetNavInfoKnownClient(benchmark::State& state) {
  Table& t = table(state.range(0) != 0);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.nav->getNavInfo(t.packets[i], NAV::kPoolVirtualIP));
    i = (i + 7919) % kClients;  // stride through the table, not one hot entry
  }
}
BENCHMARK(BM_GetNavInfoKnownClient)->Arg(0)->Arg(1)->ArgName("shareNat");

void BM_FindVirtualNavInfo(benchmark::State& state) {
  Table& t = table(false);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.nav->findVirtualNavInfo(t.vips[i]));
    i = (i + 7919) % kClients;
  }
}
BENCHMARK(BM_FindVirtualNavInfo);

// A new client each round, removed again so the table stays at 100,000.
void BM_GetNavInfoNewClientAndRemove(benchmark::State& state) {
  Table& t = table(false);
  size_t i = 0;
  for (auto _ : state) {
    CPacketFormat packet = packetFor(kClients + i % 1000, false);
    auto binding = t.nav->getNavInfo(packet, NAV::kPoolVirtualIP);
    t.nav->removeEntry(true, 0, binding->VIP);
    t.nav->releaseVip(binding->VIP);
    ++i;
  }
}
BENCHMARK(BM_GetNavInfoNewClientAndRemove);

}  // namespace

BENCHMARK_MAIN();
