/*
 * Writes the special log files. Each file is opened in truncating mode, so it holds only the
 * latest line, and one process-wide mutex serialises writes from every instance.
 */
#include "logging/special_log.h"

#include <fstream>
#include <mutex>

#include "config/files_path_handler.h"

namespace {
std::mutex& specialLogMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

CSpecialLog::CSpecialLog(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory.push_back('/');
  m_directory = std::move(directory);
}

std::string CSpecialLog::filePath(const std::string& fileName) const {
  // With no directory, the daemon's catalogue paths are used. With one, "/tmp/x" becomes
  // "/tmp/x/", and an empty name gives "/tmp/x/sl.log".
  if (!m_directory) return fileName.empty() ? FilesPathHandler::getSlFilename()
                                            : FilesPathHandler::getLogsDirectory() + fileName;
  return *m_directory + (fileName.empty() ? "sl.log" : fileName);
}

void CSpecialLog::log(const char* text, const std::string& fileName) const {
  std::lock_guard<std::mutex> lock(specialLogMutex());
  std::ofstream file(filePath(fileName), std::ios::out | std::ios::trunc);
  // A file that cannot be opened is skipped silently; a null text writes an empty line.
  if (!file) return;
  file << (text ? text : "") << '\n';
}
