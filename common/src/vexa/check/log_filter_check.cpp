// The traffic log filter file, read as the filter reads it.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "logging/log_filter.h"
#include "vexa/check/check_parts.h"

void checkLogFilter(const ConfigPaths& paths, std::vector<ConfigFinding>& findings) {
  std::ifstream in(paths.logFilter);
  if (!in) return;  // the built-in rules apply
  std::vector<LogFilter::RejectedLine> rejected;
  LogFilter::parseRules(in, &rejected);
  for (const LogFilter::RejectedLine& line : rejected) {
    // The filter also refuses blank lines; they mean nothing to the operator.
    if (std::all_of(line.text.begin(), line.text.end(), [](unsigned char c) { return std::isspace(c); })) continue;
    findings.push_back({paths.logFilter, line.number, ConfigFinding::Error,
                        fmt::format("rule ignored: {}",
                                    // std::stoi names itself when a number does not fit.
                                    line.reason == "stoi" ? "a number is beyond 2147483647" : line.reason)});
  }
}
