#pragma once
// Ones'-complement sums over byte ranges, in the native order of the words
// (the sum is byte-order independent, so a native result stores correctly).
#include <cstddef>
#include <cstdint>

namespace vexa::checksum {

// Adds `length` bytes to `sum`; a trailing odd byte counts as a zero-padded word.
uint32_t addBytes(uint32_t sum, const uint8_t* data, std::size_t length);
// Folds carries until none remain and complements.
uint16_t finish(uint32_t sum);
// RFC 1624 update of a stored checksum when a 32-bit field changes from oldValue to newValue.
uint16_t update32(uint16_t storedChecksum, uint32_t oldValue, uint32_t newValue);
uint16_t update16(uint16_t storedChecksum, uint16_t oldValue, uint16_t newValue);

}  // namespace vexa::checksum
