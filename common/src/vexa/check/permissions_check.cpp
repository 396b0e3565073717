// Who may read the secrets or change what the daemon runs and enforces.
#include <sys/stat.h>

#include <fmt/format.h>

#include "vexa/check/check_parts.h"
#include "vexa/engine/key_hygiene.h"

void checkPermissions(const ConfigPaths& paths, std::vector<ConfigFinding>& findings) {
  KeyHygienePaths secrets;
  secrets.configDirectory = paths.directory;
  secrets.privateKey = paths.privateKey;
  secrets.caCertificate = paths.caCertificate;
  secrets.policyStore = paths.policyStore;
  for (const KeyHygieneFinding& finding : checkKeyHygiene(secrets)) {
    const bool error = finding.secretReadable || finding.writableByOthers;
    findings.push_back({finding.path, 0, error ? ConfigFinding::Error : ConfigFinding::Warning, finding.text,
                        finding.fatal});
  }
  // The template becomes a script run as root; the others decide what passes.
  for (const std::string* path : {&paths.settings, &paths.netfilterTemplate, &paths.priorityPolicies,
                                  &paths.generalPolicies, &paths.logFilter}) {
    struct stat info {};
    if (::stat(path->c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0)
      findings.push_back({*path, 0, ConfigFinding::Error,
                          fmt::format("writable by others (mode {:04o})", info.st_mode & 07777)});
  }
}
