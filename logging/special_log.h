#pragma once
// A plain file outside the logger set that always holds only the most recent
// line written to it (pool and table faults of address virtualisation).
#include <optional>
#include <string>

class CSpecialLog {
 public:
  // Files go to the daemon's logs directory.
  CSpecialLog() = default;
  // Files go to `directory` ("" is the current directory; a trailing "/" is added).
  explicit CSpecialLog(std::string directory);

  // Replaces the file's contents with `text` and a newline; an empty `fileName` means "sl.log".
  // Safe from any thread: all special logs share one lock.
  void log(const char* text, const std::string& fileName = "") const;

  // The file `log` writes for `fileName`.
  std::string filePath(const std::string& fileName = "") const;

 private:
  std::optional<std::string> m_directory;
};
