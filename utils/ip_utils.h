#pragma once
// Dotted IPv4 text <-> 32-bit values, prefix lengths and masks.
#include <cstdint>
#include <string>
#include <vector>

// How a 32-bit value holds an IPv4 address.
enum ByteOrder : uint8_t {
  // First octet in the lowest-addressed byte, as packet headers hold it.
  NETWORK_ORDER = 0,
  // First octet in the most significant bits.
  HOST_ORDER = 1,
};

class IpUtils {
 public:
  // Exactly four "."-separated decimal parts, each at most 255; anything else gives 0.
  static uint32_t toIP(const std::string& text, ByteOrder order);
  static std::string toString(uint32_t value, ByteOrder order);
  // "24" -> "255.255.255.0"; a prefix outside 0..32 or not a number gives "".
  static std::string cidrToIpV4(const std::string& prefixText);
  // Network-order mask for a prefix length; above 32 gives 0.
  static uint32_t toMask(uint8_t prefix);
  static std::vector<std::string> split(const std::string& text, char separator);
};
