#pragma once
// Every file the configuration check reads. The daemon's own set lives under
// /etc/tolv; an operator may point the check at a staged copy instead.
#include <string>

struct ConfigPaths {
  std::string directory;  // with a trailing "/"
  std::string settings;
  std::string netfilterTemplate;
  std::string priorityPolicies;  // HSPAD.txt
  std::string generalPolicies;   // GSPAD.txt
  std::string logFilter;
  std::string policyStore;
  std::string caCertificate;
  std::string privateKey;
  std::string certificateChain;

  // The files the daemon reads.
  static ConfigPaths installed();
  // The same names below `directory`.
  static ConfigPaths under(std::string directory);
};
