#pragma once
// Converts between the controller's modern policy message and the fixed
// record. Texts and keys longer than their areas are cut to the area.
#include "grpc/messages.pb.h"
#include "grpc/modern_policy.h"

class ModernPolicyAdapter {
 public:
  static ModernPolicy toModernPolicy(const varnek::messages::ModernPolicy& message);
  static void toModernPolicyMessage(const ModernPolicy& record, varnek::messages::ModernPolicy& message);
};
