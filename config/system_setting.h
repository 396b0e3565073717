/*
 * Narrows a shared SystemOption to string, int and bool getters. The shared pointer keeps the
 * option alive while any copy of the setting exists.
 */
#pragma once
// Small read-only view over a SystemOption.
#include <memory>
#include <string>

#include "config/system_option.h"

class SystemSetting {
 public:
  explicit SystemSetting(std::shared_ptr<SystemOption> option) : m_option(std::move(option)) {}

  std::string getStringValue(std::string section, std::string key, std::string defaultValue) const {
    return m_option->getStringValue(section, key, defaultValue);
  }
  int getLongValue(std::string section, std::string key, int defaultValue) const {
    return m_option->getLongValue(section, key, defaultValue);
  }
  bool getBoolValue(std::string section, std::string key, bool defaultValue) const {
    return m_option->getBoolValue(section, key, defaultValue);
  }
  // Exposes the full option for calls this view leaves out, such as the setters.
  const std::shared_ptr<SystemOption>& option() const { return m_option; }

 private:
  std::shared_ptr<SystemOption> m_option;
};
