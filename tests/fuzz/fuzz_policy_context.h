#pragma once
// The engine as the policy tables see it, for the fuzz targets: two workers,
// two local addresses, tunnel port 999, full add-policy logging (the log
// lines are formatted; without a logger they go nowhere), no route table.
#include <arpa/inet.h>

#include <cstdint>
#include <vector>

#include "vexa/policy/detached_context.h"
#include "vexa/policy/spad_entry.h"

namespace fuzz {

class PolicyContext : public DetachedSpadContext {
 public:
  PolicyContext()
      : DetachedSpadContext({.workers = 2,
                             .localAddresses = {inet_addr("10.1.2.3"), inet_addr("198.51.100.9")},
                             .tunnelPortNet = htons(999),
                             .policyLogType = ADD_POLICY_LOG_FULL,
                             .routesFound = true}) {}
};

}  // namespace fuzz
