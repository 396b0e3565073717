// Comparison of secrets (MACs, signatures) whose time does not depend on where
// the first differing byte is.
#pragma once

#include <cstddef>

inline bool ConstantTimeEqual(const void* a, const void* b, size_t length) noexcept {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < length; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}
