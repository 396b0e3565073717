// YAML policy sets: the examples convert to exactly the requests a controller
// would send, and every bad field is reported with its line and column.
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "grpc/vexactl/policy_set_file.h"
#include "grpc/vexactl/policy_set_yaml.h"
#include "grpc/wizard_policy_router.h"
#include "grpc_test_support.h"

namespace msg = varnek::vexa_c_messages;

namespace {

// Text-format bytes of a hex key.
std::string bytes(const std::string& hex) {
  std::string text = "\"";
  for (size_t i = 0; i < hex.size(); i += 2) text += "\\x" + hex.substr(i, 2);
  return text + "\"";
}

// A parse failure is reported through EXPECT but still returns the partly filled request, so the
// comparison that follows also fails.
msg::PoliciesRequest expected(const std::string& text) {
  msg::PoliciesRequest request;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &request)) << text;
  return request;
}

// Reads the example from the source tree and compares it field by field. The differencer's report
// names each field that differs from the expected request.
void expectConverts(const std::string& example, const msg::PoliciesRequest& want) {
  msg::PoliciesRequest got;
  std::string error;
  ASSERT_TRUE(readPolicySetFile(std::string(VEXA_SOURCE_DIR) + "/examples/policies/" + example, got, error)) << error;
  std::string difference;
  google::protobuf::util::MessageDifferencer differ;
  differ.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differ.Compare(want, got)) << example << ":\n" << difference;
}

TEST(PolicyYamlExamples, AdvancedPolicies) {
  // k1/k2 fill the first policy's keys and k3/k4 the second's, in the order of the four
  // placeholders. The doubled braces are literal braces for fmt.
  const std::string k1 = "000102030405060708090a0b0c0d0e0f", k2 = "101112131415161718191a1b1c1d1e1f";
  const std::string k3 = "202122232425262728292a2b2c2d2e2f", k4 = "303132333435363738393a3b3c3d3e3f";
  expectConverts("advanced.yaml", expected(fmt::format(R"(
advanced_policies {{
  advanced_policies {{
    direction: 1
    source_address_state: 2 source_ip: 167837696 source_subnet_mask: 4294901760
    destination_address_state: 2 destination_ip: 167903232 destination_subnet_mask: 4294901760
    action: 1342509060 tunnel_id: 1001
    source_tunnel_address_state: 1 source_tunnel_ip: 3221225985
    destination_tunnel_address_state: 1 destination_tunnel_ip: 3325256706
    authentication_key: {} cryptography_key: {}
  }}
  advanced_policies {{
    direction: 0
    source_address_state: 2 source_ip: 167903232 source_subnet_mask: 4294901760
    destination_address_state: 2 destination_ip: 167837696 destination_subnet_mask: 4294901760
    action: 1342509060 tunnel_id: 1002 nat_ip: 4294967295
    authentication_key: {} cryptography_key: {}
  }}
  advanced_policies {{
    direction: 1
    source_address_state: 2 source_ip: 167837696 source_subnet_mask: 4294901760
    destination_address_range: 1 destination_address_state: 2
    destination_ip: 3405803786 destination_subnet_mask: 3405803796
    protocol: 6 destination_port_start: 80 destination_port_end: 443
    action: 0
  }}
  advanced_policies {{
    direction: 1
    source_address_state: 1
    destination_address_state: 2 destination_ip: 167903232 destination_subnet_mask: 4294901760
    action: 4294967295
  }}
}})",
                                                       bytes(k1), bytes(k2), bytes(k3), bytes(k4))));
}

TEST(PolicyYamlExamples, ServerAccessPolicy) {
  // One client connection and one server access policy. The four 32-byte keys go, in order, to
  // input hash, input encryption, output hash and output encryption.
  expectConverts("server-access.yaml", expected(fmt::format(R"(
client_connection_info {{ client_ip: 168361989 user_id: 7 connected_server_ip: 3221225985 received_server_ip: 3221225985 }}
server_access_policies {{
  server_access_policies {{
    server_ip: 167837696 server_subnet_mask: 4294901760 protocol: 17
    start_port: 5000 end_port: 5010 action_type: 1343033350 first_spi: 2000
    gateway_access_ip: 3325256706 gateway_access_port: 1560
    input_hash_key: {} input_encryption_key: {}
    output_hash_key: {} output_encryption_key: {}
  }}
}})",
                                                            bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                                                            bytes("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"),
                                                            bytes("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"),
                                                            bytes("606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"))));
}

