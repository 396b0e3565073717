// The fixed record and its conversion from and to the controller's message.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "grpc/modern_policy_adapter.h"
#include "grpc_test_support.h"

TEST(ModernPolicyAdapter, CutsTextsAndKeysToTheirAreasAndKeepsLowBytesOfSmallFields) {
  varnek::messages::ModernPolicy message = modernPolicy();
  // A 40-character name starting with "abcd". The record keeps only the first 30 characters.
  message.set_policy_name(std::string(40, 'n').replace(0, 4, "abcd"));
  message.set_encryption_key(std::string(16, '\x5a'));
  message.set_integrity_key(std::string(200, 'k'));
  // 258 is 0x102. A small field keeps only the low byte, so the record holds 2. The same applies
  // to virtualIpType set to 0x102.
  message.set_policy_type(258);
  // 160 characters go into a source port area that holds 150.
  message.set_source_port(std::string(160, '1'));
  message.set_virtual_ip_type(0x102);

  const ModernPolicy record = ModernPolicyAdapter::toModernPolicy(message);
  EXPECT_EQ(record.policyType, 2);
  EXPECT_EQ(record.virtualIpType, 2);
  EXPECT_EQ(std::string(record.policyName, 30), message.policy_name().substr(0, 30));
  EXPECT_EQ(std::string(record.sourcePort, 150), std::string(150, '1'));

  // The record image: little-endian integers at their offsets, padding zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  // Byte 0 is the low byte of policy id 7, and byte 5 is the policy type.
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[5], 2);
  uint32_t tunnelId = 0;
  // memcpy reads the tunnel id at offset 916 without relying on alignment.
  std::memcpy(&tunnelId, bytes + 916, 4);
  EXPECT_EQ(tunnelId, 100u);
  for (size_t pad : {909u, 910u, 911u, 921u, 922u, 923u, 929u, 937u}) EXPECT_EQ(bytes[pad], 0) << pad;

  varnek::messages::ModernPolicy back;
  ModernPolicyAdapter::toModernPolicyMessage(record, back);
  EXPECT_EQ(back.policy_name(), message.policy_name().substr(0, 30));
  EXPECT_EQ(back.policy_type(), 2u);
  // The key area is 128 bytes. A 16-byte key comes back zero-padded to 128, and the 200-character
  // integrity key comes back cut to 128.
  EXPECT_EQ(back.encryption_key(), std::string(16, '\x5a') + std::string(112, '\0'));
  EXPECT_EQ(back.integrity_key(), std::string(128, 'k'));
  EXPECT_EQ(back.source_port().size(), 150u);
  EXPECT_EQ(back.destination_port(), "5000-5010");
  EXPECT_EQ(back.detail_destination_tunnel_value(), hostIp("203.0.113.7"));
  EXPECT_TRUE(back.is_enable());
  EXPECT_EQ(back.tunnel_id(), 100u);
}
