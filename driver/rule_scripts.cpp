/*
 * Turns a rule template into two shell scripts, one adding each iptables rule and one deleting it,
 * and runs one of them. readRuleTemplate parses the template; generate_scripts writes both scripts
 * and marks them executable. Installing or removing regenerates both and runs the matching script
 * with bash.
 */
#include "driver/rule_scripts.h"

#include <syslog.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "utils/shell_runner.h"

namespace {

std::string firstWord(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  return word;
}

void reportGenerationFailure() { syslog(LOG_ERR, "Can't generate required scripts!"); }

}  // namespace

RuleTemplate readRuleTemplate(std::istream& source) {
  RuleTemplate rules;
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(source, line)) {
    ++lineNumber;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const std::string word = firstWord(line);
    // Lines whose first word contains '#' are comments, and lines whose first word lacks
    // "iptables" are skipped without warning; lineNumber still counts both.
    if (word.find('#') != std::string::npos) continue;
    if (word.find("iptables") == std::string::npos) continue;

    // Keeps the text after the first "iptables" (8 characters). The delete rule swaps the first
    // -A, or else the first -I, for -D: " -A INPUT -j X" gives "iptables   -D  INPUT -j X", and
    // the shell ignores the extra spaces.
    const std::string rest = line.substr(line.find("iptables") + 8);
    std::size_t position = rest.find("-A");
    if (position == std::string::npos) position = rest.find("-I");
    if (position == std::string::npos) {
      rules.warnings.push_back({lineNumber, "iptables line neither appends (-A) nor inserts (-I) a rule; skipped"});
      continue;
    }
    rules.lines.push_back(lineNumber);
    rules.up.push_back("iptables " + rest);
    rules.down.push_back("iptables " + rest.substr(0, position) + " -D " + rest.substr(position + 2));
  }
  return rules;
}

int generate_scripts(const char* templatePath) {
  RuleScriptPaths paths;
  if (templatePath != nullptr) paths.templatePath = templatePath;
  return generate_scripts(paths);
}

int generate_scripts(const RuleScriptPaths& paths) {
  // The template is opened before the scripts, so an unreadable template leaves existing scripts
  // untouched; any open failure returns -1.
  std::ifstream source(paths.templatePath);
  if (!source) {
    std::printf("ERROR: can't open %s\n", paths.templatePath.c_str());
    std::fflush(stdout);
    return -1;
  }
  std::ofstream up(paths.upScript, std::ios::trunc);
  std::ofstream down(paths.downScript, std::ios::trunc);
  if (!up || !down) {
    std::printf("ERROR: can't open tmp scripts to write!\n");
    std::fflush(stdout);
    return -1;
  }
  up << "#!/bin/sh\n\n";
  down << "#!/bin/sh\n\n";
  const RuleTemplate rules = readRuleTemplate(source);
  for (const RuleTemplate::Warning& warning : rules.warnings)
    std::printf("WARNING: Wrong iptables rule detected. [line:%u]\n", warning.line);
  for (const std::string& line : rules.up) up << line << "\n";
  for (const std::string& line : rules.down) down << line << "\n";
  std::fflush(stdout);
  up << "\n";
  down << "\n";
  up.close();
  down.close();
  varnek::runShellCommand("chmod a+x " + paths.upScript);
  varnek::runShellCommand("chmod a+x " + paths.downScript);
  return 0;
}

int run_script(const char* command) {
  if (command != nullptr) varnek::runShellCommand(command);
  return 1;
}

bool install_iptables_rules(const RuleScriptPaths& paths) {
  if (generate_scripts(paths) != 0) {
    reportGenerationFailure();
    return false;
  }
  // run_script always returns 1 and is not checked, so true only means the scripts were generated.
  run_script(("bash " + paths.upScript).c_str());
  return true;
}

void remove_iptables_rules(const RuleScriptPaths& paths) {
  // The delete commands come from the template as it reads now, not from the rules installed
  // earlier.
  if (generate_scripts(paths) != 0) {
    reportGenerationFailure();
    return;
  }
  run_script(("bash " + paths.downScript).c_str());
}

void remove_iptables_rules() { remove_iptables_rules(RuleScriptPaths{}); }
