// The control service for real over gRPC on 127.0.0.1 with mutual TLS, each
// method's effect on a fake engine with real policy tables, and the policy
// kinds of an applyPolicies call.
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "grpc/control_server.h"
#include "grpc/secure_credentials.h"
#include "grpc/vexa_c.grpc.pb.h"
#include "grpc/vexa_ops.grpc.pb.h"
#include "grpc_test_support.h"
#include "vexa/policy/spad_entry.h"

using varnek::vexa_c_messages::VexaC;
namespace msg = varnek::vexa_c_messages;

namespace {

// Two certificate authorities with a server and a client certificate each.
class Certificates {
 public:
  // Runs the certificate script once per authority, into that authority's own directory. The &&
  // stops at the first failure, and ok records whether both runs succeeded.
  Certificates() {
    for (const char* name : {"a", "b"}) {
      const std::string command =
          fmt::format("sh {}/scripts/make_certs.sh {} >/dev/null 2>&1", VEXA_SOURCE_DIR, dir.file(name));
      ok = ok && std::system(command.c_str()) == 0;
    }
  }
  // Path of a generated file inside one authority's directory, e.g. file("a", "ca.crt").
  std::string file(const char* authority, const char* name) const { return dir.file(authority) + "/" + name; }
  TempDir dir;
  bool ok = true;
};

// A function-local static, so the certificates are generated once per test process and shared by
// every test.
const Certificates& certificates() {
  static const Certificates certs;
  return certs;
}

// Always trusts authority a's CA, which signed the server. withCertificate chooses whether a
// client certificate from the given authority is presented, so this one helper builds the valid,
// anonymous and foreign clients.
std::shared_ptr<grpc::ChannelCredentials> clientCredentials(const char* authority, bool withCertificate) {
  const Certificates& c = certificates();
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = SecureGrpcCredentials::readFile(c.file("a", "ca.crt"));  // trusts the server
  if (withCertificate) {
    options.pem_private_key = SecureGrpcCredentials::readFile(c.file(authority, "client.key"));
    options.pem_cert_chain = SecureGrpcCredentials::readFile(c.file(authority, "client.crt"));
  }
  return grpc::SslCredentials(options);
}

class ControlServiceTest : public ::testing::Test {
 protected:
  // Skips before touching the server when certificate generation failed. Port 0 lets the system
  // pick a free port, which is read back through server->port().
  void SetUp() override {
    if (!certificates().ok) GTEST_SKIP() << "openssl command line tool not available";
    const Certificates& c = certificates();
    options.address = "127.0.0.1:0";
    options.caCertificate = c.file("a", "ca.crt");
    options.privateKey = c.file("a", "server.key");
    options.certificateChain = c.file("a", "server.crt");
    options.policyStore = storePath;
    std::string error;
    // The server checks clients against authority a's CA, so only clients holding an a-signed
    // certificate get through.
    server = varnek::ControlServer::start(engine, options, &error);
    ASSERT_TRUE(server) << error;
    stub = connect("a", true);
  }
  // server stays null when SetUp skipped or start failed, hence the check.
  void TearDown() override {
    if (server) server->shutdown();
  }

  std::unique_ptr<VexaC::Stub> connect(const char* authority, bool withCertificate) {
    auto channel = grpc::CreateChannel(fmt::format("127.0.0.1:{}", server->port()),
                                       clientCredentials(authority, withCertificate));
    return VexaC::NewStub(channel);
  }

  // Each RPC gets a fresh ClientContext, as gRPC requires, with a 20-second deadline so a hung
  // server fails the test instead of blocking it. via selects another stub; without it the default
  // mutual-TLS stub is used.
  template <typename Call, typename Request, typename Response>
  grpc::Status call(Call method, const Request& request, Response& response, VexaC::Stub* via = nullptr) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    return ((via != nullptr ? via : stub.get())->*method)(&context, request, &response);
  }

  // Both directions are summed, so the counts below cover inbound and outbound together.
  size_t priorityEntries() { return engine.tables.priorityInbound().size() + engine.tables.priorityOutbound().size(); }
  size_t generalEntries() { return engine.tables.generalInbound().size() + engine.tables.generalOutbound().size(); }

