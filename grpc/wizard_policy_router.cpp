/*
 * Converts enabled ModernPolicy records into GSPADItem entries appended to the caller's vector.
 * parseInputPolicies validates each record's selector and port texts, then picks a shape: firewall
 * records (policyType 3) give up to eight items, and other records give a four-item tunnel group,
 * which direction type 4 with TCP or UDP doubles. makePolicy builds every item: it parses
 * selectors with getTunnelValueIPSubNet and ports with getProtocolPort, then fills keys and SPI
 * for apply items, and NAT and virtual address fields for the others. sourceIsLocal compares the
 * source selector with the host's addresses to fix the order inside each tunnel group.
 */
#include "grpc/wizard_policy_router.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "logging/log.h"

namespace {

// An address and mask that together form a special selector value. The text
// "4294967295-4294967040", or "4294967295/24", parses to exactly this pair as a non-range value;
// makePolicy then fills tunnel endpoints on side-1 items as it does for apply items.
constexpr uint32_t kLocalSubnetAddress = 0xFFFFFFFFu;
constexpr uint32_t kLocalSubnetMask = 0xFFFFFF00u;  // 4294967040

// Views a fixed char array up to its first NUL, or all N characters when there is none, so an
// unterminated field is never read past its end.
template <size_t N>
std::string_view textOf(const char (&area)[N]) {
  return std::string_view(area, ::strnlen(area, N));
}

// With selector type 0, a text starting with "Me" gets kind 0 in makePolicy; any such source text
// also makes sourceIsLocal true. Only two characters are compared, so "Meadow" matches too.
bool startsWithMe(std::string_view text) { return text.size() >= 2 && text[0] == 'M' && text[1] == 'e'; }

// A whole decimal number that fits in 32 bits.
std::optional<uint32_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Zero bits is special-cased because shifting a 32-bit value by 32 is undefined. 24 gives
// 0xFFFFFF00 and 32 gives 0xFFFFFFFF; callers keep bits at most 32.
uint32_t prefixMask(uint32_t bits) { return bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits); }

bool isLocalSubnetMarker(const ClientWizardPolicyQuadRouter::IpSubnet& value) {
  // Checking only the non-range form is enough, because getTunnelValueIPSubNet clears isRange for
  // the marker's dash form as well.
  return !value.isRange && value.address == kLocalSubnetAddress && value.maskOrEnd == kLocalSubnetMask;
}

// A character that is not a hex digit, a NUL included, decodes as 0 rather than failing.
int hexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Does this selector text get parsed as an address value?
bool parsesAddress(uint8_t type, std::string_view text) { return type != 4 && !(type == 0 && startsWithMe(text)); }

}  // namespace

// Public entry point; it only forwards to parseInputPolicies.
void ClientWizardPolicyQuadRouter::createCorrectWizardPolicyBuffer(const std::vector<ModernPolicy>& records,
                                                                   std::vector<GSPADItem>& out,
                                                                   const std::vector<uint32_t>& localAddresses) const {
  parseInputPolicies(records, out, localAddresses);
}

void ClientWizardPolicyQuadRouter::parseInputPolicies(const std::vector<ModernPolicy>& records,
                                                      std::vector<GSPADItem>& out,
                                                      const std::vector<uint32_t>& localAddresses) const {
  for (const ModernPolicy& record : records) {
    // A record with isEnable 0 produces no items and no log entry.
    if (record.isEnable == 0) continue;
    // A text that does not parse would otherwise widen the selector to 0.0.0.0.
    if (const std::string reason = validate(record); !reason.empty()) {
      logPolicies(LOG_ERR, fmt::format("Modern policy {} refused: {}", record.policyId, reason));
      continue;
    }
    // policyType 3 is checked first, so a firewall record with direction 4 still takes the
    // firewall path. The remaining records are copied before properPortDirection, which leaves the
    // caller's record unchanged.
    if (record.policyType == 3) {
      createProperFirewallDualPolicy(record, out);
    } else if (record.directionType == 4) {
      createProperTunnelOctaPolicy(record, out, localAddresses);
    } else {
      ModernPolicy copy = record;
      properPortDirection(copy);
      createProperTunnelQuadPolicy(copy, out, localAddresses);
    }
  }
}

