#pragma once
// Turns the iptables template into the scripts that install and remove the
// rules diverting traffic into the netfilter queue.
#include <istream>
#include <string>
#include <vector>

struct RuleScriptPaths {
  std::string templatePath = "/etc/tolv/netfilter.template";
  std::string upScript = "/var/run/varnekup.sh";
  std::string downScript = "/var/run/varnekdown.sh";
};

// A template as the generator reads it: the lines of both scripts (without the
// header) and the template lines it skips with a warning, by line number.
struct RuleTemplate {
  struct Warning {
    unsigned line = 0;
    std::string text;
  };
  std::vector<std::string> up;
  std::vector<std::string> down;
  std::vector<unsigned> lines;  // template line of each up/down pair
  std::vector<Warning> warnings;
};
RuleTemplate readRuleTemplate(std::istream& source);

// 0 on success, -1 when the template or a script cannot be opened.
int generate_scripts(const char* templatePath);
int generate_scripts(const RuleScriptPaths& paths);

// Runs `command` through the shell runner; always 1.
int run_script(const char* command);

// Regenerates the scripts and runs the down script.
void remove_iptables_rules();
void remove_iptables_rules(const RuleScriptPaths& paths);
// Regenerates the scripts and runs the up script; false if they could not be generated.
bool install_iptables_rules(const RuleScriptPaths& paths);
