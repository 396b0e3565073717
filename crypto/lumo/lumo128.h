// "lumo": the in-house 128-bit-block, 128-bit-key cipher. The key schedule fills 80 words
// (320 bytes); encryption runs a mixing stage (words 0..19), ten substitution rounds (words
// 20..59, round r through SBox table r) and a closing stage (words 56..79).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/secure_wipe.h"

inline constexpr size_t kLumo128KeySize = 16;
inline constexpr size_t kLumo128ScheduleWords = 80;

struct Lumo128Schedule {
  uint32_t k[kLumo128ScheduleWords];

  ~Lumo128Schedule() { SecureWipe(k, sizeof(k)); }
};
static_assert(sizeof(Lumo128Schedule) == 320);

void lumo128set_key(const uint8_t key[kLumo128KeySize], Lumo128Schedule& schedule);
// One 16-byte block; in and out may be the same buffer.
void lumo128encrypt(const uint8_t in[16], uint8_t out[16], const Lumo128Schedule& schedule);
void lumo128decrypt(const uint8_t in[16], uint8_t out[16], const Lumo128Schedule& schedule);
