/*
 * Decorates another SystemOption by forwarding every call unchanged. The four typed getters also
 * note the section and key they asked for before forwarding. Setters, reloads, clears and section
 * listings are not recorded, so asked() holds only names some reader looked up. Repeated lookups
 * collapse into one entry because the record is a set.
 */
#pragma once
// A SystemOption that passes every call to another one and remembers which
// keys were asked for, so that a check can name the keys no reader knows.
#include <set>
#include <string>
#include <utility>

#include "config/system_option.h"

class RecordingOption : public SystemOption {
 public:
  // Holds a reference, not ownership: the wrapped option must outlive this object.
  explicit RecordingOption(SystemOption& inner) : inner_(inner) {}

  // Section and key, both lower case (names are matched without regard to case).
  using Name = std::pair<std::string, std::string>;
  const std::set<Name>& asked() const { return asked_; }
  bool wasAsked(const std::string& section, const std::string& key) const;

  bool setStringValue(const std::string& s, const std::string& k, const std::string& v) override {
    return inner_.setStringValue(s, k, v);
  }
  bool setLongValue(const std::string& s, const std::string& k, const int& v) override {
    return inner_.setLongValue(s, k, v);
  }
  bool setDoubleValue(const std::string& s, const std::string& k, const double& v) override {
    return inner_.setDoubleValue(s, k, v);
  }
  bool setBoolValue(const std::string& s, const std::string& k, const bool& v) override {
    return inner_.setBoolValue(s, k, v);
  }
  // Recorded before forwarding, so a lookup counts even when the key is absent and the default
  // comes back.
  std::string getStringValue(const std::string& s, const std::string& k, const std::string& d) override {
    record(s, k);
    return inner_.getStringValue(s, k, d);
  }
  int getLongValue(const std::string& s, const std::string& k, const int& d) override {
    record(s, k);
    return inner_.getLongValue(s, k, d);
  }
  double getDoubleValue(const std::string& s, const std::string& k, const double& d) override {
    record(s, k);
    return inner_.getDoubleValue(s, k, d);
  }
  bool getBoolValue(const std::string& s, const std::string& k, const bool& d) override {
    record(s, k);
    return inner_.getBoolValue(s, k, d);
  }
  std::list<std::string> getAllSection() override { return inner_.getAllSection(); }
  bool reload() override { return inner_.reload(); }
  bool clearContents() override { return inner_.clearContents(); }
  // Handing out the inner document lets callers read raw text without being recorded.
  IniDocument* underlyingObject() override { return inner_.underlyingObject(); }
  bool readOptions() override { return inner_.readOptions(); }
  bool saveOptions() override { return inner_.saveOptions(); }
  bool clearOptions() override { return inner_.clearOptions(); }

 private:
  void record(const std::string& section, const std::string& key);

  SystemOption& inner_;
  std::set<Name> asked_;
};
