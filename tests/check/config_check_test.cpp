// The configuration check on a staged directory: a sound one passes, and each
// kind of fault is named with its file, line and severity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "staged_config.h"
#include "vexa/check/config_check.h"

namespace {

using staged::Directory;

std::string listing(const std::vector<ConfigFinding>& findings) {
  std::string text;
  // One formatted finding per line, shown as the message of a failing expectation.
  for (const ConfigFinding& f : findings) text += formatFinding(f) + "\n";
  return text;
}

TEST(ConfigCheck, TheSampleConfigurationHasNoErrors) {
  // Directory comes staged with a complete sample configuration, which the test leaves unchanged.
  Directory dir;
  const auto findings = checkConfiguration(ConfigPaths::under(dir.path()));
  EXPECT_FALSE(hasErrors(findings)) << listing(findings);
  // An empty list still prints both counts, in their plural form.
  EXPECT_EQ(findingsSummary({}), "vexad --check: 0 errors, 0 warnings");
}

// Written on purpose, outside the range: an MSS of 0 is the way to say no clamping.
TEST(ConfigCheck, MssZeroMeansNoClampingAndIsNoFinding) {
  Directory dir;
  // The file is replaced with just these two lines, so only the MSS value is under test.
  staged::write(dir.file("client.ini"), "[TOLV]\nTCPMSS = 0\n");
  const auto findings = checkConfiguration(ConfigPaths::under(dir.path()));
  EXPECT_FALSE(hasErrors(findings)) << listing(findings);
}

// One broken configuration and the finding it must produce.
struct Fault {
  const char* name;
  // Spoils the staged directory before the check runs.
  std::function<void(Directory&)> make;
  const char* file;  // relative to the directory
  unsigned line;
  ConfigFinding::Severity severity;
  // Matched as a substring, so a finding may carry more text than this.
  const char* text;  // part of the finding's text
};

// Writes client.ini from scratch, so each case holds only the keys it tests.
void settings(Directory& d, const std::string& body) { staged::write(d.file("client.ini"), body); }

class ConfigCheckFault : public ::testing::TestWithParam<Fault> {};

TEST_P(ConfigCheckFault, IsFoundWhereItIs) {
  const Fault& fault = GetParam();
  Directory dir;
  // Each case gets a fresh directory, so the faults never mix.
  fault.make(dir);
  const auto findings = checkConfiguration(ConfigPaths::under(dir.path()));
  // Findings carry full paths, so the relative name is joined to the directory before comparing.
  const std::string file = dir.file(fault.file);
  bool found = false;
  for (const ConfigFinding& f : findings) {
    // Any one finding matching file, line, severity and text is enough; other findings may appear
    // too.
    found = found || (f.file == file && f.line == fault.line && f.severity == fault.severity &&
                      f.text.find(fault.text) != std::string::npos);
  }
  EXPECT_TRUE(found) << listing(findings);
  // Exactly the faults make the check fail: a warning alone does not.
  EXPECT_EQ(hasErrors(findings), fault.severity == ConfigFinding::Error) << listing(findings);
}

// Short names keep the table rows on few lines.
constexpr auto E = ConfigFinding::Error;
constexpr auto W = ConfigFinding::Warning;

// Each row's name becomes the name of its test; a line number counts from 1 in the file the row
// writes, and a comment line or a blank line still counts.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConfigCheckFault,
    ::testing::Values(
        Fault{"portOutOfRange", [](Directory& d) { settings(d, "[TOLV]\nVexaPort = 65535\n"); }, "client.ini", 2, E,
              "VexaPort: 65535 is outside 1..65534; 999 is used"},
        Fault{"workersNotANumber", [](Directory& d) { settings(d, "[TOLV]\n; workers\nCPUCore = many\n"); },
              "client.ini", 3, E, "CPUCore: 'many' is not a whole number"},
        Fault{"virtualNetworkWithHostBits",
              [](Directory& d) { settings(d, "[TOLV]\nVirtualIP = 10.1.2.3\nVirtualIPSubnet = 255.255.0.0\n"); },
              "client.ini", 2, E, "10.1.2.3 has host bits set under 255.255.0.0; 10.252.0.0/255.252.0.0 is used"},
        Fault{"maskNotContiguous",
              [](Directory& d) { settings(d, "[TOLV]\nVirtualIP = 10.0.0.0\nVirtualIPSubnet = 255.0.255.0\n"); },
              "client.ini", 3, E, "not a contiguous mask"},
        Fault{"policyLogTypeCase", [](Directory& d) { settings(d, "[TOLV]\nAddPolicyLogType = minimum\n"); },
              "client.ini", 2, E, "Full is used"},
        Fault{"booleanUnreadable", [](Directory& d) { settings(d, "[tolv]\nstatisticsenable = maybe\n"); },
              "client.ini", 2, E, "'maybe' is neither true nor false; true is used"},
        Fault{"patAddressSkipped", [](Directory& d) { settings(d, "[TOLV]\nPATIP = 1.2.3.4,5.6.7.255\n"); },
              "client.ini", 2, E, "'5.6.7.255' is not a usable address"},
        Fault{"metricsFileRelative", [](Directory& d) { settings(d, "[TOLV]\nMetricsFile = vexad.prom\n"); },
              "client.ini", 2, E, "not an absolute path"},
        Fault{"loggerLevelUnknown", [](Directory& d) { settings(d, "[Tolv_Status_Log]\nLevel = verbose\n"); },
              "client.ini", 2, E, "'verbose' is not off, critical"},
        Fault{"loggerSizeZero", [](Directory& d) { settings(d, "[Tolv_Common_Log]\nSize = 0\n"); }, "client.ini", 2,
              E, "Size: 0 cannot be used; 50 is used"},
        Fault{"unknownKey", [](Directory& d) { settings(d, "[TOLV]\nVexaPort = 999\nVexaPrt = 4500\n"); },
              "client.ini", 3, W, "unknown key 'VexaPrt' in [TOLV]"},
        Fault{"unknownSection", [](Directory& d) { settings(d, "[TOVL]\nVexaPort = 4500\n"); }, "client.ini", 1, W,
              "section [TOVL] is not read by vexad"},
        Fault{"templateLineWithoutRule",
              [](Directory& d) {
                staged::write(d.file("netfilter.template"),
                              "iptables -t raw -A PREROUTING -j NFQUEUE --queue-num 0\niptables -L\n");
              },
              "netfilter.template", 2, E, "neither appends (-A) nor inserts (-I)"},
        Fault{"templateMissing", [](Directory& d) { std::filesystem::remove(d.file("netfilter.template")); },
              "netfilter.template", 0, E, "cannot be read"},
        Fault{"templateRunsMore",
              [](Directory& d) {
                // The rule itself is valid; only the semicolon and the command after it raise a
                // warning, not an error.
                staged::write(d.file("netfilter.template"), "iptables -A FORWARD -j NFQUEUE; touch /tmp/x\n");
              },
              "netfilter.template", 1, W, "shell control characters"},
        Fault{"templateWritableByOthers", [](Directory& d) { ::chmod(d.file("netfilter.template").c_str(), 0666); },
              "netfilter.template", 0, E, "writable by others"},
        Fault{"policyBadPorts",
              [](Directory& d) {
                staged::write(d.file("GSPAD.txt"),
                              "# general\nvexa_spad 0 out 10.0.0.0/24 0.0.0.0/0 6 0-0 https 255.255.255.255 forward 0 0 0\n");
              },
              "GSPAD.txt", 2, E, "destination ports 'https' is not a port range"},
        Fault{"policyUnknownDigest",
              [](Directory& d) {
                // The digest name is the only unknown word on the line.
                staged::write(d.file("GSPAD.txt"),
                              "vexa_spad 0 in 0.0.0.0/0 10.0.0.0/24 0 0-0 0-0 0.0.0.0 apply 0 0 0 md6 00 aes 00 "
                              "0.0.0.0 77\n");
              },
              "GSPAD.txt", 1, E, "digest algorithm unknown"},
        Fault{"priorityLineEndsEarly", [](Directory& d) { staged::write(d.file("HSPAD.txt"), "\n\nvexa_spad 0 out\n"); },
              "HSPAD.txt", 3, E, "line ends before the source"},
        Fault{"noGeneralPolicies", [](Directory& d) { std::filesystem::remove(d.file("GSPAD.txt")); }, "GSPAD.txt", 0,
              W, "every packet without a priority policy is forwarded"},
        Fault{"logFilterDirection",
              [](Directory& d) { staged::write(d.file("log_filter.txt"), "\nlogfilter up 1.2.3.4 0.0.0.0 6 0 0 0\n"); },
              "log_filter.txt", 2, E, "Invalid log format pattern."},
        Fault{"logFilterNumberTooLarge",
              [](Directory& d) { staged::write(d.file("log_filter.txt"), "logfilter in 0 0 6 0 99999999999 0\n"); },
              "log_filter.txt", 1, E, "beyond 2147483647"},
        Fault{"keyReadableByGroup", [](Directory& d) { ::chmod(d.file("cert/vexa_receive.key").c_str(), 0640); },
              "cert/vexa_receive.key", 0, E, "readable by group or others"},
        Fault{"storeReadableByAll",
              [](Directory& d) {
                // Written first so the file exists before its mode is widened.
                staged::write(d.file("modern_policy.ini"), "x");
                ::chmod(d.file("modern_policy.ini").c_str(), 0644);
              },
              "modern_policy.ini", 0, E, "readable by group or others"},
        Fault{"keyOfAnotherCertificate",
              [](Directory& d) { d.copy(staged::Certificates::get().set("good") + "/client.key", "cert/vexa_receive.key", 0600); },
              "cert/vexa_receive.key", 0, E, "does not belong to the certificate"},
        Fault{"certificateOfAnotherCA",
              [](Directory& d) { d.copy(staged::Certificates::get().set("other") + "/ca.crt", "ca.crt", 0644); },
              "cert/vexa_receive.crt", 0, E, "not signed by the CA"},
        Fault{"certificateMissing", [](Directory& d) { std::filesystem::remove(d.file("cert/vexa_receive.crt")); },
              "cert/vexa_receive.crt", 0, E, "missing; the control service will not start"},
        Fault{"keyNotPem", [](Directory& d) { staged::write(d.file("cert/vexa_receive.key"), "not a key\n"); },
              "cert/vexa_receive.key", 0, E, "holds no readable PEM private key"},
        Fault{"certificateExpiresSoon", [](Directory& d) { d.useCertificates("short"); }, "cert/vexa_receive.crt", 0,
              W, "certificate expires on"},
        Fault{"noCredentialsAtAll",
              [](Directory& d) {
                // With all three files gone only one warning remains, on ca.crt, rather than an
                // error for each file.
                for (const char* name : {"ca.crt", "cert/vexa_receive.key", "cert/vexa_receive.crt"})
                  std::filesystem::remove(d.file(name));
              },
              "ca.crt", 0, W, "the control service will not start"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST(ConfigCheck, FindingsReadLikeCompilerMessages) {
  // A non-zero line number goes between the path and the severity.
  EXPECT_EQ(formatFinding({"/etc/tolv/client.ini", 7, ConfigFinding::Error, "VexaPort: bad"}),
            "/etc/tolv/client.ini:7: error: VexaPort: bad");
  EXPECT_EQ(formatFinding({"/etc/tolv/ca.crt", 0, ConfigFinding::Warning, "soon"}), "/etc/tolv/ca.crt: warning: soon");
  std::vector<ConfigFinding> two = {{"a", 1, ConfigFinding::Error, "x"}, {"b", 0, ConfigFinding::Warning, "y"}};
  // A count of one takes the singular.
  EXPECT_EQ(findingsSummary(two), "vexad --check: 1 error, 1 warning");
}

}  // namespace
