#pragma once
// Reads a policy set for applyPolicies from a file: YAML, protobuf JSON or
// protobuf text format.
#include <string>

#include "grpc/vexa_c.pb.h"

// YAML when the name ends in .yaml or .yml; otherwise JSON when the first
// non-blank character is '{', text format otherwise.
// Returns false with the reason in `error`.
bool readPolicySetFile(const std::string& path, varnek::vexa_c_messages::PoliciesRequest& request,
                       std::string& error);
