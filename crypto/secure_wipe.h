// Clearing key material in a way the optimiser cannot remove: a plain memset
// before free or at the end of a scope is a dead store and may vanish.
#pragma once

#include <cstddef>
#include <string.h>

inline void SecureWipe(void* data, size_t length) noexcept {
  if (data != nullptr && length != 0) explicit_bzero(data, length);
}

template <typename T>
void SecureWipeObject(T& value) noexcept {
  SecureWipe(&value, sizeof(value));
}

// Wipes a local (a key copy, a schedule under construction) when its scope ends,
// on every return path.
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& value) noexcept : value_(value) {}
  ~WipeOnExit() { SecureWipeObject(value_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& value_;
};
