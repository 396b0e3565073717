/*
 * Builds the set of files the configuration check reads. installed() takes the daemon's own
 * locations from the file path handler and from the default rule-script paths. under() first calls
 * installed() and then rebuilds the same set with the installed directory prefix replaced by
 * another directory, so both functions depend on the same path sources.
 */
#include "vexa/check/config_paths.h"

#include "config/files_path_handler.h"
#include "driver/rule_scripts.h"

ConfigPaths ConfigPaths::installed() {
  ConfigPaths paths;
  paths.directory = FilesPathHandler::getConfigsDirectory();
  paths.settings = FilesPathHandler::getOptionFileName(FilesPathHandler::CLIENT_SIDE);
  paths.netfilterTemplate = RuleScriptPaths{}.templatePath;
  paths.priorityPolicies = FilesPathHandler::getHspadFileName();
  paths.generalPolicies = FilesPathHandler::getGspadFileName();
  paths.logFilter = FilesPathHandler::getLogFilterFileName();
  paths.policyStore = FilesPathHandler::getModernPolicyFileName();
  paths.caCertificate = FilesPathHandler::getCaCertificateFilePath();
  paths.privateKey = FilesPathHandler::getVexaReceiveKeyFilePath();
  paths.certificateChain = FilesPathHandler::getVexaReceiveCertificateFilePath();
  return paths;
}

// A missing trailing slash is added, so "/tmp/stage" and "/tmp/stage/" both become "/tmp/stage/".
// An empty argument becomes "/".
ConfigPaths ConfigPaths::under(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  // Every installed path starts with the installed directory: swap that prefix.
  const ConfigPaths installedPaths = installed();
  const std::string& prefix = installedPaths.directory;
  // rfind(prefix, 0) can only match at position 0, so this is a prefix test. If the installed
  // directory were "/etc/tolv/", then "/etc/tolv/HSPAD.txt" under "/tmp/s/" becomes
  // "/tmp/s/HSPAD.txt". A path outside the installed directory is returned unchanged.
  const auto moved = [&](const std::string& path) {
    return path.rfind(prefix, 0) == 0 ? directory + path.substr(prefix.size()) : path;
  };
  ConfigPaths paths;
  paths.directory = directory;
  paths.settings = moved(installedPaths.settings);
  paths.netfilterTemplate = moved(installedPaths.netfilterTemplate);
  paths.priorityPolicies = moved(installedPaths.priorityPolicies);
  paths.generalPolicies = moved(installedPaths.generalPolicies);
  paths.logFilter = moved(installedPaths.logFilter);
  paths.policyStore = moved(installedPaths.policyStore);
  paths.caCertificate = moved(installedPaths.caCertificate);
  paths.privateKey = moved(installedPaths.privateKey);
  paths.certificateChain = moved(installedPaths.certificateChain);
  return paths;
}
