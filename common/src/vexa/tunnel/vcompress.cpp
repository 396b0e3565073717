#include "vexa/tunnel/vcompress.h"

#include <lzo/lzo1x.h>

#include <cstdio>
#include <cstring>
#include <new>

static_assert(VCompress::kWorkMemSize >= LZO1X_1_MEM_COMPRESS);

namespace {
// What LZO1X may write for `length` input bytes in the worst case.
constexpr size_t worstCase(size_t length) { return length + length / 16 + 64 + 3; }
}  // namespace

VCompress::VCompress() {
  lzo_init();
  workMemory_.reset(new (std::nothrow) unsigned char[kWorkMemSize]);
  input_.reset(new (std::nothrow) unsigned char[kCapacity]);
  output_.reset(new (std::nothrow) unsigned char[kOutputSize]);
  if (!usable()) std::printf("out of memory\n");
}

size_t VCompress::compress(const unsigned char* in, size_t length, unsigned char* out, size_t outCapacity) {
  if (!usable() || in == nullptr || out == nullptr || length == 0 || length > capacity_) return 0;
  // LZO takes no output bound: compress into a buffer that always suffices
  // unless the caller's does.
  const bool direct = outCapacity >= worstCase(length);
  unsigned char* target = direct ? out : output_.get();
  lzo_uint produced = 0;
  if (lzo1x_1_compress(in, length, target, &produced, workMemory_.get()) != LZO_E_OK) return 0;
  if (!direct) {
    if (produced > outCapacity) return 0;
    std::memcpy(out, target, produced);
  }
  return produced;
}

size_t VCompress::decompress(const unsigned char* in, size_t length, unsigned char* out, size_t outCapacity) {
  lastLength_ = 0;
  if (in == nullptr || out == nullptr || length == 0 || outCapacity == 0) return 0;
  lzo_uint produced = outCapacity;
  // The safe decoder checks every input read and output write against the
  // bounds, so malformed or oversized payloads stop here.
  if (lzo1x_decompress_safe(in, length, out, &produced, nullptr) != LZO_E_OK) return 0;
  lastLength_ = produced;
  return produced;
}

size_t VCompress::decompressToOutput(const unsigned char* in, size_t length, size_t limit) {
  lastLength_ = 0;
  if (!output_) return 0;
  return decompress(in, length, output_.get(), limit < kOutputSize ? limit : kOutputSize);
}