  // Members initialize in declaration order: dir comes before storePath, which names a file inside
  // it, and storePath before engine, which is built with that path.
  CapturedLog common{"common"};
  TempDir dir;
  std::string storePath = dir.file("modern_policy.ini");
  FakeEngine engine{storePath};
  varnek::ControlServerOptions options;
  std::unique_ptr<varnek::ControlServer> server;
  std::unique_ptr<VexaC::Stub> stub;
  // One Empty message serves as request and response of calls that carry no data.
  google::protobuf::Empty empty;
};

// A set of one modern policy from the shared helper, with the given apply time and restart flag.
msg::PoliciesRequest modernSet(uint32_t applyTime, bool mustRestart = false) {
  msg::PoliciesRequest request;
  auto* policy = request.mutable_modern_policies()->add_modern_policies();
  *policy = modernPolicy();
  policy->set_apply_time(applyTime);
  request.set_must_restart(mustRestart);
  return request;
}

}  // namespace

TEST_F(ControlServiceTest, OnlyClientsWithACertificateFromTheCaAreServed) {
  msg::DriverTypeResponse response;
  ASSERT_TRUE(call(&VexaC::Stub::getDriverType, empty, response).ok());
  EXPECT_EQ(response.type(), 3u);
  EXPECT_TRUE(common.contains("Receive get driver type message."));

  // A client without a certificate and one with a certificate from authority b both fail the TLS
  // handshake, which gRPC reports as UNAVAILABLE.
  auto anonymous = connect("a", false);
  EXPECT_EQ(call(&VexaC::Stub::getDriverType, empty, response, anonymous.get()).error_code(),
            grpc::StatusCode::UNAVAILABLE);
  auto stranger = connect("b", true);
  EXPECT_EQ(call(&VexaC::Stub::getDriverType, empty, response, stranger.get()).error_code(),
            grpc::StatusCode::UNAVAILABLE);

  // Each driver name set on the fake engine comes back through the RPC as the code driverTypeCode
  // gives for it. The fixed codes are pinned after the loop, with unknown names mapping to 255.
  for (const char* name : {"WinFilter", "WinDrv", "", "other"}) {
    engine.driver = name;
    ASSERT_TRUE(call(&VexaC::Stub::getDriverType, empty, response).ok());
    EXPECT_EQ(response.type(), varnek::driverTypeCode(name));
  }
  EXPECT_EQ(varnek::driverTypeCode("WinFilter"), 0u);
  EXPECT_EQ(varnek::driverTypeCode("WinDrv"), 1u);
  EXPECT_EQ(varnek::driverTypeCode("other"), 255u);
}

// The operator's service rides on the same server and the same mutual TLS;
// VexaC stays as it was.
TEST(ControlServerStart, OperatorServiceIsServedBesideTheControllersWithTheSameCertificates) {
  if (!certificates().ok) GTEST_SKIP() << "openssl command line tool not available";
  // Returns fixed facts, so the GetStatus response can be checked field by field.
  class View : public varnek::IVexaOpsView {
   public:
    varnek::EngineStatusFacts engineStatus() override {
      varnek::EngineStatusFacts facts;
      facts.state = "running";
      facts.workers = 3;
      return facts;
    }
    std::vector<varnek::ClientFacts> clients() override { return {}; }
  } view;
  TempDir dir;
  FakeEngine engine{dir.file("store")};
  const Certificates& c = certificates();
  varnek::ControlServerOptions options;
  options.address = "127.0.0.1:0";
  options.caCertificate = c.file("a", "ca.crt");
  options.privateKey = c.file("a", "server.key");
  options.certificateChain = c.file("a", "server.crt");
  options.policyStore = dir.file("store");
  std::string error;
  // The view is the extra argument and backs the operator service.
  auto server = varnek::ControlServer::start(engine, options, &error, &view);
  ASSERT_TRUE(server) << error;
  // Builds a fresh channel per call, so each authority's client certificate is presented on its
  // own connection.
  auto status = [&](const char* authority) {
    auto stub = varnek::vexa_ops::VexaOps::NewStub(
        grpc::CreateChannel(fmt::format("127.0.0.1:{}", server->port()), clientCredentials(authority, true)));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    google::protobuf::Empty empty;
    varnek::vexa_ops::StatusResponse response;
    const grpc::Status result = stub->GetStatus(&context, empty, &response);
    return std::make_pair(result.error_code(), response);
  };
  const auto [code, response] = status("a");
  ASSERT_EQ(code, grpc::StatusCode::OK);
  EXPECT_EQ(response.engine_state(), "running");
  EXPECT_EQ(response.workers(), 3u);
  // Authority b's client is refused by the operator service just as by VexaC.
  EXPECT_EQ(status("b").first, grpc::StatusCode::UNAVAILABLE);

  // VexaC on the same port still answers a valid client, so serving the view leaves the controller
  // service in place.
  auto controller = VexaC::NewStub(
      grpc::CreateChannel(fmt::format("127.0.0.1:{}", server->port()), clientCredentials("a", true)));
  grpc::ClientContext context;
  google::protobuf::Empty empty;
  msg::DriverTypeResponse driver;
  EXPECT_TRUE(controller->getDriverType(&context, empty, &driver).ok());
  server->shutdown();
}

