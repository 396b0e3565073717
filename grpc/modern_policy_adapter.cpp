/*
 * Copies each field between the protobuf modern policy and the fixed record. Text and key areas
 * are zero-filled and then get at most their own size in bytes. Going back, text areas are read up
 * to the first zero byte, while key areas are sent whole. Integer fields narrowed to one byte keep
 * only their low byte.
 */
#include "grpc/modern_policy_adapter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

template <size_t N, typename T>
void copyCut(T (&area)[N], const std::string& text) {
  // Zeroing first leaves no bytes of an earlier value and ends short text with a zero; a
  // 40-character name put into the 30-byte policyName keeps its first 30 characters and has no
  // terminator.
  std::memset(area, 0, N);
  std::memcpy(area, text.data(), std::min(N, text.size()));
}

// Up to the first zero byte or the end of the area.
template <size_t N, typename T>
std::string textOf(const T (&area)[N]) {
  const auto* bytes = reinterpret_cast<const char*>(area);
  // strnlen stops at N, so a full area with no terminator is read without running past its end.
  return std::string(bytes, ::strnlen(bytes, N));
}

}  // namespace

ModernPolicy ModernPolicyAdapter::toModernPolicy(const varnek::messages::ModernPolicy& m) {
  // Value-initialized so that the padding arrays are zero in the record that gets stored.
  ModernPolicy r{};
  r.policyId = m.policy_id();
  r.sideType = static_cast<uint8_t>(m.side_type());
  r.policyType = static_cast<uint8_t>(m.policy_type());
  r.applyTime = static_cast<uint8_t>(m.apply_time());
  copyCut(r.policyName, m.policy_name());
  // Booleans are stored as 0 or 1; reading back treats any nonzero byte as true.
  r.isEnable = m.is_enable() ? 1 : 0;
  r.mustCompress = m.must_compress() ? 1 : 0;
  r.policyOrder = static_cast<uint8_t>(m.policy_order());
  copyCut(r.encryptionKey, m.encryption_key());
  copyCut(r.integrityKey, m.integrity_key());
  r.sourceTunnelType = static_cast<uint8_t>(m.source_tunnel_type());
  copyCut(r.sourceTunnelValue, m.source_tunnel_value());
  r.destinationTunnelType = static_cast<uint8_t>(m.destination_tunnel_type());
  copyCut(r.destinationTunnelValue, m.destination_tunnel_value());
  r.directionType = static_cast<uint8_t>(m.direction_type());
  r.protocolType = static_cast<uint8_t>(m.protocol_type());
  copyCut(r.sourcePort, m.source_port());
  copyCut(r.destinationPort, m.destination_port());
  // Algorithm and address fields keep their full 32 bits and are copied as given.
  r.encryptionAlgorithm = m.encryption_algorithm();
  r.integrityAlgorithm = m.integrity_algorithm();
  r.allowNat = m.allow_nat() ? 1 : 0;
  r.natIp = m.nat_ip();
  r.tunnelId = m.tunnel_id();
  r.virtualIpType = static_cast<uint8_t>(m.virtual_ip_type());
  r.virtualIpValue = m.virtual_ip_value();
  r.detailSourceTunnelType = static_cast<uint8_t>(m.detail_source_tunnel_type());
  r.detailSourceTunnelValue = m.detail_source_tunnel_value();
  r.detailDestinationTunnelType = static_cast<uint8_t>(m.detail_destination_tunnel_type());
  r.detailDestinationTunnelValue = m.detail_destination_tunnel_value();
  return r;
}

void ModernPolicyAdapter::toModernPolicyMessage(const ModernPolicy& r, varnek::messages::ModernPolicy& m) {
  m.set_policy_id(r.policyId);
  m.set_policy_name(textOf(r.policyName));
  m.set_policy_type(r.policyType);
  m.set_side_type(r.sideType);
  m.set_apply_time(r.applyTime);
  m.set_policy_order(r.policyOrder);
  m.set_encryption_algorithm(r.encryptionAlgorithm);
  // The whole 128-byte area is sent, so a 64-character key comes back as 64 characters followed by
  // 64 zero bytes.
  m.set_encryption_key(std::string(reinterpret_cast<const char*>(r.encryptionKey), sizeof(r.encryptionKey)));
  m.set_integrity_algorithm(r.integrityAlgorithm);
  m.set_integrity_key(std::string(reinterpret_cast<const char*>(r.integrityKey), sizeof(r.integrityKey)));
  m.set_source_tunnel_type(r.sourceTunnelType);
  m.set_source_tunnel_value(textOf(r.sourceTunnelValue));
  m.set_destination_tunnel_type(r.destinationTunnelType);
  m.set_destination_tunnel_value(textOf(r.destinationTunnelValue));
  m.set_direction_type(r.directionType);
  m.set_protocol_type(r.protocolType);
  m.set_source_port(textOf(r.sourcePort));
  m.set_destination_port(textOf(r.destinationPort));
  m.set_nat_ip(r.natIp);
  m.set_is_enable(r.isEnable != 0);
  m.set_must_compress(r.mustCompress != 0);
  m.set_allow_nat(r.allowNat != 0);
  m.set_tunnel_id(r.tunnelId);
  m.set_virtual_ip_type(r.virtualIpType);
  m.set_virtual_ip_value(r.virtualIpValue);
  m.set_detail_source_tunnel_type(r.detailSourceTunnelType);
  m.set_detail_source_tunnel_value(r.detailSourceTunnelValue);
  m.set_detail_destination_tunnel_type(r.detailDestinationTunnelType);
  m.set_detail_destination_tunnel_value(r.detailDestinationTunnelValue);
}
