// The library's ciphers, digests and HMACs as the tunnel drives them (one handle, IV set per
// message), each timed beside the same operation in OpenSSL. The reported time is ours; the
// counter "vs_openssl" is our time divided by OpenSSL's (1.0 = as fast).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <cstdlib>
#include <vector>

#include "crypto/crypto_api.h"

namespace {

// Thread CPU time: on a shared machine wall time mostly measures the neighbours.
double threadSeconds() {
  // Reads the calling thread's CPU clock, so time spent while the thread is descheduled is not
  // counted.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // Seconds and nanoseconds are folded into one double; for example, 2 s and 500,000,000 ns give
  // 2.5.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
using Bytes = std::vector<unsigned char>;

// Sets up the crypto plugin on construction and tears it down on destruction, so the plugin's
// lifetime is the object's lifetime.
struct Library {
  Library() { CryptoPluginInit(); }
  ~Library() { CryptoPluginFini(); }
};

// The function-local static is built on the first call and destroyed at exit. Each bench calls
// this before CryptoOpen, so the plugin is initialised exactly once and before any handle is
// opened.
Library& library() {
  static Library lib;
  return lib;
}

// Produces deterministic bytes: byte i is (seed*131 + i*7) mod 256, so seed 1 gives 131, 138, 145
// and so on. Ours and OpenSSL's use the same seed for the key (1) and for the IV (2), so both
// sides work on equal inputs wherever the lengths agree.
Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 131 + i * 7);
  return b;
}

// Bytes processed is iterations times message size. The ratio uses the two totals; if OpenSSL's
// total is zero, the counter is set to 0 instead of dividing by zero.
void report(benchmark::State& state, double ours, double theirs, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["vs_openssl"] = theirs > 0 ? ours / theirs : 0;
}

// Operations per clock reading, so the clock's own cost stays out of small messages.
constexpr int kBatch = 16;

// One timed round: `ours` then `theirs`, each measured on its own.
template <typename Ours, typename Theirs>
void timedLoop(benchmark::State& state, size_t bytes, Ours ours, Theirs theirs) {
  double oursTotal = 0, theirsTotal = 0;
  // Each round times kBatch calls of ours and then kBatch calls of theirs on the same thread
  // clock. Only our per-operation time goes to SetIterationTime, so with UseManualTime the
  // reported time is ours alone. Theirs is only summed for the ratio, and the ratio of the two
  // sums equals the ratio of the mean per-operation times.
  for (auto _ : state) {
    const double t0 = threadSeconds();
    for (int i = 0; i < kBatch; ++i) ours();
    const double t1 = threadSeconds();
    for (int i = 0; i < kBatch; ++i) theirs();
    const double t2 = threadSeconds();
    // Per-operation cost for this round; for example, 16 calls taking 32 µs give 2 µs.
    const double o = (t1 - t0) / kBatch;
    oursTotal += o;
    theirsTotal += (t2 - t1) / kBatch;
    state.SetIterationTime(o);
  }
  report(state, oursTotal, theirsTotal, bytes);
}

void cipherBench(benchmark::State& state, const char* name, uint32_t keyLength, uint32_t function,
                 const EVP_CIPHER* reference) {
  library();
  const size_t size = static_cast<size_t>(state.range(0));
  CryptoHandle h = nullptr;
  if (CryptoOpen(&h, name) != CRYPTO_SUCCESS) {
    state.SkipWithError("algorithm not in this build");
    return;
  }
  uint32_t blockLength = 0;
  // The block length is read back from the handle because the IV length and the data trimming
  // below both depend on it.
  CryptoControl(h, CRYPTO_GET, CRYPTO_CTRL_BLOCK_LENGTH, &blockLength, nullptr);
  uint32_t mode = CRYPTO_MODE_CBC;
  CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_MODE, &mode, nullptr);
  CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_FUNCTION, &function, nullptr);
  Bytes key = pattern(keyLength, 1);
  CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_KEY, key.data(), &keyLength);
  Bytes iv = pattern(blockLength, 2);
  // The data is cut down to whole blocks, since CBC runs here without padding. For example, 1400
  // bytes with a 16-byte block leaves 1392, while with 3DES's 8-byte block all 1400 stay.
  const Bytes data = pattern(size - size % blockLength, 3);

  const Bytes refKey = pattern(static_cast<size_t>(EVP_CIPHER_get_key_length(reference)), 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bool encrypt = function == CRYPTO_ENCRYPT;
  // The key and direction are fixed once here; the IV is supplied per message inside the loop.
  EVP_CipherInit_ex(ctx, reference, nullptr, refKey.data(), nullptr, encrypt ? 1 : 0);
  // With padding on, decryption holds the last block back until the final call. With padding off,
  // each update emits every whole block, which matches our single transform call.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const Bytes refIv = pattern(static_cast<size_t>(EVP_CIPHER_get_iv_length(reference)), 2);
  // Leaves room past the input, since EVP_CipherUpdate may write up to one block more than it is
  // given.
  Bytes refOut(data.size() + 32);

  timedLoop(
      state, data.size(),
      [&] {
        uint32_t ivLength = blockLength;
        // The IV is set again before every message, as the tunnel does, so each call starts a
        // fresh CBC chain from the same IV.
        CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_IV, iv.data(), &ivLength);
        unsigned char* out = nullptr;
        uint32_t outLength = 0;
        CryptoTransform(h, data.data(), static_cast<uint32_t>(data.size()), &out, &outLength);
        benchmark::DoNotOptimize(out);
        // The output is allocated by the library and released here on every call, so that
        // allocation counts toward our time.
        std::free(out);
      },
      [&] {
        int n = 0;
        // A null cipher and null key keep the existing setup, and -1 keeps the direction, so only
        // the IV is reset for this message.
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, refIv.data(), -1);
        EVP_CipherUpdate(ctx, refOut.data(), &n, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(refOut.data());
      });
  EVP_CIPHER_CTX_free(ctx);
  CryptoClose(h);
}

