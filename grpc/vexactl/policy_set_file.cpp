/*
 * Loads a policy-set file into a PoliciesRequest and picks the parser from the file's extension
 * and first non-blank character. YAML goes to convertPolicySetYaml, with the file's directory as
 * the base for relative key-file paths, and the path is put before each returned complaint. JSON
 * goes through protobuf's JSON parser with unknown fields refused. Anything else is parsed as
 * protobuf text format, and a local collector joins the parser's errors into one message.
 */
#include "grpc/vexactl/policy_set_file.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "grpc/vexactl/policy_set_yaml.h"

namespace {

// Collects the text-format parser's complaints.
class ErrorCollector : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override {
    if (!text.empty()) text += "; ";
    text += "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) + ": " + message;
  }
  std::string text;
};

bool isYamlPath(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  return extension == ".yaml" || extension == ".yml";
}

}  // namespace

bool readPolicySetFile(const std::string& path, varnek::vexa_c_messages::PoliciesRequest& request,
                       std::string& error) {
  // Binary mode hands the bytes to the parsers without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    error = "cannot open '" + path + "'";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();

  if (isYamlPath(path)) {
    std::vector<std::string> errors;
    if (convertPolicySetYaml(text, std::filesystem::path(path).parent_path().string(), request, errors)) return true;
    error = "'" + path + "' is not a valid YAML policy set:";
    // Each YAML complaint already begins with "line:column: ", so each indented line reads like
    // "path:3:7: reason".
    for (const std::string& e : errors) error += "\n  " + path + ":" + e;
    return false;
  }

  // Leading blanks are skipped before looking for '{'; an empty or all-blank file falls through to
  // the text-format parser.
  size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  if (first < text.size() && text[first] == '{') {
    google::protobuf::util::JsonParseOptions options;
    // An unknown JSON field makes the whole parse fail instead of being dropped.
    options.ignore_unknown_fields = false;
    const auto status = google::protobuf::util::JsonStringToMessage(text, &request, options);
    if (!status.ok()) {
      error = "'" + path + "' is not a valid JSON policy set: " + std::string(status.message());
      return false;
    }
    return true;
  }
  google::protobuf::TextFormat::Parser parser;
  ErrorCollector errors;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(text, &request)) {
    error = "'" + path + "' is not a valid text policy set: " + errors.text;
    return false;
  }
  return true;
}
