#pragma once
// A complete configuration directory in a temporary place: the sample files of
// examples/, a log filter and control service credentials from a throwaway CA.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace staged {

inline std::string makeTempDir(const char* tag) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/vexa-" + tag + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

inline std::string read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Certificate sets "good" and "other" (another CA) valid for a year, "short"
// for ten days. Key generation is slow and ctest runs every test in its own
// process, so the sets are made once a day into the build tree and shared.
class Certificates {
 public:
  static const Certificates& get() {
    static Certificates certificates;
    return certificates;
  }
  std::string set(const char* name) const { return root_ + "/" + name; }

 private:
  Certificates() {
    char day[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(day, sizeof(day), "%Y%m%d", std::gmtime(&now));
    root_ = std::string(VEXA_CERT_CACHE) + "-" + day;
    if (std::filesystem::exists(root_ + "/complete")) return;
    // Made aside and renamed into place, so a test running beside this one
    // never sees half a set; whoever renames first wins.
    const std::string made = makeTempDir("certs");
    const std::string script = std::string(VEXA_SOURCE_DIR) + "/scripts/make_certs.sh";
    for (const auto& [name, days] : {std::pair{"good", 365}, {"other", 365}, {"short", 10}}) {
      const std::string command =
          "sh '" + script + "' '" + made + "/" + name + "' " + std::to_string(days) + " >/dev/null";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("make_certs.sh failed");
    }
    write(made + "/complete", "");
    std::error_code error;
    std::filesystem::rename(made, root_, error);
    if (error) std::filesystem::remove_all(made);
  }
  std::string root_;
};

class Directory {
 public:
  Directory() : path_(makeTempDir("config")) {
    const std::string examples = std::string(VEXA_SOURCE_DIR) + "/examples/";
    for (const char* name : {"client.ini", "netfilter.template", "HSPAD.txt", "GSPAD.txt"})
      std::filesystem::copy_file(examples + name, file(name));
    write(file("log_filter.txt"), "# traffic logs for the tunnel port\nlogfilter 0 0.0.0.0 0.0.0.0 17 0 999 0\n");
    std::filesystem::create_directory(file("cert"));
    ::chmod(file("cert").c_str(), 0700);
    useCertificates("good");
    ::chmod(path_.c_str(), 0755);
  }
  ~Directory() { std::filesystem::remove_all(path_); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void useCertificates(const char* set) {
    const std::string from = Certificates::get().set(set);
    copy(from + "/ca.crt", "ca.crt", 0644);
    copy(from + "/server.key", "cert/vexa_receive.key", 0600);
    copy(from + "/server.crt", "cert/vexa_receive.crt", 0644);
  }
  void copy(const std::string& from, const std::string& name, mode_t mode) {
    std::filesystem::copy_file(from, file(name), std::filesystem::copy_options::overwrite_existing);
    ::chmod(file(name).c_str(), mode);
  }

 private:
  std::string path_;
};

}  // namespace staged
