// vexactl: drives the gateway daemon's control service over gRPC with mutual TLS.
#include <arpa/inet.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "grpc/vexa_c.grpc.pb.h"
#include "grpc/vexa_ops.grpc.pb.h"
#include "grpc/vexactl/ops_tables.h"
#include "grpc/vexactl/policy_set_file.h"

namespace {

namespace msg = varnek::vexa_c_messages;
namespace ops = varnek::vexa_ops;

// Exit statuses returned by main and by every command path, matching the numbers in the help text:
// 1 for a failed RPC, 2 for argument errors, 3 for unreadable certificate or policy files.
enum ExitCode { EXIT_OK = 0, EXIT_CALL_FAILED = 1, EXIT_USAGE = 2, EXIT_FILES = 3 };

// Printed verbatim by --help or -h, which exit with 0 before anything else is checked, so help
// works without the TLS files.
constexpr const char* kHelp = R"(Usage: vexactl [options] <command> [arguments]

Drives the vexad control service (mutual TLS; the client certificate must be
signed by the CA the daemon trusts).

Options:
  --server HOST:PORT  control service address (default 127.0.0.1:1999)
  --ca FILE           CA certificate (PEM) that signed the daemon's certificate
  --cert FILE         this client's certificate chain (PEM)
  --key FILE          this client's private key (PEM)
  --timeout SECONDS   give up on a call after this long (default 60)
  --json              status, policies and clients print JSON
  --help              this text

Commands:
  driver-type                     print the capture driver type
                                  (0 WinFilter, 1 WinDrv, 3 NFQUEUE, 255 other)
  set-port PORT                   set the tunnel port (1-65535); the daemon
                                  restarts its engine when the port changes
  remove-user USER_ID             remove one user's policies
  remove-all                      remove all controller policies (engine restart)
  gateway-status IP PORT active|disabled
                                  report a gateway's activity; resets the
                                  sequence numbers of its inbound policies
  add-gateway-ports PORT...       add the predefined gateway policies towards
                                  each port
  apply FILE [--must-restart]     push a policy set read from FILE: YAML when
                                  its name ends in .yaml or .yml (dotted
                                  addresses, prefixes, port ranges, names;
                                  see examples/policies/), otherwise a
                                  PoliciesRequest in protobuf JSON when it
                                  starts with '{', protobuf text format
                                  else (addresses as host-order numbers,
                                  192.0.2.1 is 3221225985)
  status [--json]                 version, uptime, engine state, queues and
                                  the kernel's drops, event counters, traffic
  policies [--json]               every policy in match order, with the
                                  traffic of each tunnel
  clients [--json]                the clients behind NAT with their virtual
                                  addresses and when they were last seen

Exit status: 0 success, 1 the call failed (status printed), 2 usage error,
3 a certificate or policy file cannot be read.
)";

// Filled by main's argument loop and read by run and showView; args holds the command name first,
// then its arguments.
struct Options {
  std::string server = "127.0.0.1:1999";
  std::string ca, cert, key;
  // Seconds per call, 1 to 86400 once main has parsed --timeout; Client adds it to the current
  // time for each call's deadline.
  int timeout = 60;
  bool json = false;  // the views print JSON
  std::vector<std::string> args;
};

// Returns EXIT_USAGE so that callers can write `return usage(...)` directly.
int usage(const std::string& problem) {
  std::cerr << "vexactl: " << problem << "\n" << "Try 'vexactl --help'.\n";
  return EXIT_USAGE;
}

// Reads the whole file in binary mode. It returns false when the file cannot be opened or a stream
// error sets badbit; an empty file succeeds with empty content.
bool readFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream out;
  out << in.rdbuf();
  content = out.str();
  return !in.bad();
}

// Accepts only a whole decimal number up to max. from_chars must consume all of text, so "", "+5",
// "-5", " 5" and "5x" fail, as does any value above max. Example: parseUnsigned("65536", 65535, p)
// returns false and leaves p untouched. The cast to 32 bits loses nothing because every caller
// passes a max of at most UINT32_MAX.
bool parseUnsigned(const std::string& text, uint64_t max, uint32_t& value) {
  uint64_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size() || v > max) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Names the status codes the tool reports; any other code prints as "ERROR".
const char* codeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
    default: return "ERROR";
  }
}

// Holds one channel to options.server, shared by two stubs: stub_ for the controller service used
// by the commands, and opsStub_ for the operator views. Every call goes through invoke, so all
// calls share the same deadline and error reporting.
class Client {
 public:
  // Members are initialized in declaration order, timeout_, channel_, stub_, opsStub_, which is
  // what lets both stubs be built from channel_; declaring channel_ after them would hand them an
  // empty pointer.
  Client(const Options& options, std::shared_ptr<grpc::ChannelCredentials> credentials)
      : timeout_(options.timeout),
        channel_(grpc::CreateChannel(options.server, credentials)),
        stub_(msg::VexaC::NewStub(channel_)),
        opsStub_(ops::VexaOps::NewStub(channel_)) {}

