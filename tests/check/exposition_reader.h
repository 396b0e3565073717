/*
 * Checks text line by line against the exposition grammar. It returns a Parsed holding the
 * declared family types and each sample, keyed by name and sorted labels, or the first error with
 * its line number. HELP and TYPE comments register families. Each sample line must belong to the
 * family named by the latest TYPE. Parsing stops at the first error, so types and series then hold
 * only what came before it.
 */
#pragma once
// A strict reader of the Prometheus text exposition format, so that tests fail
// on anything a scraper could trip over: bad metric or label names, bad
// escapes, samples before their family's TYPE, a family split in two or typed
// twice, values that are not numbers, the same series twice.
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace exposition {

struct Parsed {
  std::map<std::string, std::string> types;  // family → type
  // Labels appear in name order, each written as name="value" with a trailing comma, and values
  // are stored already unescaped: a sample m{b="2",a="1"} 3 is keyed m{a="1",b="2",}, and a sample
  // without labels is keyed m{}.
  std::map<std::string, double> series;      // name{a="x",b="y"} (labels sorted) → value
  std::string error;                         // empty when the text is valid
};

namespace detail {
inline bool metricName(const std::string& s) {
  // The cast to unsigned char keeps isalpha and isalnum defined for bytes above 127; an empty name
  // is refused before s[0] is read.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_' || s[0] == ':')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
  return true;
}
inline bool labelName(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  // Same rule as metric names but without ':', and any name starting with "__" is refused.
  return s.rfind("__", 0) != 0;
}
inline bool number(const std::string& s, double& value) {
  // The three special values are matched by exact spelling and leave value untouched.
  if (s == "+Inf" || s == "-Inf" || s == "NaN") return true;
  if (s.empty()) return false;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  // strtod must consume the whole word, so "1x" or "one" fail while "1e3" passes.
  return end == s.c_str() + s.size();
}
}  // namespace detail

inline Parsed parse(const std::string& text) {
  Parsed out;
  // Empty text passes this check and yields an empty, valid Parsed.
  if (!text.empty() && text.back() != '\n') {
    out.error = "no final line feed";
    return out;
  }
  // helped makes a second HELP for a family an error; finished holds every family that an earlier
  // TYPE line has closed.
  std::set<std::string> helped, finished;
  std::string current;  // family of the latest sample or TYPE
  std::istringstream lines(text);
  std::string line;
  // The counter advances for skipped and comment lines too, so errors cite the physical line.
  for (int number = 1; std::getline(lines, line); ++number) {
    // Records the message and returns a copy of out, so each check can end the parse with return
    // fail(...).
    const auto fail = [&](const std::string& why) {
      out.error = "line " + std::to_string(number) + ": " + why;
      return out;
    };
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::istringstream words(line.substr(1));
      std::string keyword, name;
      words >> keyword >> name;
      if (keyword != "HELP" && keyword != "TYPE") continue;  // a plain comment
      // A HELP or TYPE line with no name fails here, since an empty name is refused.
      if (!detail::metricName(name)) return fail("bad metric name in " + keyword);
      if (keyword == "HELP") {
        // Only the name and its uniqueness are checked; HELP text is ignored and HELP does not
        // change the current family.
        if (!helped.insert(name).second) return fail("second HELP for " + name);
        continue;
      }
      std::string type, extra;
      words >> type;
      if (words >> extra) return fail("text after the type");
      if (type != "counter" && type != "gauge" && type != "histogram" && type != "summary" && type != "untyped")
        return fail("unknown type " + type);
      if (out.types.count(name)) return fail("second TYPE for " + name);
      if (finished.count(name) || name == current) return fail("TYPE after samples of " + name);
      out.types[name] = type;
      // Moving current ends the previous family: any later sample of it fails the split check
      // below.
      if (!current.empty()) finished.insert(current);
      current = name;
      continue;
    }
    size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    const std::string name = line.substr(0, i);
    if (!detail::metricName(name)) return fail("bad metric name '" + name + "'");
    if (!out.types.count(name)) return fail("sample of " + name + " before its TYPE");
    if (name != current) return fail("family " + name + " split in two");
    std::map<std::string, std::string> labels;
    if (i < line.size() && line[i] == '{') {
      ++i;
      // Reads name="value" pairs until '}'; a comma after a pair is skipped when present, so a
      // trailing comma before '}' is accepted.
      while (i < line.size() && line[i] != '}') {
        size_t eq = line.find('=', i);
        if (eq == std::string::npos) return fail("label without '='");
        const std::string label = line.substr(i, eq - i);
        if (!detail::labelName(label)) return fail("bad label name '" + label + "'");
        i = eq + 1;
        if (i >= line.size() || line[i] != '"') return fail("label value not quoted");
        std::string value;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\') {
            if (++i >= line.size()) return fail("escape at the end");
            if (line[i] == 'n') {
              value += '\n';
            } else if (line[i] == '\\' || line[i] == '"') {
              value += line[i];
            } else {
              return fail("bad escape");
            }
          } else {
            value += line[i];
          }
        }
        // The line ended inside the quotes.
        if (i >= line.size()) return fail("label value not closed");
        ++i;
        if (!labels.emplace(label, value).second) return fail("label " + label + " twice");
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return fail("labels not closed");
      ++i;
    }
    // A space must follow the name or the closing brace; further spaces are skipped by the stream.
    if (i >= line.size() || line[i] != ' ') return fail("no value");
    std::istringstream rest(line.substr(i + 1));
    std::string valueText, timestamp, extra;
    // The value may be followed by a timestamp, which is not checked; a third word fails.
    rest >> valueText >> timestamp >> extra;
    double value = 0;
    if (!detail::number(valueText, value)) return fail("value '" + valueText + "' is not a number");
    if (!extra.empty()) return fail("text after the timestamp");
    std::string key = name + "{";
    // The labels map iterates in name order, so the same labels written in another order build the
    // same key and count as a second series.
    for (const auto& [label, text] : labels) key += label + "=\"" + text + "\",";
    key += "}";
    if (!out.series.emplace(key, value).second) return fail("series " + key + " twice");
  }
  return out;
}

}  // namespace exposition