// None of the credential files exists. start returns null, and the error names the CA file, the
// first one read.
TEST(ControlServerStart, MissingCredentialFileEndsTheStartWithItsMessage) {
  TempDir dir;
  FakeEngine engine{dir.file("store")};
  varnek::ControlServerOptions options;
  options.address = "127.0.0.1:0";
  options.caCertificate = dir.file("ca.crt");
  options.privateKey = dir.file("key");
  options.certificateChain = dir.file("crt");
  std::string error;
  EXPECT_FALSE(varnek::ControlServer::start(engine, options, &error));
  EXPECT_EQ(error, "Failed to read grpc server credential: Failed to read file '" + dir.file("ca.crt") + "'.");
}

TEST_F(ControlServiceTest, SetPortRestartsOnceAndAddsThePredefinedPoliciesOnce) {
  msg::VexaPortRequest request;
  request.set_port(1560);  // the current port
  // A request for the port already in use causes no restart and leaves 10 predefined priority
  // entries; repeating it keeps the count at 10.
  ASSERT_TRUE(call(&VexaC::Stub::setVexaPort, request, empty).ok());
  EXPECT_EQ(engine.restarts, 0);
  EXPECT_EQ(priorityEntries(), 10u);
  ASSERT_TRUE(call(&VexaC::Stub::setVexaPort, request, empty).ok());
  EXPECT_EQ(priorityEntries(), 10u);  // not twice

  request.set_port(0x10000 + 4500);  // low 16 bits
  ASSERT_TRUE(call(&VexaC::Stub::setVexaPort, request, empty).ok());
  // A different port restarts the engine once. engine.port is held in network order, hence ntohs.
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(ntohs(engine.port), 4500);
  EXPECT_TRUE(engine.portSetByController);
  EXPECT_EQ(priorityEntries(), 10u);  // rebuilt after the restart
  EXPECT_TRUE(common.contains("Restart: Set-Tunnel-Port from 1560 to 4500"));
  EXPECT_TRUE(common.contains("InternalRestartService: Restart"));

  request.set_port(0x10000);  // port 0 cannot carry the tunnel
  // Refused with INVALID_ARGUMENT, and the port stays 4500.
  EXPECT_EQ(call(&VexaC::Stub::setVexaPort, request, empty).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(ntohs(engine.port), 4500);

  // removeAllPolicies restarts the engine again and leaves no priority entries.
  ASSERT_TRUE(call(&VexaC::Stub::removeAllPolicies, empty, empty).ok());
  EXPECT_EQ(engine.restarts, 2);
  EXPECT_EQ(priorityEntries(), 0u);
}

TEST_F(ControlServiceTest, ApplyStoresSystemPoliciesAndRestartsOnlyWhenAStoreExisted) {
  // First apply with no store file: no restart, the store is created, and the one modern policy
  // yields 4 general entries.
  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, modernSet(0), empty).ok());
  EXPECT_EQ(engine.restarts, 0);
  EXPECT_TRUE(std::filesystem::exists(storePath));
  EXPECT_EQ(generalEntries(), 4u);
  EXPECT_EQ(priorityEntries(), 0u);

  // The store file is replaced: deleted, the engine restarts (predefined
  // policies come back), then the new set is stored and applied.
  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, modernSet(0), empty).ok());
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(generalEntries(), 4u);
  EXPECT_EQ(priorityEntries(), 10u);
  EXPECT_TRUE(common.contains("Restart: Apply Advanced-Modern Policies"));
  // The store read back holds exactly one record.
  EXPECT_EQ(SystemPolicyRepository(storePath).read().size(), 1u);

  // A restart reloads the stored policies; a transient policy is applied, not stored.
  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, modernSet(3, true), empty).ok());
  // 8 general entries: the 4 reloaded from the store plus the 4 of the transient policy, while the
  // store still holds one record.
  EXPECT_EQ(engine.restarts, 2);
  EXPECT_EQ(generalEntries(), 8u);
  EXPECT_EQ(SystemPolicyRepository(storePath).read().size(), 1u);

  // must_restart false deletes the store first; apply time 1 is ignored.
  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, modernSet(1), empty).ok());
  // Still a restart, and afterwards neither the store nor any general entry remains.
  EXPECT_EQ(engine.restarts, 3);
  EXPECT_FALSE(std::filesystem::exists(storePath));
  EXPECT_EQ(generalEntries(), 0u);
}

