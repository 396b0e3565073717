/*
 * Computes Internet checksums: addBytes accumulates 16-bit words into a 32-bit sum, finish folds
 * and complements it, and the update functions patch a stored checksum from the old and new field
 * values without rescanning the data.
 */
#include "vexa/packet/checksum.h"

#include "vexa/packet/header_rewrite.h"
#include "vexa/packet/wire_access.h"

namespace vexa::checksum {

uint32_t addBytes(uint32_t sum, const uint8_t* data, std::size_t length) {
  // Fold every so often so a long range cannot overflow the accumulator.
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) {
    sum += wire::load16(data + i);
    // Folding as soon as the top bit is set keeps the sum from wrapping past 32 bits.
    if (sum & 0x80000000u) sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < length) {
    const uint8_t padded[2] = {data[i], 0};
    sum += wire::load16(padded);
  }
  return sum;
}

uint16_t finish(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t update32(uint16_t storedChecksum, uint32_t oldValue, uint32_t newValue) {
  // HC' = ~(~HC + ~m + m'), summed over the two 16-bit halves of the field.
  uint32_t sum = static_cast<uint16_t>(~storedChecksum);
  sum += static_cast<uint16_t>(~oldValue & 0xFFFF) + static_cast<uint16_t>(~oldValue >> 16);
  sum += (newValue & 0xFFFF) + (newValue >> 16);
  return finish(sum);
}

uint16_t update16(uint16_t storedChecksum, uint16_t oldValue, uint16_t newValue) {
  uint32_t sum = static_cast<uint16_t>(~storedChecksum);
  sum += static_cast<uint16_t>(~oldValue);
  sum += newValue;
  return finish(sum);
}

}  // namespace vexa::checksum

uint16_t get_crc16_cksum(uint16_t* data, int length) {
  // Null data or a nonpositive length yields 0xFFFF, the same as finish over an empty range.
  if (data == nullptr || length <= 0) return 0xFFFF;
  return vexa::checksum::finish(
      vexa::checksum::addBytes(0, reinterpret_cast<const uint8_t*>(data), static_cast<std::size_t>(length)));
}
