// The control service inside a running engine: the main thread starts it, its
// restarts run real engine passes, stored policies come back with a pass, and
// a stop shuts it down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "grpc/control_server.h"
#include "grpc/secure_credentials.h"
#include "grpc/vexa_c.grpc.pb.h"
#include "grpc_test_support.h"
#include "vexa/engine/VEXA_Thread.h"

namespace msg = varnek::vexa_c_messages;

namespace {

// A port that was free a moment ago on 127.0.0.1.
int freePort() {
  // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads
  // back. If bind or getsockname fails, the function returns 0. The port is released again at
  // close, so another process could take it before the server binds.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  // The port must be released here so the engine's control service can bind it.
  close(fd);
  return port;
}

template <typename Condition>
bool waitUntil(Condition condition) {
  // Polls at most 1000 times, 10 ms apart, which is roughly ten seconds. The last check after the
  // loop means a condition that turns true during the final sleep still counts.
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// Linear scan that returns true if the security association of any entry in the list carries this
// SPI.
bool hasSpi(const SpadList& list, uint32_t spi) {
  for (const auto& entry : list)
    if (entry->sa.spi == spi) return true;
  return false;
}

}  // namespace

TEST(EngineControlService, RunsInsideTheEngineAndItsRestartsRebuildTheTables) {
  TempDir dir;
  // The script writes the CA, server and client certificates into the temporary directory, with
  // its output discarded. A non-zero exit skips the test instead of failing it.
  const std::string make = fmt::format("sh {}/scripts/make_certs.sh {} >/dev/null 2>&1", VEXA_SOURCE_DIR, dir.path());
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl command line tool not available";
  const int port = freePort();
  // freePort reports failure as 0.
  ASSERT_NE(port, 0);
  // This is a shared, mutable reference. The engine's main thread reads it when it starts the
  // control service, so every field is set before the thread is created. It is put back to
  // production values at the end.
  varnek::ControlServerOptions& options = varnek::controlServerOptions();
  options.address = fmt::format("127.0.0.1:{}", port);
  options.caCertificate = dir.file("ca.crt");
  options.privateKey = dir.file("server.key");
  options.certificateChain = dir.file("server.crt");
  options.policyStore = dir.file("modern_policy.ini");

  // Registered before the engine starts, so the "listening" line and the restart lines are caught.
  CapturedLog common("common");
  EngineFiles files;
  files.settingsFile = dir.file("client.ini");
  files.hspadFile = dir.file("HSPAD.txt");
  files.gspadFile = dir.file("GSPAD.txt");
  files.specialLogDirectory = dir.path() + "/";
  // Port 4500 from the settings file is the "from" value that the later restart log line names.
  std::ofstream(files.settingsFile) << "[TOLV]\nCPUCore = 1\nVexaPort = 4500\n";
  auto engine = std::make_unique<CVEXA_Main>(files);
  engine->services.initLogFilter = [] {};
  engine->services.initTrafficLoggers = [](unsigned, bool) {};
  std::thread main([&] { CVEXA_Main_Thread(engine.get()); });
  // First the service must be listening, then the engine must report itself running. Only then are
  // RPCs sent.
  ASSERT_TRUE(waitUntil([&] { return common.contains("Control service listening on"); }));
  ASSERT_TRUE(waitUntil([&] { return engine->running.load(); }));

  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = SecureGrpcCredentials::readFile(dir.file("ca.crt"));
  tls.pem_cert_chain = SecureGrpcCredentials::readFile(dir.file("client.crt"));
  tls.pem_private_key = SecureGrpcCredentials::readFile(dir.file("client.key"));
  auto stub = msg::VexaC::NewStub(grpc::CreateChannel(options.address, grpc::SslCredentials(tls)));
  // Each RPC gets a fresh ClientContext, because a context is not reused across calls. The
  // member-function pointer selects the stub method. The 60-second deadline leaves room for a full
  // restart pass.
  auto call = [&](auto method, const auto& request, auto& response) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    return ((*stub).*method)(&context, request, &response);
  };
  google::protobuf::Empty empty;

  // A new port: the engine restarts, keeps the controller's port over the
  // settings file, and gets the predefined client policies again.
  msg::VexaPortRequest portRequest;
  portRequest.set_port(4600);
  // The checks right after this call expect the restart pass to be finished when the RPC returns.
  ASSERT_TRUE(call(&msg::VexaC::Stub::setVexaPort, portRequest, empty).ok());
  EXPECT_TRUE(common.contains("Restart: Set-Tunnel-Port from 4500 to 4600"));
  EXPECT_FALSE(engine->restartRequested);
  // vexaPort is kept in network order, hence the comparison with htons(4600).
  EXPECT_EQ(engine->setting.vexaPort, htons(4600));
  EXPECT_EQ(engine->tables.priorityOutbound().size(), 5u);
  EXPECT_TRUE(engine->predefinedClientPoliciesAdded);

  // Stored modern policies survive a restart.
  msg::PoliciesRequest request;
  *request.mutable_modern_policies()->add_modern_policies() = modernPolicy();
  // Applying a modern policy writes the policy store file that later passes reload.
  ASSERT_TRUE(call(&msg::VexaC::Stub::applyPolicies, request, empty).ok());
  EXPECT_TRUE(std::filesystem::exists(options.policyStore));
  // removeAllPolicies empties the priority list and clears the predefined flag. The stored policy
  // with tunnel id 100 still comes back in the general list, under SPI 100 or 101, and the
  // controller's port is kept.
  ASSERT_TRUE(call(&msg::VexaC::Stub::removeAllPolicies, empty, empty).ok());
  EXPECT_FALSE(engine->predefinedClientPoliciesAdded);
  EXPECT_TRUE(engine->tables.priorityOutbound().empty());
  EXPECT_TRUE(hasSpi(engine->tables.generalOutbound(), 100) || hasSpi(engine->tables.generalOutbound(), 101));
  EXPECT_EQ(engine->setting.vexaPort, htons(4600));

  msg::DriverTypeResponse type;
  ASSERT_TRUE(call(&msg::VexaC::Stub::getDriverType, empty, type).ok());
  EXPECT_EQ(type.type(), 255u);  // no capture driver in this test

  // After the engine stops and its thread is joined, a call with a short deadline must fail, which
  // shows the server went down with the engine.
  engine->Stop_Thread();
  main.join();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  EXPECT_FALSE(stub->getDriverType(&context, empty, &type).ok());
  // The global pointer is cleared before the engine object is freed.
  VEXA_Main_for_safe_quit = nullptr;
  engine.reset();
  // Restoring production options keeps later tests in the binary from inheriting this test's
  // address and files.
  options = varnek::ControlServerOptions::production();
}