// Returns an empty string when the record is acceptable, otherwise the first problem, checked in
// the order source, destination, source port, destination port. Selectors of type 4, and of type 0
// starting with "Me", are not parsed as addresses, matching how makePolicy reads them. Empty port
// texts pass, because getProtocolPort maps them to 0-0.
std::string ClientWizardPolicyQuadRouter::validate(const ModernPolicy& record) {
  const std::string_view source = textOf(record.sourceTunnelValue);
  const std::string_view destination = textOf(record.destinationTunnelValue);
  if (parsesAddress(record.sourceTunnelType, source) && !getTunnelValueIPSubNet(source))
    return fmt::format("bad source address '{}'", source);
  if (parsesAddress(record.destinationTunnelType, destination) && !getTunnelValueIPSubNet(destination))
    return fmt::format("bad destination address '{}'", destination);
  if (!getProtocolPort(textOf(record.sourcePort)))
    return fmt::format("bad source port '{}'", textOf(record.sourcePort));
  if (!getProtocolPort(textOf(record.destinationPort)))
    return fmt::format("bad destination port '{}'", textOf(record.destinationPort));
  return {};
}

// Direction 1, 4 or 7 gives forward items and any other direction gives reject items. makePolicy's
// arguments are side, kind, reversed, spi and portFlag. Example: protocol 17 with direction 4
// gives side-1 and side-0 reversed items, then the same unreversed, then four more with portFlag
// set, eight in all. Protocol 17 with direction 3 gives none, and protocol 6 always enters both
// blocks, giving at least four.
void ClientWizardPolicyQuadRouter::createProperFirewallDualPolicy(const ModernPolicy& record,
                                                                  std::vector<GSPADItem>& out) const {
  const uint8_t d = record.directionType;
  const uint8_t p = record.protocolType;
  const Kind kind = (d == 1 || d == 4 || d == 7) ? KIND_FORWARD : KIND_REJECT;
  if (p == 6 || d == 1 || d == 2 || d == 4 || d == 5) {
    makePolicy(record, 1, kind, true, 0, out);
    makePolicy(record, 0, kind, true, 0, out);
  }
  if (p == 6 || d == 4 || d == 5 || d == 7 || d == 8) {
    makePolicy(record, 1, kind, false, 0, out);
    makePolicy(record, 0, kind, false, 0, out);
    if ((d == 4 || d == 5) && (p == 6 || p == 17)) {
      makePolicy(record, 1, kind, true, 0, out, true);
      makePolicy(record, 0, kind, true, 0, out, true);
      makePolicy(record, 1, kind, false, 0, out, true);
      makePolicy(record, 0, kind, false, 0, out, true);
    }
  }
}

// Four items on alternating sides 0 and 1, two forward and two apply. The unreversed apply item
// carries SPI tunnelId and the reversed one tunnelId+1, so tunnelId 10 gives SPIs 10 and 11. When
// the source is local, side 1 applies unreversed and side 0 reversed; otherwise the sides swap.
void ClientWizardPolicyQuadRouter::createProperTunnelQuadPolicy(const ModernPolicy& record, bool sourceIsLocal,
                                                                std::vector<GSPADItem>& out) const {
  const uint32_t t = record.tunnelId;
  if (sourceIsLocal) {
    makePolicy(record, 0, KIND_FORWARD, false, 0, out);
    makePolicy(record, 1, KIND_APPLY, false, t, out);
    makePolicy(record, 0, KIND_APPLY, true, t + 1, out);
    makePolicy(record, 1, KIND_FORWARD, true, 0, out);
  } else {
    makePolicy(record, 0, KIND_APPLY, false, t, out);
    makePolicy(record, 1, KIND_FORWARD, false, 0, out);
    makePolicy(record, 0, KIND_FORWARD, true, 0, out);
    makePolicy(record, 1, KIND_APPLY, true, t + 1, out);
  }
}

