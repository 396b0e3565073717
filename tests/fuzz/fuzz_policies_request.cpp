// A controller's policy set: the fuzzer's bytes decoded as a PoliciesRequest
// and handed to the control service's applyPolicies, which validates it,
// translates the modern policies, keeps them in the store and files every
// kind into the policy tables of a test engine.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <google/protobuf/empty.pb.h>

#include "fuzz_policy_context.h"
#include "fuzz_support.h"
#include "grpc/client_policy.h"
#include "grpc/engine_control.h"
#include "grpc/vexa_c_service.h"
#include "vexa/policy/spad_tables.h"

namespace {

// Real tables; a restart runs the engine pass's policy reload at once.
class Engine : public fuzz::PolicyContext, public varnek::IVexaEngineControl {
 public:
  explicit Engine(std::string storePath) : storePath_(std::move(storePath)) {}
  ~Engine() override { tables.clearAll(); }

  std::vector<GSPADItem> loadStoredClientPolicies() override {
    return ::loadStoredClientPolicies(storePath_, localAddresses());
  }

  CSPADTables& policyTables() override { return tables; }
  ISpadEngineContext& policyContext() override { return *this; }
  std::string driverName() const override { return "NFQUEUE"; }
  uint16_t tunnelPort() const override { return fuzz::PolicyContext::tunnelPort(); }
  void setControllerTunnelPort(uint16_t) override {}
  void raiseRestartRequest() override {
    tables.clearAll();
    tables.ReadUserSpads();
    predefinedAdded = false;
  }
  bool restartPending() const override { return false; }
  bool mainThreadEnded() const override { return false; }
  bool engineInitialized() const override { return true; }
  bool markPredefinedClientPoliciesAdded() override { return predefinedAdded.exchange(true); }

  // Back to an engine without policies or a store between inputs.
  void reset() {
    tables.clearAll();
    predefinedAdded = false;
    std::remove(storePath_.c_str());
  }

  CSPADTables tables{*this};
  std::atomic<bool> predefinedAdded{false};

 private:
  std::string storePath_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitCrypto();
  static const std::string store = fuzz::ScratchDir() + "/modern_policy.ini";
  static Engine engine(store);
  static varnek::VexaCGrpcService service(engine, store);

  varnek::vexa_c_messages::PoliciesRequest request;
  if (!request.ParseFromArray(data, static_cast<int>(size))) return 0;
  google::protobuf::Empty empty;
  service.applyPolicies(nullptr, &request, &empty);
  engine.reset();
  return 0;
}
