// Tunnel packet throughput on one core.
// RoundTrip: encapsulate then decapsulate one inner packet per iteration;
// items_per_second is packets per second per core.
// EncapsulateFlatVsInPlace: the encapsulation as it was built on the flat
// interface (library-allocated cipher and HMAC output, IV set on the handle,
// a cleared 2,000-byte area and copies in and out) against the in-place one,
// timed in alternating batches in the same run: ratio = flat / in place.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/crypto_api.h"
#include "vexa/tunnel/sad.h"
#include "vexa/tunnel/tunnel_packet.h"

namespace {

// Sets up the crypto plugin for the lifetime of the object. Each bench keeps one as a
// function-local static, so it is built on that bench's first run.
struct Library {
  Library() { CryptoPluginInit(); }
  ~Library() { CryptoPluginFini(); }
};

// Builds an outbound and an inbound association from the same 32-byte cipher key (0x5C) and
// 32-byte MAC key (0x3A), so the inbound side can open what the outbound side sealed. ok is true
// only if both initialisations succeed.
struct Associations {
  S_BSAD out, in;
  bool ok = false;
  Associations(const char* cipher, const char* digest) {
    const std::vector<unsigned char> cipherKey(32, 0x5C), macKey(32, 0x3A);
    ok = InitESAD(&out, cipher, cipherKey.data(), digest, macKey.data(), 1) == CRYPTO_SUCCESS &&
         InitDSAD(&in, cipher, cipherKey.data(), digest, macKey.data(), 1) == CRYPTO_SUCCESS;
  }
  ~Associations() {
    CloseSAD(&out);
    CloseSAD(&in);
  }
};

void RoundTrip(benchmark::State& state, const char* cipher, const char* digest) {
  static Library library;
  const unsigned innerLength = static_cast<unsigned>(state.range(0));
  Associations sa(cipher, digest);
  if (!sa.ok) {
    state.SkipWithError("algorithm not available");
    return;
  }
  std::vector<unsigned char> inner(innerLength, 0xA7), packet(2000), opened(2000);
  for (auto _ : state) {
    // A new sequence number for each packet; in the flat path the same bytes also start the IV.
    ++sa.out.sequence;
    unsigned length = 0, openedLength = 0;
    E_VEXA_ERROR rc =
        EncapsulateVEXAPacket(&sa.out, inner.data(), innerLength, packet.data(), 2000, &length, 0, 0, false);
    if (rc == VEXA_SUCCESS)
      rc = DecapsulateVEXAPacket(&sa.in, packet.data(), length, opened.data(), 2000, &openedLength, 0);
    if (rc != VEXA_SUCCESS) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetItemsProcessed(state.iterations());
  // The byte count covers the inner payload only, not the headers or trailer added around it.
  state.SetBytesProcessed(state.iterations() * innerLength);
}

// The former encapsulation step for step, kept here as the baseline.
bool flatEncapsulate(const S_BSAD& sa, const unsigned char* inner, unsigned innerLength, unsigned char* request) {
  // The area starts cleared, and 28 bytes of headroom sit ahead of the packet; they are copied out
  // together with it at the end.
  unsigned char area[2000] = {};
  unsigned char* out = area + 28;
  const uint32_t bs = sa.blockLength;
  // The inner data plus two trailer bytes, rounded up to whole blocks. For example, 64 bytes with
  // a 16-byte block give (64+2+15)/16*16 = 80, and 1400 bytes give 1408.
  const uint32_t body = (innerLength + 2 + bs - 1) / bs * bs;
  // Header layout: byte 0 is 1, bytes 4–7 hold the SPI and bytes 8–11 the sequence. Bytes 1–3 stay
  // zero from the cleared area.
  out[0] = 1;
  std::memcpy(out + 4, &sa.spi, 4);
  std::memcpy(out + 8, &sa.sequence, 4);
  std::vector<unsigned char> plain(body, 0);  // the staging copy
  std::memcpy(plain.data(), inner, innerLength);
  // Pad-length byte: 80 − 64 − 2 = 14 in the 64-byte example, followed by the byte 4.
  plain[body - 2] = static_cast<unsigned char>(body - innerLength - 2);
  plain[body - 1] = 4;
  unsigned char iv[64] = {};
  // The IV is the four sequence bytes followed by zeros, out to the block length.
  std::memcpy(iv, out + 8, 4);
  uint32_t ivLength = bs;
  if (CryptoControl(sa.cipherHandles[0], CRYPTO_SET, CRYPTO_CTRL_IV, iv, &ivLength) != CRYPTO_SUCCESS) return false;
  unsigned char* cipherOut = nullptr;
  uint32_t produced = 0;
  if (CryptoTransform(sa.cipherHandles[0], plain.data(), body, &cipherOut, &produced) != CRYPTO_SUCCESS) return false;
  std::memcpy(out + 12, cipherOut, body);
  std::free(cipherOut);
  unsigned char* ignored = nullptr;
  // The MAC covers the 12-byte header and the ciphertext. The first call's output is discarded,
  // and the empty second call yields the value whose first icvLength bytes are appended.
  if (CryptoTransform(sa.macHandles[0], out, 12 + body, &ignored, &produced) != CRYPTO_SUCCESS) return false;
  std::free(ignored);
  unsigned char* mac = nullptr;
  if (CryptoTransform(sa.macHandles[0], nullptr, 0, &mac, &produced) != CRYPTO_SUCCESS) return false;
  std::memcpy(out + 12 + body, mac, sa.icvLength);
  std::free(mac);
  // Total size is the headroom, header, body and ICV; at 1400 bytes that is 28+12+1408+ICV, which
  // fits the 1600-byte request buffer.
  std::memcpy(request, area, 28 + 12 + body + sa.icvLength);
  return true;
}

// The current encapsulation into a stack area and back into the request, as
// the Ethernet layer does it.
bool inPlaceEncapsulate(S_BSAD& sa, const unsigned char* inner, unsigned innerLength, unsigned char* request) {
  unsigned char area[2000];
  unsigned length = 0;
  // The capacity is the 2000-byte area minus the 28 bytes of headroom.
  if (EncapsulateVEXAPacket(&sa, inner, innerLength, area + 28, 1972, &length, 0, 0, false) != VEXA_SUCCESS)
    return false;
  std::memcpy(request, area, 28 + length);
  return true;
}

template <typename Step>
double nsPerPacket(Step step, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // Stops at the first failure and returns -1, so the caller can mark the run as failed.
    if (!step()) return -1;
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

void EncapsulateFlatVsInPlace(benchmark::State& state, const char* cipher, const char* digest) {
  static Library library;
  const unsigned innerLength = static_cast<unsigned>(state.range(0));
  Associations sa(cipher, digest);
  if (!sa.ok) {
    state.SkipWithError("algorithm not available");
    return;
  }
  std::vector<unsigned char> inner(innerLength, 0xA7), request(1600);
  double flat = 0, inPlace = 0;
  // Each round runs 32 flat and then 32 in-place encapsulations under the same sequence number, so
  // both paths encrypt identical input.
  for (auto _ : state) {
    ++sa.out.sequence;
    const double f =
        nsPerPacket([&] { return flatEncapsulate(sa.out, inner.data(), innerLength, request.data()); }, 32);
    const double p =
        nsPerPacket([&] { return inPlaceEncapsulate(sa.out, inner.data(), innerLength, request.data()); }, 32);
    if (f < 0 || p < 0) {
      state.SkipWithError("encapsulation failed");
      break;
    }
    flat += f;
    inPlace += p;
    benchmark::DoNotOptimize(request.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ns_flat"] = flat / n;
  state.counters["ns_inplace"] = inPlace / n;
  // Ratio of the summed per-packet means; a value above 1 means the flat path is slower.
  state.counters["ratio"] = flat / inPlace;
}

BENCHMARK_CAPTURE(RoundTrip, aes128_sha1, "aes", "sha1")->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK_CAPTURE(RoundTrip, aes256_sha256, "aes256", "sha256")->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK_CAPTURE(RoundTrip, lumo2fast_sha1, "lumo2fast", "sha1")->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK_CAPTURE(EncapsulateFlatVsInPlace, aes128_sha1, "aes", "sha1")->Arg(64)->Arg(1400);
BENCHMARK_CAPTURE(EncapsulateFlatVsInPlace, aes256_sha256, "aes256", "sha256")->Arg(64)->Arg(1400);
BENCHMARK_CAPTURE(EncapsulateFlatVsInPlace, 3des_md5, "3des", "md5")->Arg(64)->Arg(1400);

}  // namespace

BENCHMARK_MAIN();