TEST_F(ControlServiceTest, CorruptedStoreIsRejectedAndTheEngineStillStarts) {
  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, modernSet(0), empty).ok());
  {
    // Overwrites the file's last byte with 0x7f. The enclosing block closes the stream, so the
    // change is on disk before the store is read.
    std::fstream file(storePath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(-1, std::ios::end);
    file.put('\x7f');
  }
  // Loading the damaged store yields no policies and logs an integrity error rather than failing
  // the load.
  EXPECT_TRUE(engine.loadStoredClientPolicies().empty());
  EXPECT_TRUE(common.contains("Integrity Error"));
  // removeAllPolicies still succeeds and restarts the engine with no general entries.
  ASSERT_TRUE(call(&VexaC::Stub::removeAllPolicies, empty, empty).ok());
  EXPECT_EQ(engine.restarts, 1);
  EXPECT_EQ(generalEntries(), 0u);
}

TEST_F(ControlServiceTest, ServerAccessPoliciesAndUserRemoval) {
  msg::PoliciesRequest request;
  auto* info = request.mutable_client_connection_info();
  info->set_client_ip(hostIp("10.1.2.3"));
  info->set_user_id(42);
  info->set_connected_server_ip(hostIp("198.51.100.20"));
  info->set_received_server_ip(hostIp("198.51.100.20"));
  auto* access = request.mutable_server_access_policies()->add_server_access_policies();
  access->set_server_ip(hostIp("192.0.2.0"));
  access->set_server_subnet_mask(hostIp("255.255.255.0"));
  access->set_protocol(6);
  // start_port 443 with end_port 0xFFFFFFFF, which lands in the entry as 65535.
  access->set_start_port(443);
  access->set_end_port(0xFFFFFFFF);
  // action_type packs the digest id into the high 16 bits and the cipher id into the low 16.
  access->set_action_type((algId("sha1") << 16) | algId("lumo2fast"));
  access->set_input_hash_key(std::string(80, 'h'));  // cut to 64 bytes
  access->set_input_encryption_key("0123456789abcdef0123456789abcdef");
  // A 5-byte output hash key leaves the rest of the inbound entry's key zero, as checked at index
  // 5 below.
  access->set_output_hash_key("short");
  access->set_output_encryption_key("0123456789abcdef0123456789abcdef");
  // First SPI 500 goes to the outbound entry, and the inbound entry gets 501.
  access->set_first_spi(500);
  access->set_gateway_access_ip(hostIp("203.0.113.7"));
  // A copy of the first policy, narrowed to a single host, with action 0 and gateway port 7000; it
  // is expected as a forward entry.
  auto* plain = request.mutable_server_access_policies()->add_server_access_policies();
  *plain = *access;
  plain->set_server_ip(hostIp("192.0.2.99"));
  plain->set_server_subnet_mask(0xFFFFFFFF);
  plain->set_action_type(0);
  plain->set_gateway_access_port(7000);

  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, request, empty).ok());
  CSPADTables& t = engine.tables;
  const uint32_t client = netIp("10.1.2.3");
  // Both policies key their entries by the client address, and each of the four tables holds two
  // entries, one per policy.
  ASSERT_EQ(t.srcOutboundTable().count(client), 1u);
  ASSERT_EQ(t.dstInboundTable().count(client), 1u);
  EXPECT_EQ(entries(t.srcOutboundTable()), 2u);
  EXPECT_EQ(entries(t.srcInboundTable()), 2u);
  EXPECT_EQ(entries(t.dstInboundTable()), 2u);
  EXPECT_EQ(entries(t.dstOutboundTable()), 2u);

  // input_hash_key lands in the outbound entry, its 80 'h' cut to 64 so index 63 is still 'h'.
  // output_hash_key lands in the inbound entry.
  const CSPADEntry& out = *t.srcOutboundTable()[client].front();
  EXPECT_EQ(out.action, ACTION_APPLY);
  EXPECT_EQ(out.uid, 42u);
  EXPECT_EQ(out.dstAddr, netIp("192.0.2.0"));
  EXPECT_EQ(out.dstPortFrom, htons(443));
  EXPECT_EQ(out.dstPortTo, htons(65535));
  EXPECT_EQ(out.sa.spi, 500u);
  EXPECT_EQ(out.sa.ipParam.destination, netIp("203.0.113.7"));
  EXPECT_EQ(out.sa.udpParam.destinationPort, engine.port);  // port 0: the tunnel port
  EXPECT_EQ(out.hashKey[63], 'h');
  EXPECT_EQ(out.vip, 0xFFFFFFFFu);
  const CSPADEntry& in = *t.dstInboundTable()[client].front();
  EXPECT_EQ(in.srcPortFrom, htons(443));
  // The inbound entry carries SPI 501, and findSPI resolves that SPI to it.
  EXPECT_EQ(in.sa.spi, 501u);
  EXPECT_EQ(t.findSPI(501), &in);
  EXPECT_EQ(in.hashKey[4], 't');
  EXPECT_EQ(in.hashKey[5], 0);
  // The second policy's entry comes last in the client's outbound list.
  const CSPADEntry& forwarded = *t.srcOutboundTable()[client].back();
  EXPECT_EQ(forwarded.action, ACTION_FORWARD);
  EXPECT_EQ(forwarded.sa.udpParam.destinationPort, htons(7000));

  // The gateway's restarted numbering: the inbound entries from it start again.
  t.dstInboundTable()[client].front()->sa.sequence = 9;
  msg::GatewayActivityRequest activity;
  activity.set_access_ip(hostIp("203.0.113.7"));
  activity.set_port(ntohs(engine.port));
  activity.set_is_active(false);
  ASSERT_TRUE(call(&VexaC::Stub::changeGatewayActivityStatus, activity, empty).ok());
  EXPECT_TRUE(common.contains(fmt::format("Change status of gateway with address:203.0.113.7:{} to disabled",
                                          ntohs(engine.port))));
  EXPECT_EQ(t.dstInboundTable()[client].front()->sa.sequence, 0u);

  // Removing user 42 empties both client tables, drops the SPI lookup and counts one removal on
  // the engine.
  msg::RemoveUserPoliciesRequest remove;
  remove.set_user_id(42);
  ASSERT_TRUE(call(&VexaC::Stub::removeUserPolicies, remove, empty).ok());
  EXPECT_TRUE(t.srcOutboundTable().empty());
  EXPECT_TRUE(t.dstInboundTable().empty());
  EXPECT_EQ(t.findSPI(501), nullptr);
  EXPECT_EQ(engine.navRemovals, 1);
}

