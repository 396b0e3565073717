#pragma once
// Shared pieces of the fuzz targets and the corpus writer: the crypto library
// brought up once, keyed association pairs with fixed keys, requests that own
// their buffer, and a reader that takes control values off the front of the
// fuzzer's input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vexa/packet/eth_request.h"
#include "vexa/packet/packet_format.h"
#include "vexa/tunnel/sad.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Initialises the crypto library on first use (and finalises it at exit).
void InitCrypto();

// The cipher/digest suites every tunnel target keys: one per cipher family and
// digest, and one without a cipher. `cipher` is empty for none.
struct Suite {
  const char* cipher;
  const char* digest;
};
inline constexpr Suite kSuites[] = {
    {"aes", "sha1"}, {"", "md5"}, {"lumo2fast", "sha256"}, {"3des", "sha1"}, {"aes256", "sha256"}, {"lumo", "md5"},
};
inline constexpr size_t kSuiteCount = sizeof(kSuites) / sizeof(kSuites[0]);
inline constexpr uint32_t kSpi = 0x01020304;

// A sender and a receiver association of one suite, one worker each, keyed
// with fixed keys. Built once per suite for the life of the process.
struct KeyedPair {
  S_BSAD out;
  S_BSAD in;
  bool ok = false;
};
KeyedPair& Pair(size_t suite);

// A tunnel packet of `body` as the sender builds it (sequence `sequence`,
// uncompressed length `uncompressed`); empty on failure.
Bytes Seal(size_t suite, const Bytes& inner, uint32_t sequence, uint16_t uncompressed);

// Header (12 bytes), then `plaintext` CBC-encrypted with the sender's cipher as
// far as it fills whole blocks (the rest left as it is), then the ICV over all
// of it: a packet whose body the receiver opens whatever it holds.
Bytes SealRawBody(size_t suite, uint8_t type, uint16_t uncompressed, uint32_t sequence, const Bytes& plaintext);

struct RequestDeleter {
  void operator()(_ETH_REQUEST* r) const { ReleaseRequest(r); }
};
using Request = std::unique_ptr<_ETH_REQUEST, RequestDeleter>;

// An IPv4 frame holding `ip` (length bytes) as its packet; sized beyond the
// standard request when the packet needs it, as the capture driver does.
Request RequestWithIp(const uint8_t* ip, size_t length, uint32_t direction = 0);

// Takes fixed-size control values off the front of the input; once it runs
// dry every value reads as 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return size_ == 0 ? 0 : (--size_, *data_++); }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  const uint8_t* rest() const { return data_; }
  size_t restSize() const { return size_; }
  Bytes restBytes() const { return Bytes(data_, data_ + size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A directory of its own under $TMPDIR (else /dev/shm), removed at a normal exit.
const std::string& ScratchDir();

// A parsed IPv4 packet with the fields the matchers read (addresses dotted,
// ports in host order), for probing what a fuzzed rule set selects.
CPacketFormat ProbePacket(const char* src, const char* dst, uint8_t protocol, uint16_t srcPort, uint16_t dstPort,
                          bool inbound = true, uint32_t userId = 0);

}  // namespace fuzz
