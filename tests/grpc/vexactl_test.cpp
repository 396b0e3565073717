// The vexactl command line against an in-process control service.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "grpc/control_server.h"
#include "grpc_test_support.h"

namespace {

// status stays -1 when the command could not be started or did not exit normally.
struct Result {
  int status;
  std::string output;
};

// 2>&1 merges stderr into the captured output, so error messages can be matched. pclose returns a
// wait status, from which only a normal exit code is taken.
Result run(const std::string& arguments) {
  const std::string command = fmt::format("{} {} 2>&1", VEXACTL_PATH, arguments);
  Result result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) result.output += buffer;
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class VexactlTest : public ::testing::Test {
 protected:
  // The certificates are made by a script. If it fails, GTEST_SKIP skips the test body instead of
  // failing it. Port 0 lets the system choose a free port, which server->port() then reports.
  void SetUp() override {
    const std::string make = fmt::format("sh {}/scripts/make_certs.sh {} >/dev/null 2>&1", VEXA_SOURCE_DIR, dir.path());
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl command line tool not available";
    varnek::ControlServerOptions options;
    options.address = "127.0.0.1:0";
    options.caCertificate = dir.file("ca.crt");
    options.privateKey = dir.file("server.key");
    options.certificateChain = dir.file("server.crt");
    options.policyStore = dir.file("store.ini");
    server = varnek::ControlServer::start(engine, options);
    ASSERT_TRUE(server);
    tls = fmt::format("--server 127.0.0.1:{} --ca {} --cert {} --key {}", server->port(), dir.file("ca.crt"),
                      dir.file("client.crt"), dir.file("client.key"));
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir.file(name)) << text; }

  // Declaration order matters: dir must exist before engine uses dir.file. Members are destroyed
  // in reverse, so the server stops before the engine and the directory go away.
  TempDir dir;
  FakeEngine engine{dir.file("store.ini")};
  std::unique_ptr<varnek::ControlServer> server;
  std::string tls;
};

}  // namespace

TEST_F(VexactlTest, CommandsReachTheService) {
  Result r = run(tls + " driver-type");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "3\n");

  // Two gateway ports give four priority outbound entries.
  EXPECT_EQ(run(tls + " add-gateway-ports 1111 2222").status, 0);
  EXPECT_EQ(engine.tables.priorityOutbound().size(), 4u);

  write("set.txt", fmt::format(R"(client_connection_info {{ client_ip: {} user_id: 9 }}
server_access_policies {{ server_access_policies {{ server_ip: {} server_subnet_mask: 4294967295 protocol: 6 }} }}
modern_policies {{ modern_policies {{ is_enable: true policy_type: 3 direction_type: 4 protocol_type: 6
  source_tunnel_type: 4 destination_tunnel_type: 4 apply_time: 3 }} }}
)",
                               hostIp("10.1.2.3"), hostIp("192.0.2.5")));
  // The text set adds one source outbound entry and four general outbound entries; the JSON set
  // below adds one more general entry, for five.
  r = run(tls + " apply " + dir.file("set.txt"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(entries(engine.tables.srcOutboundTable()), 1u);
  EXPECT_EQ(engine.tables.generalOutbound().size(), 4u);

  write("set.json", R"({"advancedPolicies": {"advancedPolicies": [{"direction": 1, "protocol": 17}]},
                        "mustRestart": false})");
  r = run(tls + " apply " + dir.file("set.json"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(engine.tables.generalOutbound().size(), 5u);

  r = run(tls + " gateway-status 203.0.113.7 1560 disabled");
  EXPECT_EQ(r.status, 0) << r.output;
  r = run(tls + " remove-user 9");
  EXPECT_EQ(r.status, 0) << r.output;
  // Removing user 9 empties the source outbound table that the text set filled for that user.
  EXPECT_TRUE(engine.tables.srcOutboundTable().empty());
}

TEST_F(VexactlTest, ErrorsHaveTheirExitStatus) {
  struct Case {
    std::string arguments;
    int status;
    std::string says;
  };
  // Exit statuses seen here: 0 for help, 2 for usage errors, 3 for files or credentials that
  // cannot be read locally, and 1 for a failed call. Ports 0 and 70000 are outside the port range.
  // The last case uses the server's certificate and key as the client's, and the call ends
  // UNAVAILABLE.
  const Case cases[] = {
      {"--help", 0, "add-gateway-ports"},
      {tls + " set-port 0", 2, "set-port needs one port number"},
      {tls + " set-port 70000", 2, "set-port needs one port number"},
      {tls + " gateway-status 203.0.113 1 active", 2, "gateway-status needs"},
      {tls + " frobnicate", 2, "unknown command 'frobnicate'"},
      {"driver-type", 2, "--ca, --cert and --key are required"},
      {tls + " apply " + dir.file("missing.json"), 3, "cannot open"},
      {tls + " apply " + dir.file("bad.txt"), 3, "is not a valid text policy set"},
      {fmt::format("--server 127.0.0.1:{} --ca {} --cert {} --key {} driver-type", server->port(), dir.file("ca.crt"),
                   dir.file("nothing.crt"), dir.file("client.key")),
       3, "cannot read"},
      {fmt::format("--server 127.0.0.1:{} --ca {} --cert {} --key {} --timeout 5 driver-type", server->port(),
                   dir.file("ca.crt"), dir.file("server.crt"), dir.file("server.key")),
       1, "driver-type failed: UNAVAILABLE"},
  };
  // bad.txt must exist before the loop runs; missing.json is never created.
  write("bad.txt", "modern_policies { no_such_field: 1 }");
  for (const Case& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << "\n" << r.output;
  }
  // The help text documents every command, each on a line of its own.
  const Result help = run("--help");
  for (const char* command :
       {"driver-type", "set-port", "remove-user", "remove-all", "gateway-status", "add-gateway-ports", "apply"})
    EXPECT_NE(help.output.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}