  // method is a pointer to a blocking stub member function, such as
  // &msg::VexaC::Stub::setVexaPort; name only labels the error message.
  template <typename Method, typename Request, typename Response>
  int call(const char* name, Method method, const Request& request, Response& response) {
    return invoke(name, *stub_, method, request, response);
  }
  template <typename Method, typename Request, typename Response>
  int callOps(const char* name, Method method, const Request& request, Response& response) {
    return invoke(name, *opsStub_, method, request, response);
  }

 private:
  // Makes one blocking call with a fresh ClientContext, because a context serves a single call.
  // The deadline is now plus timeout_ seconds, so a daemon that never answers ends as
  // DEADLINE_EXCEEDED after 60 seconds by default. On failure it prints "vexactl: NAME failed:
  // CODE: message" to stderr.
  template <typename Stub, typename Method, typename Request, typename Response>
  int invoke(const char* name, Stub& stub, Method method, const Request& request, Response& response) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(timeout_));
    const grpc::Status status = (stub.*method)(&context, request, &response);
    if (status.ok()) return EXIT_OK;
    std::cerr << "vexactl: " << name << " failed: " << codeName(status.error_code()) << ": "
              << status.error_message() << "\n";
    return EXIT_CALL_FAILED;
  }

  int timeout_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<msg::VexaC::Stub> stub_;
  std::unique_ptr<ops::VexaOps::Stub> opsStub_;
};

// The operator's views: a table by default, JSON with --json.
template <typename Response, typename Method, typename Render>
int showView(const Options& o, Client& client, const char* name, Method method, Render render) {
  // A --json given after the command works like the global option. Any other extra word is a usage
  // error, so "status --json --json" is accepted and "status x" is not.
  bool json = o.json;
  for (size_t i = 1; i < o.args.size(); ++i) {
    if (o.args[i] != "--json") return usage(std::string(name) + " takes only --json");
    json = true;
  }
  google::protobuf::Empty empty;
  Response response;
  const int rc = client.callOps(name, method, empty, response);
  if (rc != EXIT_OK) return rc;
  // The renderer also receives the current time in seconds since the epoch; the status lambda
  // ignores it.
  std::cout << (json ? toJson(response) + "\n" : render(response, static_cast<int64_t>(std::time(nullptr))));
  return EXIT_OK;
}

