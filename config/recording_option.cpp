/*
 * Stores and looks up section and key pairs through iniLowerCase, so lookups differing only in
 * case count once.
 */
#include "config/recording_option.h"

#include "config/ini_layout.h"

void RecordingOption::record(const std::string& section, const std::string& key) {
  asked_.emplace(iniLowerCase(section), iniLowerCase(key));
}

bool RecordingOption::wasAsked(const std::string& section, const std::string& key) const {
  return asked_.count({iniLowerCase(section), iniLowerCase(key)}) != 0;
}
