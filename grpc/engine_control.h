#pragma once
// What the control service needs from the engine. The daemon's engine
// implements it; tests use a fake.
#include <cstdint>
#include <string>

class CSPADTables;
class ISpadEngineContext;

namespace varnek {

class IVexaEngineControl {
 public:
  virtual ~IVexaEngineControl() = default;

  virtual CSPADTables& policyTables() = 0;
  // Local addresses, tunnel port, policy lock.
  virtual ISpadEngineContext& policyContext() = 0;
  // Name of the capture driver, empty when there is none.
  virtual std::string driverName() const = 0;
  // The configured tunnel port, network order.
  virtual uint16_t tunnelPort() const = 0;
  // Takes a tunnel port (network order) from the controller: a settings
  // reload keeps it, and the engine's protocol/port pair is recomputed.
  virtual void setControllerTunnelPort(uint16_t port) = 0;

  // Restart handshake with the engine's main thread.
  virtual void raiseRestartRequest() = 0;
  virtual bool restartPending() const = 0;
  virtual bool mainThreadEnded() const = 0;
  virtual bool engineInitialized() const = 0;

  // Sets the predefined-client-policies-added flag; returns its old value.
  virtual bool markPredefinedClientPoliciesAdded() = 0;
};

}  // namespace varnek
