/*
 * Defines the stored modern policy record, whose byte layout is pinned by static assertions. The
 * total size and every field offset are checked at compile time, so a change to a field's type,
 * size or order fails the build instead of changing the stored format. Explicit padding arrays
 * fill the gap before each 32-bit field that follows a single byte.
 */
#pragma once
// One controller policy in the fixed 944-byte layout that the translation
// works on and the policy store keeps byte for byte. Text areas hold a string
// without a terminator when full; integers are little-endian.
#include <bit>
#include <cstddef>
#include <cstdint>

// A big-endian build fails here instead of writing records whose integers another host would read
// swapped.
static_assert(std::endian::native == std::endian::little, "the stored record layout is little-endian");

struct ModernPolicy {
  uint32_t policyId = 0;
  uint8_t sideType = 0;
  uint8_t policyType = 0;
  // readModernPolicies acts on 0 (system, stored) and 3 (transient, not stored) and drops any
  // other value.
  uint8_t applyTime = 0;
  char policyName[30] = {};
  uint8_t isEnable = 0;
  uint8_t mustCompress = 0;
  uint8_t policyOrder = 0;
  // The adapter sends all 128 bytes, trailing zeros included, when it builds a message.
  uint8_t encryptionKey[128] = {};  // hexadecimal text
  uint8_t integrityKey[128] = {};   // hexadecimal text
  uint8_t sourceTunnelType = 0;
  char sourceTunnelValue[150] = {};
  uint8_t destinationTunnelType = 0;
  char destinationTunnelValue[150] = {};
  uint8_t directionType = 0;
  uint8_t protocolType = 0;
  char sourcePort[150] = {};
  char destinationPort[150] = {};
  uint32_t encryptionAlgorithm = 0;
  uint32_t integrityAlgorithm = 0;
  uint8_t allowNat = 0;
  // Moves natIp from 909 to the aligned offset 912 so the compiler adds no padding of its own; the
  // three later padding arrays do the same for the 32-bit fields that follow them.
  uint8_t padding0[3] = {};
  uint32_t natIp = 0;
  uint32_t tunnelId = 0;
  uint8_t virtualIpType = 0;
  uint8_t padding1[3] = {};
  uint32_t virtualIpValue = 0;
  uint8_t detailSourceTunnelType = 0;
  uint8_t padding2[3] = {};
  uint32_t detailSourceTunnelValue = 0;
  uint8_t detailDestinationTunnelType = 0;
  uint8_t padding3[3] = {};
  uint32_t detailDestinationTunnelValue = 0;
};

inline constexpr size_t kModernPolicySize = 944;

static_assert(sizeof(ModernPolicy) == kModernPolicySize);
static_assert(offsetof(ModernPolicy, sideType) == 4);
static_assert(offsetof(ModernPolicy, policyType) == 5);
static_assert(offsetof(ModernPolicy, applyTime) == 6);
static_assert(offsetof(ModernPolicy, policyName) == 7);
static_assert(offsetof(ModernPolicy, isEnable) == 37);
static_assert(offsetof(ModernPolicy, mustCompress) == 38);
static_assert(offsetof(ModernPolicy, policyOrder) == 39);
static_assert(offsetof(ModernPolicy, encryptionKey) == 40);
static_assert(offsetof(ModernPolicy, integrityKey) == 168);
static_assert(offsetof(ModernPolicy, sourceTunnelType) == 296);
static_assert(offsetof(ModernPolicy, sourceTunnelValue) == 297);
static_assert(offsetof(ModernPolicy, destinationTunnelType) == 447);
static_assert(offsetof(ModernPolicy, destinationTunnelValue) == 448);
static_assert(offsetof(ModernPolicy, directionType) == 598);
static_assert(offsetof(ModernPolicy, protocolType) == 599);
static_assert(offsetof(ModernPolicy, sourcePort) == 600);
static_assert(offsetof(ModernPolicy, destinationPort) == 750);
static_assert(offsetof(ModernPolicy, encryptionAlgorithm) == 900);
static_assert(offsetof(ModernPolicy, integrityAlgorithm) == 904);
static_assert(offsetof(ModernPolicy, allowNat) == 908);
static_assert(offsetof(ModernPolicy, natIp) == 912);
static_assert(offsetof(ModernPolicy, tunnelId) == 916);
static_assert(offsetof(ModernPolicy, virtualIpType) == 920);
static_assert(offsetof(ModernPolicy, virtualIpValue) == 924);
static_assert(offsetof(ModernPolicy, detailSourceTunnelType) == 928);
static_assert(offsetof(ModernPolicy, detailSourceTunnelValue) == 932);
static_assert(offsetof(ModernPolicy, detailDestinationTunnelType) == 936);
static_assert(offsetof(ModernPolicy, detailDestinationTunnelValue) == 940);
