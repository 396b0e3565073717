/*
 * Checks the permission bits of the configuration directory, the private key, the CA file and the
 * policy store, and turns each problem into a finding for logging. A path that is empty or cannot
 * be stat-ed yields no finding. Of all the findings, only an others-writable private key is fatal.
 */
#include "vexa/engine/key_hygiene.h"

#include <sys/stat.h>

#include <fmt/format.h>

namespace {

bool modeOf(const std::string& path, mode_t* mode) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  *mode = info.st_mode;
  return true;
}

void checkSecret(const std::string& path, const char* what, bool writableIsFatal, bool secret,
                 std::vector<KeyHygieneFinding>& findings) {
  mode_t mode = 0;
  if (!modeOf(path, &mode)) return;
  // The mode is masked to its permission bits for the text, so a regular file of mode 0100646 is
  // shown as 0646.
  if ((mode & S_IWOTH) != 0) {
    findings.push_back({fmt::format("{} {} is writable by others (mode {:04o})", what, path, mode & 07777),
                        writableIsFatal, path, false, true});
  }
  // Group or other read access is never fatal. secretReadable follows the caller's secret flag, so
  // the CA file always reports false.
  if ((mode & (S_IRGRP | S_IROTH)) != 0) {
    findings.push_back({fmt::format("{} {} is readable by group or others (mode {:04o})", what, path, mode & 07777),
                        false, path, secret, false});
  }
}

}  // namespace

std::vector<KeyHygieneFinding> checkKeyHygiene(const KeyHygienePaths& paths) {
  std::vector<KeyHygieneFinding> findings;
  mode_t mode = 0;
  if (modeOf(paths.configDirectory, &mode) && (mode & S_IWOTH) != 0) {
    findings.push_back({fmt::format("configuration directory {} is writable by others (mode {:04o})",
                                    paths.configDirectory, mode & 07777),
                        false, paths.configDirectory, false, true});
  }
  // Anyone who can replace the key can impersonate the daemon to its controller.
  checkSecret(paths.privateKey, "private key", true, true, findings);
  checkSecret(paths.caCertificate, "CA file", false, false, findings);
  checkSecret(paths.policyStore, "policy store", false, true, findings);
  return findings;
}