void ClientWizardPolicyQuadRouter::createProperTunnelQuadPolicy(const ModernPolicy& record,
                                                                std::vector<GSPADItem>& out,
                                                                const std::vector<uint32_t>& localAddresses) const {
  createProperTunnelQuadPolicy(record, sourceIsLocal(record, localAddresses), out);
}

// The first group always comes out; only TCP (6) and UDP (17) get a second group, which uses
// tunnelId+2, so tunnelId 10 yields SPIs 10, 11, 12 and 13.
void ClientWizardPolicyQuadRouter::createProperTunnelOctaPolicy(const ModernPolicy& record,
                                                                std::vector<GSPADItem>& out,
                                                                const std::vector<uint32_t>& localAddresses) const {
  createProperTunnelQuadPolicy(record, out, localAddresses);
  if (record.protocolType != 6 && record.protocolType != 17) return;
  ModernPolicy second = record;
  second.tunnelId = record.tunnelId + 2;
  properPortDirection(second);
  createProperTunnelQuadPolicy(second, out, localAddresses);
}

// reversed swaps the source and destination selectors, types and texts, and later the tunnel
// endpoint values; preparePortValues picks the ports. Selector kinds: 1 for type 4, 0 for type 0
// text starting with "Me", 2 with the parsed address otherwise. For records that passed validate,
// the fallback to a default IpSubnet is never reached, since parsesAddress tests exactly this
// branch.
void ClientWizardPolicyQuadRouter::makePolicy(const ModernPolicy& record, uint32_t side, Kind kind, bool reversed,
                                              uint32_t spi, std::vector<GSPADItem>& out, bool portFlag) const {
  GSPADItem item{};
  item.side = side;

  const uint8_t srcType = reversed ? record.destinationTunnelType : record.sourceTunnelType;
  const uint8_t dstType = reversed ? record.sourceTunnelType : record.destinationTunnelType;
  const std::string_view srcText = reversed ? textOf(record.destinationTunnelValue) : textOf(record.sourceTunnelValue);
  const std::string_view dstText = reversed ? textOf(record.sourceTunnelValue) : textOf(record.destinationTunnelValue);

  preparePortValues(record, reversed, portFlag, item);

  bool markerSeen = false;
  auto selector = [&markerSeen](uint8_t type, std::string_view text, uint8_t& kindOut, uint32_t& address,
                                uint32_t& mask, uint8_t& isRange) {
    if (type == 4) {
      kindOut = 1;
    } else if (type == 0 && startsWithMe(text)) {
      kindOut = 0;
    } else {
      kindOut = 2;
      const IpSubnet value = getTunnelValueIPSubNet(text).value_or(IpSubnet{});
      address = value.address;
      mask = value.maskOrEnd;
      isRange = value.isRange ? 1 : 0;
      markerSeen = markerSeen || isLocalSubnetMarker(value);
    }
  };
  selector(srcType, srcText, item.srcKind, item.srcAddr, item.srcMask, item.srcIsRange);
  selector(dstType, dstText, item.dstKind, item.dstAddr, item.dstMask, item.dstIsRange);

  item.protocol = record.protocolType;

  // Endpoints are filled only on side-1 items that apply or carry the marker selector. A detail
  // type of 0 gives kind 2 with the address left 0; any other type gives kind 1 with the detail
  // value, taken from the opposite end when reversed.
  if (side == 1 && (kind == KIND_APPLY || markerSeen)) {
    item.tunnelLocalKind = record.detailSourceTunnelType == 0 ? 2 : 1;
    item.tunnelRemoteKind = record.detailDestinationTunnelType == 0 ? 2 : 1;
    if (record.detailSourceTunnelType != 0)
      item.tunnelLocalAddr = reversed ? record.detailDestinationTunnelValue : record.detailSourceTunnelValue;
    if (record.detailDestinationTunnelType != 0)
      item.tunnelRemoteAddr = reversed ? record.detailSourceTunnelValue : record.detailDestinationTunnelValue;
  }

  // Apply items decode 128 hex characters into 64 key bytes and pack the integrity algorithm into
  // the high 16 bits and the encryption algorithm into the low 16, so integrity 2 with encryption
  // 12 gives 0x0002000C. Reject items set algorithms to all ones and forward items leave it 0.
  if (kind == KIND_APPLY) {
    decodeHexKey(record.encryptionKey, item.cipherKey);
    decodeHexKey(record.integrityKey, item.hashKey);
    item.algorithms = ((record.integrityAlgorithm & 0xFFFFu) << 16) | (record.encryptionAlgorithm & 0xFFFFu);
    item.compress = record.mustCompress;
    item.spi = spi;
  } else {
    item.algorithms = kind == KIND_REJECT ? 0xFFFFFFFFu : 0;
    item.natAddr = record.allowNat != 0 ? 0xFFFFFFFFu : 0;
    // virtualIpType 0 stores all ones, type 2 stores the value byte-swapped, and any other type
    // stores 0.
    switch (record.virtualIpType) {
      case 0: item.vip = 0xFFFFFFFFu; break;
      case 2: item.vip = __builtin_bswap32(record.virtualIpValue); break;
      default: item.vip = 0; break;
    }
  }
  out.push_back(item);
}

