#pragma once
// What the policy tables need from the engine that owns them. The engine
// implements it; tests use a fake.
#include <cstdint>
#include <vector>

#include "vexa/policy/gspad_item.h"

class ISpadEngineContext {
 public:
  virtual ~ISpadEngineContext() = default;

  // Number of packet workers; every association gets one handle per worker.
  virtual unsigned workerCount() const = 0;
  // The gateway's own IPv4 addresses, network order, first address first.
  virtual const std::vector<uint32_t>& localAddresses() const = 0;
  // The gateway's first local address (network order), 0 when there is
  // none; "me" as a tunnel endpoint stands for it.
  virtual uint32_t firstLocalAddress() const {
    const std::vector<uint32_t>& local = localAddresses();
    return local.empty() ? 0 : local.front();
  }
  // The configured tunnel port, network order (without the dynamic offset).
  virtual uint16_t tunnelPort() const = 0;
  // Add-policy log type of the settings: 1 Off, 2 Minimum, 3 Full.
  virtual uint8_t addPolicyLogType() const = 0;
  // Counts each policy addition and each user deletion ("State").
  virtual void incrementPolicyChangeCount() = 0;
  // Asks the route table for a route to a tunnel peer (network order).
  virtual bool RouteRequestEx(uint32_t peer) = 0;

  // User deletion: the user's address-virtualisation binding, its virtual
  // IP and its traffic records (addresses in network order).
  virtual void removeNavEntry(bool withRelease, uint32_t firstAddr, uint32_t secondAddr) = 0;
  virtual void releaseVip(uint32_t address) = 0;
  virtual void deleteUserTrafficsInfo(uint32_t firstAddr, uint32_t secondAddr) = 0;

  // The engine's policy lock (all worker locks, in index order).
  virtual void lockPolicies() = 0;
  virtual void unlockPolicies() = 0;

  // Client policies kept in the encrypted store, already translated into
  // records. None until the store and its translation are wired in.
  virtual std::vector<GSPADItem> loadStoredClientPolicies() { return {}; }
};
