/*
 * Implements the shared policy-test helpers. Dotted addresses are parsed under a gtest
 * expectation, and parsed packets and flat policy records are built from them. The "policies"
 * spdlog logger is replaced by one writing bare messages into a string. The fixture builds the
 * tables over a fake engine after bringing the crypto plugin up once per suite.
 */
#include "policy_test_support.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "crypto/crypto_api.h"

uint32_t ip(const char* dotted) {
  in_addr a{};
  // A bad address fails the test but still returns the zeroed address, so the caller continues.
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

CPacketFormat packet(const char* src, const char* dst, uint8_t protocol, uint16_t srcPort, uint16_t dstPort) {
  CPacketFormat p;
  p.etherType = 0x0800;
  p.verIhl = 0x45;
  p.totalLength = htons(60);
  p.protocol = protocol;
  p.srcAddr = ip(src);
  p.dstAddr = ip(dst);
  // Ports are only filled for TCP (6) and UDP (17); other protocols keep the defaults.
  if (protocol == 6 || protocol == 17) {
    p.srcPort = htons(srcPort);
    p.dstPort = htons(dstPort);
  }
  p.inbound = true;
  return p;
}

PoliciesLogCapture::PoliciesLogCapture() : out_(std::make_shared<std::ostringstream>()) {
  // Any existing logger of this name is dropped first, because spdlog refuses to register a
  // duplicate name.
  spdlog::drop("policies");
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out_);
  auto logger = std::make_shared<spdlog::logger>("policies", sink);
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);
}

PoliciesLogCapture::~PoliciesLogCapture() { spdlog::drop("policies"); }

std::vector<std::string> PoliciesLogCapture::lines() const {
  std::vector<std::string> result;
  std::istringstream in(out_->str());
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

bool PoliciesLogCapture::contains(const std::string& text) const {
  return out_->str().find(text) != std::string::npos;
}

void PolicyTest::SetUpTestSuite() { ASSERT_EQ(CryptoPluginInit(), 1u); }

// engine is declared before tables, so it exists when the tables take it.
PolicyTest::PolicyTest() : tables(std::make_unique<CSPADTables>(engine)) {
  engine.local = {ip("198.51.100.9"), ip("10.1.2.3")};
  // Serial numbers restart for every test, so expectations on them do not depend on test order.
  resetPolSerialNumber();
}

// The tables are released explicitly while the engine and the log capture still exist.
PolicyTest::~PolicyTest() { tables.reset(); }

uint32_t algorithms(const char* digest, const char* cipher) {
  // Example: the digest id occupies bits 16 to 31; a null cipher leaves the low half 0.
  return spadAlgId(digest) << 16 | (cipher ? spadAlgId(cipher) : 0);
}

GSPADItem record(uint32_t side, const char* src, const char* srcMask, const char* dst, const char* dstMask,
                 uint8_t protocol, uint32_t algs) {
  GSPADItem r;
  r.side = side;
  r.srcKind = 2;
  r.dstKind = 2;
  // Records hold addresses in host order, unlike packets, which keep network order.
  r.srcAddr = ntohl(ip(src));
  r.srcMask = ntohl(ip(srcMask));
  r.dstAddr = ntohl(ip(dst));
  r.dstMask = ntohl(ip(dstMask));
  r.protocol = protocol;
  r.algorithms = algs;
  return r;
}
