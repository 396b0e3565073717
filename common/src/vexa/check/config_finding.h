#pragma once
// One finding of the configuration check: where, how bad, what.
#include <string>
#include <vector>

struct ConfigFinding {
  enum Severity { Warning, Error };
  std::string file;
  unsigned line = 0;  // 0: the file as a whole
  Severity severity = Warning;
  std::string text;
  bool fatal = false;  // the daemon refuses to start
};

// "file:line: error: text", the line left out when 0.
std::string formatFinding(const ConfigFinding& finding);
// "vexad --check: 2 errors, 1 warning".
std::string findingsSummary(const std::vector<ConfigFinding>& findings);
bool hasErrors(const std::vector<ConfigFinding>& findings);