// Dispatches on args[0], which main guarantees exists; n counts the words after it. Each branch
// checks its arguments before making any call, so a usage error never reaches the daemon. empty
// serves as request or response for calls that carry no data.
int run(const Options& o, Client& client) {
  const std::string& command = o.args[0];
  const size_t n = o.args.size() - 1;
  google::protobuf::Empty empty;

  if (command == "driver-type") {
    if (n != 0) return usage("driver-type takes no arguments");
    msg::DriverTypeResponse response;
    const int rc = client.call("driver-type", &msg::VexaC::Stub::getDriverType, empty, response);
    if (rc == EXIT_OK) std::cout << response.type() << "\n";
    return rc;
  }
  if (command == "set-port") {
    msg::VexaPortRequest request;
    uint32_t port = 0;
    // parseUnsigned lets 0 through, so it is refused here to give the 1 to 65535 range the help
    // text promises.
    if (n != 1 || !parseUnsigned(o.args[1], 65535, port) || port == 0)
      return usage("set-port needs one port number from 1 to 65535");
    request.set_port(port);
    return client.call("set-port", &msg::VexaC::Stub::setVexaPort, request, empty);
  }
  if (command == "remove-user") {
    msg::RemoveUserPoliciesRequest request;
    uint32_t user = 0;
    // Any 32-bit value is accepted as a user id, 0 included.
    if (n != 1 || !parseUnsigned(o.args[1], UINT32_MAX, user)) return usage("remove-user needs one user id");
    request.set_user_id(user);
    return client.call("remove-user", &msg::VexaC::Stub::removeUserPolicies, request, empty);
  }
  if (command == "remove-all") {
    if (n != 0) return usage("remove-all takes no arguments");
    return client.call("remove-all", &msg::VexaC::Stub::removeAllPolicies, empty, empty);
  }
  if (command == "gateway-status") {
    in_addr address{};
    uint32_t port = 0;
    // inet_pton accepts only a dotted IPv4 address, and the state word must be exactly "active" or
    // "disabled"; port 0 passes here, unlike in set-port.
    if (n != 3 || inet_pton(AF_INET, o.args[1].c_str(), &address) != 1 || !parseUnsigned(o.args[2], 65535, port) ||
        (o.args[3] != "active" && o.args[3] != "disabled"))
      return usage("gateway-status needs IP PORT active|disabled");
    msg::GatewayActivityRequest request;
    request.set_access_ip(ntohl(address.s_addr));
    request.set_port(port);
    request.set_is_active(o.args[3] == "active");
    return client.call("gateway-status", &msg::VexaC::Stub::changeGatewayActivityStatus, request, empty);
  }
  if (command == "add-gateway-ports") {
    msg::GatewaysPredefinedPoliciesRequest request;
    if (n == 0) return usage("add-gateway-ports needs at least one port");
    // Ports are added in the order given; duplicates and port 0 are passed on as they are.
    for (size_t i = 1; i <= n; ++i) {
      uint32_t port = 0;
      if (!parseUnsigned(o.args[i], 65535, port)) return usage("not a port number: " + o.args[i]);
      request.add_port(port);
    }
    return client.call("add-gateway-ports", &msg::VexaC::Stub::addGatewaysPredefinedPolicies, request, empty);
  }
  if (command == "apply") {
    bool mustRestart = false;
    std::string file;
    // --must-restart may come before or after the file name; a second file name is refused.
    for (size_t i = 1; i <= n; ++i) {
      if (o.args[i] == "--must-restart") {
        mustRestart = true;
      } else if (file.empty()) {
        file = o.args[i];
      } else {
        return usage("apply takes one file");
      }
    }
    if (file.empty()) return usage("apply needs a policy set file");
    msg::PoliciesRequest request;
    std::string error;
    // On failure the reason is printed and EXIT_FILES returned, without making any call.
    if (!readPolicySetFile(file, request, error)) {
      std::cerr << "vexactl: " << error << "\n";
      return EXIT_FILES;
    }
    // The flag can only set must_restart; without it the value read from the file stands, so a
    // file that asks for a restart still gets one.
    if (mustRestart) request.set_must_restart(true);
    return client.call("apply", &msg::VexaC::Stub::applyPolicies, request, empty);
  }
  // renderStatus takes no time argument, so a lambda adapts it to the two-argument form that
  // showView calls.
  if (command == "status")
    return showView<ops::StatusResponse>(o, client, "status", &ops::VexaOps::Stub::GetStatus,
                                         [](const ops::StatusResponse& r, int64_t) { return renderStatus(r); });
  if (command == "policies")
    return showView<ops::PolicyList>(o, client, "policies", &ops::VexaOps::Stub::ListPolicies, renderPolicies);
  if (command == "clients")
    return showView<ops::ClientList>(o, client, "clients", &ops::VexaOps::Stub::ListClients, renderClients);
  return usage("unknown command '" + command + "'");
}

}  // namespace

// Options count only before the command. Once args holds a command, every later word goes to args,
// even one starting with "--"; only --help or -h is still recognised anywhere on the line.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argv word as the option's value and advances i. It returns false when the
    // option is the last word; any word is taken, so "--ca --cert" sets the CA path to "--cert".
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return EXIT_OK;
    } else if (!o.args.empty()) {
      o.args.push_back(arg);  // command arguments, "--must-restart" included
    } else if (arg == "--server") {
      if (!value(o.server)) return usage("--server needs HOST:PORT");
    } else if (arg == "--ca") {
      if (!value(o.ca)) return usage("--ca needs a file");
    } else if (arg == "--cert") {
      if (!value(o.cert)) return usage("--cert needs a file");
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--key") {
      if (!value(o.key)) return usage("--key needs a file");
    } else if (arg == "--timeout") {
      std::string text;
      uint32_t seconds = 0;
      // Zero and values above 86400 are refused, which keeps the int cast and the deadline
      // arithmetic in range.
      if (!value(text) || !parseUnsigned(text, 86400, seconds) || seconds == 0)
        return usage("--timeout needs a number of seconds");
      o.timeout = static_cast<int>(seconds);
    } else if (arg.rfind("--", 0) == 0) {
      return usage("unknown option '" + arg + "'");
    } else {
      o.args.push_back(arg);
    }
  }
  if (o.args.empty()) return usage("no command given");
  // The TLS files are checked only after the whole line is parsed, so argument errors are reported
  // first.
  if (o.ca.empty() || o.cert.empty() || o.key.empty()) return usage("--ca, --cert and --key are required");

  // Binds each path to the SslCredentialsOptions field it fills, reading the CA roots, the client
  // chain and the private key in that order and stopping at the first file that cannot be read.
  grpc::SslCredentialsOptions tls;
  for (const auto& [path, into] : {std::pair<const std::string&, std::string&>{o.ca, tls.pem_root_certs},
                                   {o.cert, tls.pem_cert_chain},
                                   {o.key, tls.pem_private_key}}) {
    if (!readFile(path, into)) {
      std::cerr << "vexactl: cannot read '" << path << "'\n";
      return EXIT_FILES;
    }
  }
  // Building the channel does not wait for a connection, so an unreachable server shows up as the
  // failed status of the command's call.
  Client client(o, grpc::SslCredentials(tls));
  return run(o, client);
}
