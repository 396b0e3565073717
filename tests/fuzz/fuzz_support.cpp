/*
 * Shared helpers for the fuzz targets: one-time crypto library start-up, per-suite keyed
 * association pairs, hand-built and library-built tunnel packets, requests wrapping raw IP bytes,
 * a per-process scratch directory, and probe packets for policy and filter matching. Pair starts
 * the library before building its statics, so the pairs are destroyed before the library is
 * finalised at exit. Everything is held in function-local statics, so it is built once per
 * process.
 */
#include "fuzz_support.h"

#include <arpa/inet.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>

#include "crypto/crypto_api.h"
#include "crypto/inplace.h"
#include "vexa/tunnel/tunnel_packet.h"

namespace fuzz {

namespace {

// Initialisation failure aborts, since every keyed target depends on the library.
struct CryptoLibrary {
  CryptoLibrary() {
    if (CryptoPluginInit() != CRYPTO_SUCCESS) {
      std::fprintf(stderr, "fuzz: crypto library did not initialise\n");
      std::abort();
    }
  }
  ~CryptoLibrary() { CryptoPluginFini(); }
};

// For each suite there is an outgoing and an incoming association with identical fixed keys, so a
// packet sealed with out opens with in and runs stay reproducible.
struct Pairs {
  std::array<KeyedPair, kSuiteCount> pairs;
  Pairs() {
    unsigned char cipherKey[64];
    unsigned char macKey[64];
    for (int i = 0; i < 64; ++i) {
      cipherKey[i] = static_cast<unsigned char>(0x11 + i);
      macKey[i] = static_cast<unsigned char>(0xA0 ^ i);
    }
    for (size_t s = 0; s < kSuiteCount; ++s) {
      KeyedPair& p = pairs[s];
      // An empty cipher name is passed as null.
      const char* cipher = kSuites[s].cipher[0] ? kSuites[s].cipher : nullptr;
      p.ok = InitESAD(&p.out, cipher, cipherKey, kSuites[s].digest, macKey, 1) == CRYPTO_SUCCESS &&
             InitDSAD(&p.in, cipher, cipherKey, kSuites[s].digest, macKey, 1) == CRYPTO_SUCCESS;
      if (!p.ok) {
        // A suite that does not key would quietly take coverage away.
        std::fprintf(stderr, "fuzz: suite %s/%s did not key\n", kSuites[s].cipher, kSuites[s].digest);
        std::abort();
      }
      // Both directions share one SPI, so the SPI written by Seal and SealRawBody is the one the
      // incoming association carries.
      p.out.spi = p.in.spi = kSpi;
    }
  }
  ~Pairs() {
    for (KeyedPair& p : pairs) {
      CloseSAD(&p.out);
      CloseSAD(&p.in);
    }
  }
};

void PutLe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void InitCrypto() { static CryptoLibrary library; }

// The modulo maps any suite number, such as a whole high nibble, onto an existing suite.
KeyedPair& Pair(size_t suite) {
  InitCrypto();
  static Pairs pairs;
  return pairs.pairs[suite % kSuiteCount];
}

Bytes Seal(size_t suite, const Bytes& inner, uint32_t sequence, uint16_t uncompressed) {
  // The sequence is changed on a copy, so the shared pair is left untouched between inputs.
  S_BSAD copy = Pair(suite).out;
  copy.sequence = sequence;
  // The 200 extra bytes leave room for the header, padding and ICV. An encapsulation failure
  // yields an empty result, which callers skip.
  Bytes out(inner.size() + 200);
  unsigned length = 0;
  if (EncapsulateVEXAPacket(&copy, inner.data(), static_cast<unsigned>(inner.size()), out.data(),
                            static_cast<unsigned>(out.size()), &length, 0, uncompressed, false) != 0)
    return {};
  out.resize(length);
  return out;
}

// Lays the packet out by hand: type, uncompressed length (little-endian, bytes 1-2), byte 3 zero,
// SPI at 4, sequence at 8, then the body and ICV. The body is not padded, so the fuzzer controls
// the padding and pad-length bytes.
Bytes SealRawBody(size_t suite, uint8_t type, uint16_t uncompressed, uint32_t sequence, const Bytes& plaintext) {
  const S_BSAD& sa = Pair(suite).out;
  Bytes packet(12 + plaintext.size() + sa.icvLength);
  packet[0] = type;
  PutLe16(&packet[1], uncompressed);
  PutLe32(&packet[4], sa.spi);
  PutLe32(&packet[8], sequence);
  if (!plaintext.empty()) std::memcpy(&packet[12], plaintext.data(), plaintext.size());
  // Only whole blocks are CBC-encrypted. A 35-byte body with 16-byte blocks encrypts 32 bytes and
  // leaves 3 in clear. The IV is the four sequence bytes followed by zeros.
  if (sa.cipherHandles != nullptr && sa.cipherHandles[0] != nullptr && sa.blockLength != 0) {
    const size_t whole = plaintext.size() / sa.blockLength * sa.blockLength;
    std::array<uint8_t, 64> iv{};
    std::memcpy(iv.data(), &packet[8], 4);
    if (whole != 0 && sa.blockLength <= iv.size())
      vexa::crypto::CbcEncrypt(sa.cipherHandles[0], std::span<const uint8_t>(iv.data(), sa.blockLength),
                               std::span<uint8_t>(&packet[12], whole));
  }
  // The MAC covers the header and body and is written directly after them. A missing MAC context
  // or a failed computation returns empty.
  const size_t signedLength = 12 + plaintext.size();
  if (sa.macPads == nullptr ||
      !sa.macPads->Compute(std::span<const uint8_t>(packet.data(), signedLength),
                           std::span<uint8_t>(packet.data() + signedLength, sa.icvLength)))
    return {};
  return packet;
}

// Packets above kMaxIpPacketSize need a request with explicit capacity. The frame length adds the
// Ethernet header although only IP bytes are copied.
Request RequestWithIp(const uint8_t* ip, size_t length, uint32_t direction) {
  const size_t capacity = length > kMaxIpPacketSize ? length : kMaxIpPacketSize;
  Request r(capacity > kMaxIpPacketSize ? MakeRequestWithCapacity(nullptr, capacity) : MakeEmptyRequest(nullptr));
  r->setEtherType(0x0800);
  r->setDirection(direction);
  if (length != 0) std::memcpy(r->ip(), ip, length);
  r->setFrameLength(static_cast<uint32_t>(length + kEthHeaderSize));
  return r;
}

// mkdtemp gives each process its own directory, and removal at exit uses the non-throwing
// overload.
const std::string& ScratchDir() {
  struct Dir {
    std::string path;
    Dir() {
      // TMPDIR when the caller sets one (scripts/fuzz.sh does), else memory-backed.
      const char* tmp = std::getenv("TMPDIR");
      const std::string base = tmp != nullptr && *tmp != '\0' ? std::string(tmp)
                               : std::filesystem::is_directory("/dev/shm")
                                   ? std::string("/dev/shm")
                                   : std::filesystem::temp_directory_path().string();
      std::string pattern = base + "/vexa-fuzz-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("fuzz: mkdtemp");
        std::abort();
      }
      path = pattern;
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Dir dir;
  return dir.path;
}

// Only the fields set here are given values; ports are stored in network order.
CPacketFormat ProbePacket(const char* src, const char* dst, uint8_t protocol, uint16_t srcPort, uint16_t dstPort,
                          bool inbound, uint32_t userId) {
  CPacketFormat p;
  p.etherType = 0x0800;
  p.verIhl = 0x45;
  p.protocol = protocol;
  p.srcAddr = inet_addr(src);
  p.dstAddr = inet_addr(dst);
  p.srcPort = htons(srcPort);
  p.dstPort = htons(dstPort);
  p.inbound = inbound;
  p.userId = userId;
  return p;
}

}  // namespace fuzz
