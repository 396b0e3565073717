#pragma once
// Per-worker LZO1X-1 work memory and buffers.
#include <cstddef>
#include <cstdint>
#include <memory>

class VCompress {
 public:
  static constexpr size_t kCapacity = 131072;
  static constexpr size_t kOutputSize = 139331;  // LZO worst case for kCapacity input
  static constexpr size_t kWorkMemSize = 131072;

  VCompress();
  VCompress(const VCompress&) = delete;
  VCompress& operator=(const VCompress&) = delete;

  // False when the buffers could not be allocated: the worker then runs
  // without compression.
  bool usable() const { return workMemory_ && input_ && output_; }

  // Compresses `length` bytes into `out` (capacity `outCapacity`). Returns the
  // compressed length, or 0 on failure or when it would not fit.
  size_t compress(const unsigned char* in, size_t length, unsigned char* out, size_t outCapacity);
  // Decompresses into at most `outCapacity` bytes and never writes beyond
  // them. Returns the decompressed length, or 0 when the input is malformed or
  // does not fit.
  size_t decompress(const unsigned char* in, size_t length, unsigned char* out, size_t outCapacity);

  // Decompresses into the context's own output buffer, at most `limit` bytes
  // (and never more than that buffer holds); the result is at output().
  // Returns the decompressed length, or 0 on failure.
  size_t decompressToOutput(const unsigned char* in, size_t length, size_t limit);
  const unsigned char* output() const { return output_.get(); }

  size_t capacity() const { return capacity_; }
  size_t lastDecompressedLength() const { return lastLength_; }

 private:
  std::unique_ptr<unsigned char[]> workMemory_;
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<unsigned char[]> output_;
  size_t capacity_ = kCapacity;
  size_t lastLength_ = 0;
};