// swap follows reversed and is flipped again for firewall records with direction 1 or 2, or with
// direction 4 or 5 when portFlag is set. Example: a firewall record with direction 1, not
// reversed, gets swap true, so the item's source ports come from the record's destination port
// text. Text that does not parse leaves 0-0.
void ClientWizardPolicyQuadRouter::preparePortValues(const ModernPolicy& record, bool reversed, bool portFlag,
                                                     GSPADItem& item) {
  const uint8_t d = record.directionType;
  bool swap = reversed;
  if (record.policyType == 3 && (d == 1 || d == 2 || ((d == 4 || d == 5) && portFlag))) swap = !swap;
  const std::string_view srcText = swap ? textOf(record.destinationPort) : textOf(record.sourcePort);
  const std::string_view dstText = swap ? textOf(record.sourcePort) : textOf(record.destinationPort);
  const PortRange src = getProtocolPort(srcText).value_or(PortRange{});
  const PortRange dst = getProtocolPort(dstText).value_or(PortRange{});
  item.srcPortFrom = src.from;
  item.srcPortTo = src.to;
  item.dstPortFrom = dst.from;
  item.dstPortTo = dst.to;
}

// Three forms are accepted: "A-B" as a range with maskOrEnd B, "A/bits" as a prefix mask, and a
// lone number with mask all ones. Example: "3232235520/24" gives mask 0xFFFFFF00. The dash is
// searched first, so "1-2/3" fails because "2/3" is not a number. The address is kept as written,
// with no mask applied.
std::optional<ClientWizardPolicyQuadRouter::IpSubnet> ClientWizardPolicyQuadRouter::getTunnelValueIPSubNet(
    std::string_view text) {
  IpSubnet value;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    const auto a = number(text.substr(0, dash));
    const auto b = number(text.substr(dash + 1));
    if (!a || !b) return std::nullopt;
    value.address = *a;
    value.maskOrEnd = *b;
    value.isRange = !(*a == kLocalSubnetAddress && *b == kLocalSubnetMask);
    return value;
  }
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    const auto a = number(text.substr(0, slash));
    const auto bits = number(text.substr(slash + 1));
    if (!a || !bits || *bits > 32) return std::nullopt;
    value.address = *a;
    value.maskOrEnd = prefixMask(*bits);
    return value;
  }
  const auto a = number(text);
  if (!a) return std::nullopt;
  value.address = *a;
  value.maskOrEnd = 0xFFFFFFFFu;
  return value;
}

