/*
 * Reads an INI stream line by line into a flat, file-ordered list of section headers and keys with
 * their one-based line numbers. scan builds the list, and lineOf searches it case-insensitively
 * through iniLowerCase.
 */
#include "config/ini_layout.h"

#include <algorithm>
#include <cctype>


namespace {
std::string trimmed(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  // The reverse search stops at begin, so an all-blank string yields an empty result.
  auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}
}  // namespace

std::string iniLowerCase(std::string text) {
  // The cast to unsigned char keeps bytes above 127 valid input for tolower.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

IniLayout IniLayout::scan(std::istream& in) {
  IniLayout layout;
  std::string section;
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    // A UTF-8 byte-order mark is stripped only from the first line, so the first header or key is
    // still recognised.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // byte-order mark
    const std::string text = trimmed(line);
    // Comments are recognised only at the start of a trimmed line; a ';' after a value stays part
    // of that line.
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      const size_t close = text.find(']');
      // A header without ']' takes the rest of the line, so "[net" gives section "net"; "[]" gives
      // an empty section name.
      section = trimmed(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      layout.entries.push_back({section, "", number});
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    // The key is the text before the first '='. Keys before any header get the empty section, and
    // a line like "=x" records an empty key that a header query can match.
    layout.entries.push_back({section, trimmed(text.substr(0, equals)), number});
  }
  return layout;
}

unsigned IniLayout::lineOf(const std::string& section, const std::string& key) const {
  const std::string s = iniLowerCase(section);
  const std::string k = iniLowerCase(key);
  unsigned found = 0;
  for (const Entry& entry : entries)
    if (iniLowerCase(entry.section) == s && iniLowerCase(entry.key) == k) found = entry.line;
  return found;
}
