// LZO1X decompression with a declared length, as a tunnel receiver runs it on
// a compressed body. The library is not instrumented, so the output area ends
// right at an inaccessible page: a write beyond the declared length faults.
//
// Input: the declared length (16 bits, little-endian), then the compressed data.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "vexa/tunnel/vcompress.h"

namespace {

// Read-write pages followed by one guard page; area(n) is the last n bytes
// before the guard.
class GuardedArea {
 public:
  explicit GuardedArea(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (bytes + page_ - 1) / page_ * page_;
    void* p = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mprotect(static_cast<uint8_t*>(p) + usable_, page_, PROT_NONE) != 0) {
      std::perror("fuzz: guard page");
      std::abort();
    }
    base_ = static_cast<uint8_t*>(p);
  }
  ~GuardedArea() { munmap(base_, usable_ + page_); }
  uint8_t* area(size_t n) { return base_ + usable_ - n; }

 private:
  uint8_t* base_ = nullptr;
  size_t page_ = 0;
  size_t usable_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VCompress codec;
  static GuardedArea guarded(65536);
  static GuardedArea guardedInput(1 << 20);
  fuzz::Input input(data, size);
  const uint16_t declared = input.u16();
  // The input too ends at a guard page: the library's reads are not checked either.
  const size_t length = input.restSize();
  if (length > (1 << 20)) return 0;
  uint8_t* compressed = guardedInput.area(length);
  if (length != 0) std::memcpy(compressed, input.rest(), length);

  // Into a caller's area of exactly the declared length.
  const size_t produced = codec.decompress(compressed, length, guarded.area(declared), declared);
  if (produced > declared) std::abort();
  // Into the context's own buffer, bounded by the declared length.
  const size_t own = codec.decompressToOutput(compressed, length, declared);
  if (own > declared) std::abort();

  // Whatever compresses must come back unchanged.
  if (length != 0 && length <= 65535) {
    static uint8_t packed[65535 + 65535 / 16 + 67];
    const size_t packedLength = codec.compress(compressed, length, packed, sizeof(packed));
    if (packedLength != 0) {
      uint8_t* back = guarded.area(length);
      if (codec.decompress(packed, packedLength, back, length) != length ||
          std::memcmp(back, compressed, length) != 0) {
        std::fprintf(stderr, "fuzz: LZO round trip changed the data\n");
        std::abort();
      }
    }
  }
  return 0;
}