std::optional<ClientWizardPolicyQuadRouter::PortRange> ClientWizardPolicyQuadRouter::getProtocolPort(
    std::string_view text) {
  // Empty text yields 0-0 rather than failure. "80" gives 80-80, and "1000-2000" gives that range;
  // the order of the two ends is not checked. "80-" fails, because number rejects the empty end.
  if (text.empty()) return PortRange{};
  const size_t dash = text.find('-');
  const auto a = number(text.substr(0, dash));
  const auto b = dash == std::string_view::npos ? a : number(text.substr(dash + 1));
  if (!a || !b || *a > 65535 || *b > 65535) return std::nullopt;
  return PortRange{*a, *b};
}

// Only source selectors of type 3 compare as a prefix (1) or a range (2); every other selector
// compares as a single address (0).
uint8_t ClientWizardPolicyQuadRouter::getSubnetType(const ModernPolicy& record) {
  if (record.sourceTunnelType != 3) return 0;
  const std::string_view text = textOf(record.sourceTunnelValue);
  if (text.find('-') != std::string_view::npos) return 2;
  if (text.find('/') != std::string_view::npos) return 1;
  return 0;
}

// Values here are in network byte order: callers pass htonl'd address and mask, and localAddresses
// is read the same way. The range case converts back with ntohl so the ends compare numerically.
// An unknown subnetType returns false at the first local address.
bool ClientWizardPolicyQuadRouter::findInIPList(uint32_t address, uint32_t maskOrEnd, uint8_t subnetType,
                                                const std::vector<uint32_t>& localAddresses) {
  for (const uint32_t local : localAddresses) {
    switch (subnetType) {
      case 0:
        if (local == address) return true;
        break;
      case 1:
        if ((local & maskOrEnd) == address) return true;
        break;
      case 2: {
        const uint32_t l = ntohl(local);
        if (ntohl(address) <= l && l <= ntohl(maskOrEnd)) return true;
        break;
      }
      default: return false;
    }
  }
  return false;
}

// Acts only on direction 1 and swaps the whole fixed arrays, NUL padding included.
void ClientWizardPolicyQuadRouter::properPortDirection(ModernPolicy& record) {
  if (record.directionType != 1) return;
  char held[sizeof(record.sourcePort)];
  std::memcpy(held, record.sourcePort, sizeof(held));
  std::memcpy(record.sourcePort, record.destinationPort, sizeof(held));
  std::memcpy(record.destinationPort, held, sizeof(held));
}

// The source counts as local when its text starts with "Me", when its parsed selector matches a
// local address in the way getSubnetType picks, or when detailSourceTunnelValue equals one. Text
// that does not parse skips only the middle test.
bool ClientWizardPolicyQuadRouter::sourceIsLocal(const ModernPolicy& record,
                                                 const std::vector<uint32_t>& localAddresses) {
  const std::string_view text = textOf(record.sourceTunnelValue);
  if (startsWithMe(text)) return true;
  if (const auto value = getTunnelValueIPSubNet(text)) {
    if (findInIPList(htonl(value->address), htonl(value->maskOrEnd), getSubnetType(record), localAddresses))
      return true;
  }
  return findInIPList(htonl(record.detailSourceTunnelValue), 0xFFFFFFFFu, 0, localAddresses);
}

// Always reads all 128 characters, two per byte with the high nibble first: "0aff" gives the bytes
// 0x0A and 0xFF.
void ClientWizardPolicyQuadRouter::decodeHexKey(const uint8_t (&text)[128], uint8_t (&key)[64]) {
  for (size_t i = 0; i < 64; ++i)
    key[i] = static_cast<uint8_t>((hexDigit(text[2 * i]) << 4) | hexDigit(text[2 * i + 1]));
}
