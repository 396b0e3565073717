// Tunnel packet throughput on one core: encapsulate then decapsulate one inner
// packet per iteration. items_per_second is packets per second per core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "crypto/crypto_api.h"
#include "vexa/tunnel/sad.h"
#include "vexa/tunnel/tunnel_packet.h"

namespace {

struct Library {
  Library() { CryptoPluginInit(); }
  ~Library() { CryptoPluginFini(); }
};

void RoundTrip(benchmark::State& state, const char* cipher, const char* digest) {
  static Library library;
  const unsigned innerLength = static_cast<unsigned>(state.range(0));
  const std::vector<unsigned char> cipherKey(32, 0x5C), macKey(32, 0x3A);
  S_BSAD out, in;
  if (InitESAD(&out, cipher, cipherKey.data(), digest, macKey.data(), 1) != CRYPTO_SUCCESS ||
      InitDSAD(&in, cipher, cipherKey.data(), digest, macKey.data(), 1) != CRYPTO_SUCCESS) {
    state.SkipWithError("algorithm not available");
    CloseSAD(&out);
    CloseSAD(&in);
    return;
  }
  std::vector<unsigned char> inner(innerLength, 0xA7), packet(2000), opened(2000);
  for (auto _ : state) {
    ++out.sequence;
    unsigned length = 0, openedLength = 0;
    E_VEXA_ERROR rc = EncapsulateVEXAPacket(&out, inner.data(), innerLength, packet.data(), 2000, &length, 0, 0, false);
    rc = rc != VEXA_SUCCESS ? rc : DecapsulateVEXAPacket(&in, packet.data(), length, opened.data(), 2000, &openedLength, 0);
    if (rc != VEXA_SUCCESS) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * innerLength);
  CloseSAD(&out);
  CloseSAD(&in);
}

BENCHMARK_CAPTURE(RoundTrip, aes128_sha1, "aes", "sha1")->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK_CAPTURE(RoundTrip, aes256_sha256, "aes256", "sha256")->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK_CAPTURE(RoundTrip, lumo2fast_sha1, "lumo2fast", "sha1")->Arg(64)->Arg(512)->Arg(1400);

}  // namespace

BENCHMARK_MAIN();
