/*
 * Shared test helpers. At static initialization, the crypto library environment is registered with
 * googletest, so its SetUp runs before any test and its TearDown after all of them. The file also
 * builds the sample controller policy used across the tests and counts entries in policy lists and
 * keyed tables.
 */
#include "grpc_test_support.h"

#include <string>

#include <fmt/format.h>

namespace {
// The lambda runs once at program load, and googletest takes ownership of the environment. The
// bool exists only to force that call.
const bool kCryptoEnvironment = [] {
  ::testing::AddGlobalTestEnvironment(new CryptoEnvironment);
  return true;
}();
}  // namespace

uint32_t algId(const char* name) {
  uint32_t id = 0;
  // The result of CryptoGetAlgID is not checked. If the lookup leaves id untouched, the function
  // returns 0.
  CryptoGetAlgID(name, &id);
  return id;
}

varnek::messages::ModernPolicy modernPolicy() {
  varnek::messages::ModernPolicy p;
  p.set_policy_id(7);
  p.set_policy_name("site link");
  p.set_policy_type(1);
  p.set_is_enable(true);
  p.set_protocol_type(17);
  p.set_source_tunnel_type(3);
  p.set_source_tunnel_value(fmt::format("{}/24", hostIp("10.1.2.0")));
  p.set_destination_tunnel_type(3);
  p.set_destination_tunnel_value(fmt::format("{}/24", hostIp("192.0.2.0")));
  p.set_source_port("");
  p.set_destination_port("5000-5010");
  p.set_encryption_algorithm(algId("lumo2fast"));
  p.set_integrity_algorithm(algId("sha1"));
  p.set_encryption_key("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  p.set_integrity_key("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  p.set_tunnel_id(100);
  p.set_detail_source_tunnel_type(1);
  p.set_detail_source_tunnel_value(hostIp("198.51.100.9"));
  p.set_detail_destination_tunnel_type(1);
  p.set_detail_destination_tunnel_value(hostIp("203.0.113.7"));
  return p;
}

size_t entries(const SpadList& list) { return list.size(); }

size_t entries(const SpadKeyedTable& table) {
  size_t n = 0;
  // Adds up the sizes of every list in the table. An empty table gives 0.
  for (const auto& [key, list] : table) n += list.size();
  return n;
}