TEST_F(ControlServiceTest, TranslatedAddressOfTheServerIsReplaced) {
  CClientPolicy::ClientConnectionInfo info;
  info.connectedServerIp = hostIp("198.51.100.20");
  info.receivedServerIp = hostIp("10.9.9.9");
  CSPADEntry entry;
  entry.dstAddr = netIp("10.9.9.9");
  entry.dstMask = 0xFFFFFFFF;
  entry.srcAddr = netIp("10.9.9.9");
  entry.srcMask = netIp("255.255.255.0");  // a network keeps its address
  entry.tunnelRemote = netIp("10.9.9.9");
  entry.sa.ipParam.destination = netIp("10.9.9.9");
  CClientPolicy::makePATPolicies(info, entry);
  EXPECT_EQ(entry.dstAddr, netIp("198.51.100.20"));
  EXPECT_EQ(entry.srcAddr, netIp("10.9.9.9"));
  EXPECT_EQ(entry.tunnelRemote, netIp("198.51.100.20"));
  EXPECT_EQ(entry.sa.ipParam.destination, netIp("198.51.100.20"));
}

TEST_F(ControlServiceTest, AdvancedPoliciesAndGatewayPorts) {
  msg::PoliciesRequest request;
  auto* advanced = request.mutable_advanced_policies()->add_advanced_policies();
  // Direction 2 yields one outbound entry and a mirrored inbound one whose source port range is
  // the outbound destination range.
  advanced->set_direction(2);
  advanced->set_source_address_state(2);
  advanced->set_source_ip(hostIp("10.1.2.0"));
  advanced->set_source_subnet_mask(hostIp("255.255.255.0"));
  advanced->set_destination_address_state(1);
  advanced->set_protocol(6);
  advanced->set_destination_port_start(443);
  advanced->set_destination_port_end(443);
  advanced->set_action(0);
  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, request, empty).ok());
  ASSERT_EQ(engine.tables.generalOutbound().size(), 1u);
  ASSERT_EQ(engine.tables.generalInbound().size(), 1u);  // the mirror of side 2
  EXPECT_EQ(engine.tables.generalInbound().front()->srcPortFrom, htons(443));

  // 0x10000 + 2222 is cut to its low 16 bits. The two ports give 8 priority entries, one of them
  // an apply entry toward port 2222.
  msg::GatewaysPredefinedPoliciesRequest ports;
  ports.add_port(1111);
  ports.add_port(0x10000 + 2222);
  ASSERT_TRUE(call(&VexaC::Stub::addGatewaysPredefinedPolicies, ports, empty).ok());
  EXPECT_EQ(priorityEntries(), 8u);
  bool sawPort = false;
  for (const auto& entry : engine.tables.priorityOutbound()) {
    sawPort = sawPort || (entry->action == ACTION_APPLY && entry->sa.udpParam.destinationPort == htons(2222));
  }
  EXPECT_TRUE(sawPort);

  // ports already holds two, so adding kMaxGatewayPorts more exceeds the limit; the whole request
  // is refused and the 8 entries stay.
  for (int i = 0; i < varnek::VexaCGrpcService::kMaxGatewayPorts; ++i) ports.add_port(1000);
  EXPECT_EQ(call(&VexaC::Stub::addGatewaysPredefinedPolicies, ports, empty).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(priorityEntries(), 8u);
}

