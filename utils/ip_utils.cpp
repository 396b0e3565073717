/*
 * Converts between dotted IPv4 text and 32-bit values, and between prefix lengths and masks. toIP
 * splits the text on dots and reads each part with leadingNumber. It stores the octets in memory
 * order, which is network order, and applies ntohl when host order is asked for; toString reverses
 * the same steps. cidrToIpV4 checks the prefix text and indexes the kMasks table, and toMask feeds
 * its result into toIP.
 */
#include "utils/ip_utils.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {
// Entry n is the mask with n leading one bits. cidrToIpV4 indexes the table directly, so it needs
// all 33 entries, 0 through 32.
constexpr std::array<const char*, 33> kMasks = {
    "0.0.0.0",         "128.0.0.0",       "192.0.0.0",       "224.0.0.0",       "240.0.0.0",
    "248.0.0.0",       "252.0.0.0",       "254.0.0.0",       "255.0.0.0",       "255.128.0.0",
    "255.192.0.0",     "255.224.0.0",     "255.240.0.0",     "255.248.0.0",     "255.252.0.0",
    "255.254.0.0",     "255.255.0.0",     "255.255.128.0",   "255.255.192.0",   "255.255.224.0",
    "255.255.240.0",   "255.255.248.0",   "255.255.252.0",   "255.255.254.0",   "255.255.255.0",
    "255.255.255.128", "255.255.255.192", "255.255.255.224", "255.255.255.240", "255.255.255.248",
    "255.255.255.252", "255.255.255.254", "255.255.255.255"};

// Leading decimal digits as atoi reads them, saturated so that huge parts stay "above 255".
long leadingNumber(const std::string& part) {
  // Skips spaces and tabs and an optional sign, then reads digits up to the first non-digit. So
  // "3x" reads 3 and "" reads 0.
  size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
    negative = part[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    value = value * 10 + (part[i] - '0');
    // Capping at 100000 keeps "99999999999" from overflowing long while still reading as above
    // 255.
    if (value > 100000) value = 100000;
  }
  return negative ? -value : value;
}
}  // namespace

std::vector<std::string> IpUtils::split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The final push keeps the trailing piece, so n separators give n + 1 pieces and "" gives one
  // empty piece.
  parts.push_back(current);
  return parts;
}

uint32_t IpUtils::toIP(const std::string& text, ByteOrder order) {
  const auto parts = split(text, '.');
  if (parts.size() != 4) return 0;
  std::array<uint8_t, 4> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    const long octet = leadingNumber(parts[i]);
    // A negative part would wrap into a bogus octet; treat it like one out of range.
    if (octet > 255 || octet < 0) return 0;
    bytes[i] = static_cast<uint8_t>(octet);
  }
  uint32_t value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  return order == HOST_ORDER ? ntohl(value) : value;
}

std::string IpUtils::toString(uint32_t value, ByteOrder order) {
  // htonl turns a host-order value into network layout, so one memory-order loop prints both
  // orders.
  if (order == HOST_ORDER) value = htonl(value);
  std::array<uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &value, bytes.size());
  std::string text;
  for (size_t i = 0; i < 4; ++i) {
    if (i) text.push_back('.');
    text += std::to_string(bytes[i]);
  }
  return text;
}

std::string IpUtils::cidrToIpV4(const std::string& prefixText) {
  // Allowing at most two digit characters rejects signs, "100" and longer texts before atoi runs.
  // After that only 33..99 still need the range check.
  if (prefixText.empty() || prefixText.size() > 2) return "";
  for (char c : prefixText)
    if (c < '0' || c > '9') return "";
  const int prefix = std::atoi(prefixText.c_str());
  if (prefix > 32) return "";
  return kMasks[prefix];
}

uint32_t IpUtils::toMask(uint8_t prefix) {
  return toIP(cidrToIpV4(std::to_string(prefix)), NETWORK_ORDER);
}