TEST(PolicyYamlExamples, ModernPolicies) {
  // The modern record carries addresses as host-order numbers and keys as hex text.
  expectConverts("modern.yaml", expected(R"(
modern_policies {
  modern_policies {
    policy_id: 12 policy_name: "branch-office" policy_type: 1 apply_time: 0 direction_type: 0 is_enable: true
    source_tunnel_type: 0 source_tunnel_value: "Me"
    destination_tunnel_type: 3 destination_tunnel_value: "169082880/24"
    protocol_type: 17 destination_port: "5000-5010"
    integrity_algorithm: 20485 encryption_algorithm: 4377
    integrity_key: "000102030405060708090a0b0c0d0e0f"
    encryption_key: "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    tunnel_id: 300
    detail_source_tunnel_type: 1 detail_source_tunnel_value: 3221225985
    detail_destination_tunnel_type: 1 detail_destination_tunnel_value: 3325256711
    virtual_ip_type: 0 must_compress: true
  }
  modern_policies {
    policy_id: 13 policy_name: "block-telnet" policy_type: 3 apply_time: 3 direction_type: 2 is_enable: true
    source_tunnel_type: 4
    destination_tunnel_type: 3 destination_tunnel_value: "167837696/16"
    protocol_type: 6 destination_port: "23"
  }
})"));
}

// The modern translation reads the converted address text back to the same
// network: the operator's prefix is what the daemon files.
TEST(PolicyYamlExamples, ModernAddressTextReadsBackAsWritten) {
  msg::PoliciesRequest request;
  std::string error;
  ASSERT_TRUE(readPolicySetFile(std::string(VEXA_SOURCE_DIR) + "/examples/policies/modern.yaml", request, error));
  const auto subnet = ClientWizardPolicyQuadRouter::getTunnelValueIPSubNet(
      request.modern_policies().modern_policies(0).destination_tunnel_value());
  ASSERT_TRUE(subnet);
  EXPECT_EQ(subnet->address, hostIp("10.20.0.0"));
  EXPECT_EQ(subnet->maskOrEnd, hostIp("255.255.255.0"));
  EXPECT_FALSE(subnet->isRange);
}

// An empty reason matches any message, because find("") returns 0.
struct BadField {
  const char* yaml;
  const char* position;  // "line:column" of the complaint
  const char* reason;    // part of its text
};

class PolicyYamlErrors : public ::testing::TestWithParam<BadField> {};

TEST_P(PolicyYamlErrors, ReportedWithLineAndColumn) {
  const BadField& c = GetParam();
  msg::PoliciesRequest request;
  std::vector<std::string> errors;
  // Conversion must fail and leave at least one message. A message matches when it starts with
  // "line:column: " (rfind at 0 is a starts-with test) and contains the reason anywhere.
  EXPECT_FALSE(convertPolicySetYaml(c.yaml, "", request, errors));
  ASSERT_FALSE(errors.empty());
  bool found = false;
  for (const std::string& e : errors)
    found = found || (e.rfind(std::string(c.position) + ": ", 0) == 0 && e.find(c.reason) != std::string::npos);
  EXPECT_TRUE(found) << "wanted " << c.position << ": ..." << c.reason << "...; got:\n"
                     << fmt::format("{}", fmt::join(errors, "\n"));
}

// Positions are 1-based. With the four-space indent, "    source: " is 12 characters, so a bad
// value is reported at column 13 and a bad key at column 5. A missing field points at the item's
// start, 2:5. The two 'source' cases differ only in the last octet, so the second is refused even
// though every octet is valid. The unclosed flow mapping is reported at 2:1, past the end of the
// input.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyYamlErrors,
    ::testing::Values(
        BadField{"advanced:\n  - direction: out\n    source: 10.1.0.300/16\n    action: forward\n", "3:13", "'source'"},
        BadField{"advanced:\n  - direction: out\n    source: 10.1.0.1/16\n    action: forward\n", "3:13", "'source'"},
        BadField{"advanced:\n  - direction: out\n    destinaton: 10.2.0.0/16\n    action: forward\n", "3:5",
                 "unknown field 'destinaton'"},
        BadField{"advanced:\n  - direction: out\n    protocol: tcp\n    destination_ports: 5010-5000\n"
                 "    action: forward\n",
                 "4:24", "'destination_ports'"},
        BadField{"advanced:\n  - direction: out\n    destination_ports: 80\n    action: forward\n", "2:5",
                 "ports need protocol tcp or udp"},
        BadField{"advanced:\n  - direction: sideways\n    action: forward\n", "2:16", "expected in, out or both"},
        BadField{"advanced:\n  - direction: out\n    protocol: sctpx\n    action: forward\n", "3:15", "'protocol'"},
        BadField{"advanced:\n  - direction: out\n    action: forward\n    spi: 5\n", "4:10",
                 "'spi' belongs to apply policies only"},
        BadField{"advanced:\n  - direction: out\n    action: apply\n    hash: sha1\n    cipher: blowfish\n", "5:13",
                 "unknown algorithm 'blowfish'"},
        // Apply without an SPI, and a cipher key too short for AES.
        BadField{"advanced:\n  - direction: out\n    action: apply\n    hash: sha1\n    cipher: none\n"
                 "    tunnel_remote: packet\n    hash_key: 000102030405060708090a0b0c0d0e0f\n",
                 "2:5", "missing field 'spi'"},
        BadField{"advanced:\n  - direction: out\n    action: apply\n    hash: sha1\n    cipher: aes\n    spi: 9\n"
                 "    tunnel_remote: packet\n    hash_key: 000102030405060708090a0b0c0d0e0f\n    cipher_key: 0011\n",
                 "9:17", "2 bytes; the algorithm needs 16"},
        BadField{"advanced:\n  - direction: out\n    action: apply\n    hash: sha1\n    cipher: none\n    spi: 9\n"
                 "    tunnel_remote: packet\n    hash_key: 00zz\n",
                 "8:15", "hexadecimal"},
        BadField{"advanced:\n  - direction: out\n    action: apply\n    hash: sha1\n    cipher: none\n    spi: 9\n"
                 "    tunnel_remote: packet\n    hash_key: 000102030405060708090a0b0c0d0e0f\n"
                 "    hash_key_file: k.hex\n",
                 "9:20", "not both"},
        BadField{"advanced:\n  - direction: out\n    action: apply\n    hash: sha1\n    cipher: none\n    spi: 9\n"
                 "    tunnel_remote: packet\n    hash_key_file: /nonexistent/k.hex\n",
                 "8:20", "cannot read key file"},
        BadField{"advanced:\n  - direction: out\n    action: apply\n    hash: sha1\n    cipher: none\n    spi: 9\n"
                 "    tunnel_remote: 198.51.100.300\n    hash_key: 000102030405060708090a0b0c0d0e0f\n",
                 "7:20", "'tunnel_remote'"},
        BadField{"server_access:\n  - server: me\n    action: forward\n    gateway: 192.0.2.1\n", "2:13", "'server'"},
        BadField{"server_access:\n  - server: 10.1.0.0/16\n    action: forward\n", "2:5", "missing field 'gateway'"},
        BadField{"modern:\n  - id: 1\n    type: tunnel\n    source: me\n    destination: any\n    hash: sha1\n"
                 "    cipher: none\n    hash_key: 000102030405060708090a0b0c0d0e0f\n",
                 "2:5", "missing field 'tunnel_id'"},
        BadField{"modern:\n  - id: 1\n    type: vpn\n    source: me\n    destination: any\n", "3:11",
                 "expected tunnel or firewall"},
        BadField{"client:\n  address: 10.9.0.5\n  user: -3\n", "3:9", "'user'"},
        BadField{"policies:\n  - direction: out\n", "1:1", "unknown field 'policies'"},
        BadField{"must_restart: maybe\n", "1:15", "expected true or false"},
        BadField{"advanced: {direction: out\n", "2:1", ""},
        BadField{"- direction: out\n", "1:1", "must be a mapping"}));

