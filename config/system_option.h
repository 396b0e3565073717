/*
 * Interface for a sectioned key-value settings store. Its typed getters return the caller's
 * default when a value is missing or unusable, and its typed setters report whether the change was
 * saved. It also has calls to load, save, clear and list sections. IniOption implements it on a
 * file, and RecordingOption wraps another implementation.
 */
#pragma once
// Abstract key/value store behind the settings readers.
#include <list>
#include <string>

#include "config/simple_ini.h"

class SystemOption {
 public:
  virtual ~SystemOption() = default;

  // Each set re-reads the store, stores the value and saves; true when saved.
  virtual bool setStringValue(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual bool setLongValue(const std::string& section, const std::string& key, const int& value) = 0;
  virtual bool setDoubleValue(const std::string& section, const std::string& key, const double& value) = 0;
  virtual bool setBoolValue(const std::string& section, const std::string& key, const bool& value) = 0;

  virtual std::string getStringValue(const std::string& section, const std::string& key,
                                     const std::string& defaultValue) = 0;
  virtual int getLongValue(const std::string& section, const std::string& key, const int& defaultValue) = 0;
  virtual double getDoubleValue(const std::string& section, const std::string& key,
                                const double& defaultValue) = 0;
  virtual bool getBoolValue(const std::string& section, const std::string& key, const bool& defaultValue) = 0;

  virtual std::list<std::string> getAllSection() = 0;
  virtual bool reload() = 0;
  virtual bool clearContents() = 0;
  // Raw document for callers that need the text as written; KeyReader checks it for null before
  // use.
  virtual IniDocument* underlyingObject() = 0;
  virtual bool readOptions() = 0;
  virtual bool saveOptions() = 0;
  virtual bool clearOptions() = 0;
};
