#pragma once
// Policy sets in YAML, written with dotted addresses, prefixes, port ranges
// and names, converted to the PoliciesRequest the controller's service takes.
#include <string>
#include <vector>

#include "grpc/vexa_c.pb.h"

// Converts the YAML text. `baseDirectory` resolves relative key_file paths.
// On failure returns false and fills `errors` with one "line:column: reason"
// text per bad field (lines and columns counted from 1); `request` is then
// not to be used.
bool convertPolicySetYaml(const std::string& text, const std::string& baseDirectory,
                          varnek::vexa_c_messages::PoliciesRequest& request, std::vector<std::string>& errors);