// The first policy is valid, yet the whole file is refused. Both later errors are reported, each
// prefixed with the path: a prefix length of 33 and a misspelled action, each at column 13.
TEST(PolicyYaml, ErrorsAreAllReportedAndTheFileIsRefusedWhole) {
  TempDir dir;
  const std::string path = dir.file("set.yaml");
  std::ofstream(path) << "advanced:\n"
                         "  - direction: out\n"
                         "    action: forward\n"
                         "  - direction: out\n"
                         "    source: 10.1.0.0/33\n"
                         "    action: forwrd\n";
  msg::PoliciesRequest request;
  std::string error;
  EXPECT_FALSE(readPolicySetFile(path, request, error));
  EXPECT_NE(error.find(path + ":5:13: 'source'"), std::string::npos) << error;
  EXPECT_NE(error.find(path + ":6:13: 'action'"), std::string::npos) << error;
}

// The key file is named relative to the YAML file's directory, not the working directory. Its hex
// text, with a trailing newline, becomes 16 raw authentication key bytes, and the spi becomes
// tunnel_id 77.
TEST(PolicyYaml, KeyFileIsReadRelativeToThePolicySet) {
  TempDir dir;
  std::ofstream(dir.file("mac.hex")) << "00112233445566778899aabbccddeeff\n";
  std::ofstream(dir.file("set.yml")) << "advanced:\n"
                                        "  - direction: in\n"
                                        "    action: apply\n"
                                        "    hash: md5\n"
                                        "    cipher: none\n"
                                        "    spi: 77\n"
                                        "    hash_key_file: mac.hex\n";
  msg::PoliciesRequest request;
  std::string error;
  ASSERT_TRUE(readPolicySetFile(dir.file("set.yml"), request, error)) << error;
  const auto& policy = request.advanced_policies().advanced_policies(0);
  EXPECT_EQ(policy.authentication_key(), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
  EXPECT_TRUE(policy.cryptography_key().empty());
  EXPECT_EQ(policy.action(), 0x5004u << 16);  // md5, no cipher
  EXPECT_EQ(policy.tunnel_id(), 77u);
}

// The other forms still read as before, whatever the extension.
TEST(PolicyYaml, TextAndJsonFormsKeepWorking) {
  TempDir dir;
  std::ofstream(dir.file("set.txt")) << "must_restart: true\n";
  std::ofstream(dir.file("set.json")) << "{\"must_restart\": true}\n";
  // Each form must set must_restart.
  for (const char* name : {"set.txt", "set.json"}) {
    msg::PoliciesRequest request;
    std::string error;
    ASSERT_TRUE(readPolicySetFile(dir.file(name), request, error)) << error;
    EXPECT_TRUE(request.must_restart()) << name;
  }
}

}  // namespace