void digestBench(benchmark::State& state, const char* name, const EVP_MD* reference) {
  library();
  const Bytes data = pattern(static_cast<size_t>(state.range(0)), 4);
  CryptoHandle h = nullptr;
  CryptoOpen(&h, name);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  timedLoop(
      state, data.size(),
      [&] {
        unsigned char* out = nullptr;
        uint32_t outLength = 0;
        CryptoTransform(h, data.data(), static_cast<uint32_t>(data.size()), &out, &outLength);
        // The message goes in first; the empty second call returns the digest, which is read and
        // freed here.
        CryptoTransform(h, nullptr, 0, &out, &outLength);
        benchmark::DoNotOptimize(out);
        std::free(out);
      },
      [&] {
        // One-shot digest: EVP_Digest performs init, update and final in a single call.
        EVP_Digest(data.data(), data.size(), md, &mdLength, reference, nullptr);
        benchmark::DoNotOptimize(md);
      });
  CryptoClose(h);
}

void hmacBench(benchmark::State& state, const char* name, const EVP_MD* reference) {
  library();
  const Bytes data = pattern(static_cast<size_t>(state.range(0)), 5);
  CryptoHandle h = nullptr;
  CryptoOpen(&h, name);
  uint32_t function = CRYPTO_MAC;
  // Uses the same algorithm names as the plain digests; switching the handle to CRYPTO_MAC and
  // keying it gives the HMAC path.
  CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_FUNCTION, &function, nullptr);
  uint32_t keyLength = 0;
  CryptoControl(h, CRYPTO_GET, CRYPTO_CTRL_KEY_LENGTH, &keyLength, nullptr);
  Bytes key = pattern(keyLength, 6);
  // The same key bytes are handed to HMAC() below, so both sides authenticate with an identical
  // key.
  CryptoControl(h, CRYPTO_SET, CRYPTO_CTRL_KEY, key.data(), &keyLength);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  timedLoop(
      state, data.size(),
      [&] {
        unsigned char* out = nullptr;
        uint32_t outLength = 0;
        CryptoTransform(h, data.data(), static_cast<uint32_t>(data.size()), &out, &outLength);
        CryptoTransform(h, nullptr, 0, &out, &outLength);
        benchmark::DoNotOptimize(out);
        std::free(out);
      },
      [&] {
        HMAC(reference, key.data(), static_cast<int>(key.size()), data.data(), data.size(), md, &mdLength);
        benchmark::DoNotOptimize(md);
      });
  CryptoClose(h);
}

// Defines the bench function and registers it at 64 and 1400 bytes with manual time, so the
// reported time is the value passed to SetIterationTime.
#define CIPHER_BENCH(label, name, keyLength, function, reference)                                            \
  void label(benchmark::State& state) { cipherBench(state, name, keyLength, function, reference); }        \
  BENCHMARK(label)->Arg(64)->Arg(1400)->UseManualTime()

CIPHER_BENCH(AES128_CBC_Encrypt, "aes", 16, CRYPTO_ENCRYPT, EVP_aes_128_cbc());
CIPHER_BENCH(AES128_CBC_Decrypt, "aes", 16, CRYPTO_DECRYPT, EVP_aes_128_cbc());
CIPHER_BENCH(AES256_CBC_Encrypt, "aes256", 32, CRYPTO_ENCRYPT, EVP_aes_256_cbc());
CIPHER_BENCH(AES256_CBC_Decrypt, "aes256", 32, CRYPTO_DECRYPT, EVP_aes_256_cbc());
CIPHER_BENCH(TDES_CBC_Encrypt, "3des", 24, CRYPTO_ENCRYPT, EVP_des_ede3_cbc());
CIPHER_BENCH(TDES_CBC_Decrypt, "3des", 24, CRYPTO_DECRYPT, EVP_des_ede3_cbc());
// No OpenSSL counterpart exists: AES-256-CBC, the same block and key size, stands in.
CIPHER_BENCH(Lumo2Fast_CBC_Encrypt, "lumo2fast", 32, CRYPTO_ENCRYPT, EVP_aes_256_cbc());
CIPHER_BENCH(Lumo2Fast_CBC_Decrypt, "lumo2fast", 32, CRYPTO_DECRYPT, EVP_aes_256_cbc());

// Takes the bench function as a parameter, so this one macro serves both the digest benches and
// the HMAC benches.
#define DIGEST_BENCH(label, fn, name, reference)                        \
  void label(benchmark::State& state) { fn(state, name, reference); } \
  BENCHMARK(label)->Arg(64)->Arg(1400)->UseManualTime()

DIGEST_BENCH(SHA1, digestBench, "sha1", EVP_sha1());
DIGEST_BENCH(SHA256, digestBench, "sha256", EVP_sha256());
DIGEST_BENCH(HMAC_SHA1, hmacBench, "sha1", EVP_sha1());
DIGEST_BENCH(HMAC_SHA256, hmacBench, "sha256", EVP_sha256());

}  // namespace

BENCHMARK_MAIN();
