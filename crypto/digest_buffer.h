// Shared block buffering and padding for the 64-byte-block digests.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t loadBigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void storeBigEndian32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Feeds `length` bytes through `compress(block)`, keeping a partial block in `buffer`;
// `bytes` is the running message length.
template <typename Compress>
void absorbBlocks(unsigned char (&buffer)[64], uint64_t& bytes, const unsigned char* data, uint64_t length,
                  Compress compress) {
  size_t used = bytes % 64;
  bytes += length;
  if (used != 0) {
    const size_t take = (length < 64 - used) ? length : 64 - used;
    std::memcpy(buffer + used, data, take);
    data += take;
    length -= take;
    if (used + take < 64) return;
    compress(buffer);
  }
  while (length >= 64) {
    compress(data);
    data += 64;
    length -= 64;
  }
  if (length != 0) std::memcpy(buffer, data, length);
}

// Appends 0x80, zeros and the 64-bit big-endian bit count, compressing the final block(s).
template <typename Compress>
void padBigEndianLength(unsigned char (&buffer)[64], uint64_t& bytes, Compress compress) {
  const uint64_t bits = bytes * 8;
  unsigned char pad[72] = {0x80};
  const size_t used = bytes % 64;
  const size_t padLength = (used < 56) ? 56 - used : 120 - used;
  for (int i = 0; i < 8; ++i) pad[padLength + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  absorbBlocks(buffer, bytes, pad, padLength + 8, compress);
}
