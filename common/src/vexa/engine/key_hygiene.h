#pragma once
// Start-up check of who may read or change the daemon's secrets: the control
// service's private key, the CA file, the policy store and the configuration
// directory. Paths come from the caller; missing files are not findings.
#include <string>
#include <vector>

struct KeyHygienePaths {
  std::string configDirectory;  // "/etc/tolv"
  std::string privateKey;
  std::string caCertificate;
  std::string policyStore;
};

struct KeyHygieneFinding {
  std::string text;  // one log line, naming the path
  bool fatal = false;  // the daemon must not start
  std::string path;
  // Others may read a secret (the private key or the policy store): the
  // configuration check counts that as an error, the start-up only warns.
  bool secretReadable = false;
  bool writableByOthers = false;
};

std::vector<KeyHygieneFinding> checkKeyHygiene(const KeyHygienePaths& paths);
