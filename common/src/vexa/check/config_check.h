#pragma once
// Validates a configuration without touching the network, the rules or the
// logs: the settings file, the netfilter template, both policy files, the log
// filter file, the control service's certificates and who may read the secrets.
#include <vector>

#include "vexa/check/config_finding.h"
#include "vexa/check/config_paths.h"

std::vector<ConfigFinding> checkConfiguration(const ConfigPaths& paths);
