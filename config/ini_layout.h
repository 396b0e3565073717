#pragma once
// Where each section and key of an INI file stands, by line number, so that a
// finding about a key can point at its line. Comment lines (";" or "#") and
// blank lines are skipped; names keep the case they were written in.
#include <istream>
#include <string>
#include <vector>

struct IniLayout {
  struct Entry {
    std::string section;
    std::string key;  // empty for the section's own line
    unsigned line = 0;
  };
  std::vector<Entry> entries;  // in file order

  // Line of the last occurrence of the key (the one that counts), 0 if absent;
  // an empty key asks for the section header. Case-insensitive.
  unsigned lineOf(const std::string& section, const std::string& key) const;

  static IniLayout scan(std::istream& in);
};

// Lower-case copy; INI names compare without regard to case.
std::string iniLowerCase(std::string text);
