#pragma once
// Turns the iptables template into the scripts that install and remove the
// rules diverting traffic into the netfilter queue.
#include <string>

struct RuleScriptPaths {
  std::string templatePath = "/etc/tolv/netfilter.template";
  std::string upScript = "/var/run/varnekup.sh";
  std::string downScript = "/var/run/varnekdown.sh";
};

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