TEST_F(ControlServiceTest, OversizedSetsAreRefusedWholeAndPolicyErrorsAnswerInternal) {
  ASSERT_TRUE(call(&VexaC::Stub::applyPolicies, modernSet(0), empty).ok());
  msg::PoliciesRequest huge = modernSet(0);
  // The loop runs kMaxPoliciesPerKind + 1 times, one past the limit. The whole set is refused
  // before the stored set or the tables change.
  for (int i = 0; i <= varnek::VexaCGrpcService::kMaxPoliciesPerKind; ++i)
    huge.mutable_advanced_policies()->add_advanced_policies()->set_direction(1);
  const grpc::Status refused = call(&VexaC::Stub::applyPolicies, huge, empty);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_TRUE(std::filesystem::exists(storePath));  // nothing was removed
  EXPECT_EQ(generalEntries(), 4u);

  // A port text that does not parse refuses the set with a message naming the policy id and the
  // text. The store, the 4 entries and the restart count stay unchanged.
  msg::PoliciesRequest badText = modernSet(0);
  badText.mutable_modern_policies()->mutable_modern_policies(0)->set_destination_port("80-http");
  const grpc::Status badStatus = call(&VexaC::Stub::applyPolicies, badText, empty);
  EXPECT_EQ(badStatus.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(badStatus.error_message(), "Refused policy set: modern policy 7: bad destination port '80-http'.");
  EXPECT_TRUE(std::filesystem::exists(storePath));
  EXPECT_EQ(generalEntries(), 4u);
  EXPECT_EQ(engine.restarts, 0);

  // While the fake engine refuses the policy lock, apply answers INTERNAL with that message. The
  // flag is cleared right after, so later calls lock normally.
  engine.failLocking = true;
  const grpc::Status failed = call(&VexaC::Stub::applyPolicies, modernSet(3, false), empty);
  engine.failLocking = false;
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(failed.error_message(), "policy lock refused");
}
