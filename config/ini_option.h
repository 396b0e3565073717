#pragma once
// SystemOption on one INI file.
#include <memory>
#include <mutex>
#include <string_view>

#include "config/system_option.h"

class IniOption : public SystemOption {
 public:
  // Reads the file at once; a missing or unreadable file leaves the document empty.
  explicit IniOption(std::string path);
  ~IniOption() override;

  bool setStringValue(const std::string& section, const std::string& key, const std::string& value) override;
  bool setLongValue(const std::string& section, const std::string& key, const int& value) override;
  bool setDoubleValue(const std::string& section, const std::string& key, const double& value) override;
  bool setBoolValue(const std::string& section, const std::string& key, const bool& value) override;

  std::string getStringValue(const std::string& section, const std::string& key,
                             const std::string& defaultValue) override;
  // Decimal or "0x" hexadecimal; `defaultValue` unless the whole text is a number that fits an int.
  int getLongValue(const std::string& section, const std::string& key, const int& defaultValue) override;
  double getDoubleValue(const std::string& section, const std::string& key, const double& defaultValue) override;
  // By the first character: t/y/1/"on" true, f/n/0/"of" false, anything else `defaultValue`.
  bool getBoolValue(const std::string& section, const std::string& key, const bool& defaultValue) override;

  std::list<std::string> getAllSection() override;
  bool reload() override;
  bool clearContents() override;
  IniDocument* underlyingObject() override;
  // Empties the document and loads the file; false if it cannot be opened or parsed.
  bool readOptions() override;
  // Empties the document and loads `text` as if it were the file's contents (the
  // path is kept for saving); false, and an empty document, if it does not parse.
  bool readText(std::string_view text);
  // Writes the whole document with a UTF-8 byte-order mark.
  bool saveOptions() override;
  bool clearOptions() override;

  const std::string& path() const { return m_path; }

 private:
  bool storeAndSave(const std::string& section, const std::string& key, const std::string& value);

  std::string m_path;
  std::unique_ptr<IniDocument> m_document;
  std::mutex m_mutex;
};

// Value parsers shared with the other INI readers.
namespace ini_values {
bool parseLong(const char* text, int& value);
bool parseDouble(const char* text, double& value);
bool parseBool(const char* text, bool& value);
}  // namespace ini_values
