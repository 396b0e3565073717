/*
 * Keeps one INI file in a SimpleIni document and maps typed settings onto it. Getters look up raw
 * text in the in-memory document and convert it through the ini_values parsers. They fall back to
 * the caller's default when the key is absent or the text does not parse. Each setter reloads the
 * file, sets the one value under the mutex and saves the whole document, so changes made on disk
 * since the last read are kept. Loading always starts from an empty document and leaves it empty
 * when loading fails.
 */
#include "config/ini_option.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ini_values {

// Accepts an optional sign and a "0x" prefix, which strtol skips by itself in base 16, so "-0x10"
// gives -16. Trailing text, an empty text and values beyond int all fail and leave value
// untouched.
bool parseLong(const char* text, int& value) {
  if (!text || !*text) return false;
  const char* digits = text;
  int base = 10;
  // "0x"/"0X" after an optional sign selects hexadecimal.
  const char* afterSign = text + ((*text == '-' || *text == '+') ? 1 : 0);
  if (afterSign[0] == '0' && (afterSign[1] == 'x' || afterSign[1] == 'X')) base = 16;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(digits, &end, base);
  if (end == digits || *end != '\0' || errno == ERANGE) return false;
  // A value that does not fit would wrap into something that looks valid.
  if (parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parseDouble(const char* text, double& value) {
  // Texts over 63 characters are refused. strtod must consume everything, so "1.5" parses and "1.5
  // " does not.
  if (!text || !*text || std::strlen(text) > 63) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  value = parsed;
  return true;
}

bool parseBool(const char* text, bool& value) {
  if (!text) return false;
  // Only the deciding characters count, so "yellow" reads as true and "offline" as false. An empty
  // text lands in the default case and fails.
  switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 't':
    case 'y':
    case '1':
      value = true;
      return true;
    case 'f':
    case 'n':
    case '0':
      value = false;
      return true;
    case 'o': {
      const int second = std::tolower(static_cast<unsigned char>(text[1]));
      if (second == 'n') {
        value = true;
        return true;
      }
      if (second == 'f') {
        value = false;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace ini_values

// SimpleIni is set for UTF-8 text and one value per key, lets values span lines, and writes spaces
// around the equals sign when saving.
IniOption::IniOption(std::string path) : m_path(std::move(path)), m_document(std::make_unique<IniDocument>()) {
  m_document->SetUnicode(true);
  m_document->SetMultiKey(false);
  m_document->SetMultiLine(true);
  m_document->SetSpaces(true);
  readOptions();
}

IniOption::~IniOption() = default;

bool IniOption::readOptions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_document->Reset();
  // Only regular files: a directory opens fine but has no sensible size.
  struct stat info {};
  if (stat(m_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  FILE* file = std::fopen(m_path.c_str(), "rb");
  if (!file) return false;
  // The FILE is closed before the result is looked at, so neither outcome leaves it open.
  const SI_Error result = m_document->LoadFile(file);
  std::fclose(file);
  if (result < 0) {
    // Nothing half-read stays behind: a file that does not load reads as empty.
    m_document->Reset();
    return false;
  }
  return true;
}

bool IniOption::readText(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_document->Reset();
  if (m_document->LoadData(text.data(), text.size()) < 0) {
    m_document->Reset();
    return false;
  }
  return true;
}

bool IniOption::saveOptions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_document->SaveFile(m_path.c_str(), true) >= 0;
}

bool IniOption::clearOptions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Empties the file on disk as well as the document.
  m_document->Reset();
  return m_document->SaveFile(m_path.c_str(), true) >= 0;
}

bool IniOption::reload() { return readOptions(); }
bool IniOption::clearContents() { return clearOptions(); }
IniDocument* IniOption::underlyingObject() { return m_document.get(); }

std::list<std::string> IniOption::getAllSection() {
  std::list<std::string> names;
  // Re-reads the file first, so text given only to readText is not listed, and an unreadable file
  // gives an empty list.
  if (!readOptions()) return names;
  IniDocument::TNamesDepend sections;
  m_document->GetAllSections(sections);
  // Load order lists the sections as they appear in the file.
  sections.sort(IniDocument::Entry::LoadOrder());
  for (const auto& entry : sections) names.emplace_back(entry.pItem);
  return names;
}

std::string IniOption::getStringValue(const std::string& section, const std::string& key,
                                      const std::string& defaultValue) {
  // A null default tells an absent key from an empty one: "key=" returns "" while a missing key
  // returns defaultValue.
  const char* value = m_document->GetValue(section.c_str(), key.c_str(), nullptr);
  return value ? std::string(value) : defaultValue;
}

int IniOption::getLongValue(const std::string& section, const std::string& key, const int& defaultValue) {
  int value = defaultValue;
  return ini_values::parseLong(m_document->GetValue(section.c_str(), key.c_str(), nullptr), value) ? value
                                                                                                 : defaultValue;
}

double IniOption::getDoubleValue(const std::string& section, const std::string& key, const double& defaultValue) {
  double value = defaultValue;
  return ini_values::parseDouble(m_document->GetValue(section.c_str(), key.c_str(), nullptr), value)
             ? value
             : defaultValue;
}

bool IniOption::getBoolValue(const std::string& section, const std::string& key, const bool& defaultValue) {
  bool value = defaultValue;
  return ini_values::parseBool(m_document->GetValue(section.c_str(), key.c_str(), nullptr), value) ? value
                                                                                                 : defaultValue;
}

bool IniOption::storeAndSave(const std::string& section, const std::string& key, const std::string& value) {
  // Reloading first means a missing or unparsable file makes every setter fail without writing.
  if (!reload()) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock is scoped so it is released before saveOptions takes it again; std::mutex is not
    // recursive.
    if (m_document->SetValue(section.c_str(), key.c_str(), value.c_str(), nullptr, true) < 0) return false;
  }
  return saveOptions();
}

bool IniOption::setStringValue(const std::string& section, const std::string& key, const std::string& value) {
  return storeAndSave(section, key, value);
}

bool IniOption::setLongValue(const std::string& section, const std::string& key, const int& value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%ld", static_cast<long>(value));
  return storeAndSave(section, key, text);
}

bool IniOption::setDoubleValue(const std::string& section, const std::string& key, const double& value) {
  char text[512];
  // Fixed notation with six decimals, e.g. 2.5 is stored as "2.500000". 512 bytes hold even the
  // largest double in this form.
  std::snprintf(text, sizeof(text), "%f", value);
  return storeAndSave(section, key, text);
}

bool IniOption::setBoolValue(const std::string& section, const std::string& key, const bool& value) {
  return storeAndSave(section, key, value ? "true" : "false");
}
