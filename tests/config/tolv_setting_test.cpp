/*
 * Tests how the TOLV section of a client INI file fills a TOLVSetting record, and how a reload
 * compares a fresh read with the engine's running copy. Loads through the fixture start from a
 * record whose tunnel port is 4242. A rejected port therefore reads as 4242, while other rejected
 * values show the default a load with the key absent gives. Reload tests build the running copy
 * with the port, MSS and PAT addresses in network order, and expect exactly one change kind per
 * reload. The last test ties the sample file to the values it is expected to load.
 */
#include "config/tolv_setting.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/config/temp_dir.h"
#include "utils/ip_utils.h"

namespace {

// Converts dotted text to a host-order integer so expectations can be compared with the record's
// fields as loaded.
uint32_t host(const char* dotted) { return IpUtils::toIP(dotted, HOST_ORDER); }

class TolvSettingTest : public ::testing::Test {
 protected:
  // Loads `body` as section TOLV into a record whose tunnel port was 4242 before.
  TOLVSetting load(const std::string& body) {
    // The body goes under a fresh [TOLV] header and replaces the whole file, so no key carries
    // over from one case to the next.
    writeFile(m_path, "[TOLV]\n" + body + "\n");
    TOLVSetting setting;
    setting.vexaPort = 4242;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(loadTolvConfigFile(setting, m_path));
    return setting;
  }

  TempDir m_dir;
  const std::string m_path = m_dir.file("client.ini");
};

TEST(TolvSettingDefaults, ConstructedValuesHoldWithoutAFile) {
  const TOLVSetting defaults;
  EXPECT_EQ(defaults.vexaPort, 999);
  EXPECT_EQ(defaults.virtualIP, host("10.252.0.0"));
  EXPECT_EQ(defaults.virtualIPSubnet, host("255.252.0.0"));
  EXPECT_TRUE(defaults.cacheStatus);
  EXPECT_TRUE(defaults.statisticsEnable);
  EXPECT_FALSE(defaults.alloyLoggingTraffics);
  EXPECT_FALSE(defaults.loggingTraffics);
  EXPECT_FALSE(defaults.dynamicPort);
  // A constructed record has log type 3 and live logging off. Loading a file without these keys
  // gives 1 and on instead, and a missing file leaves the constructed values in place.
  EXPECT_EQ(defaults.addPolicyLogType, 3);
  EXPECT_EQ(defaults.tcpMss, 0);
  EXPECT_EQ(defaults.cpuCore, 0);
  EXPECT_EQ(defaults.driverType, 0);
  EXPECT_EQ(defaults.queueReceiveBuffer, 8u << 20);

  TempDir dir;
  TOLVSetting setting;
  setting.tcpMss = 1234;  // must survive: a missing file changes nothing
  // A missing file returns false and touches no field, unlike a path that exists but cannot be
  // parsed.
  EXPECT_FALSE(loadTolvConfigFile(setting, dir.file("absent.ini")));
  EXPECT_EQ(setting.tcpMss, 1234);
  EXPECT_EQ(setting.addPolicyLogType, 3);
  EXPECT_FALSE(setting.alloyLoggingTraffics);
}

TEST_F(TolvSettingTest, EveryKeyWithItsEdgeValues) {
  using Field = std::function<long(const TOLVSetting&)>;
  const Field port = [](const TOLVSetting& s) { return s.vexaPort; };
  const Field mss = [](const TOLVSetting& s) { return s.tcpMss; };
  const Field cores = [](const TOLVSetting& s) { return s.cpuCore; };
  const Field driver = [](const TOLVSetting& s) { return s.driverType; };
  const Field logType = [](const TOLVSetting& s) { return s.addPolicyLogType; };
  const Field statistics = [](const TOLVSetting& s) { return s.statisticsEnable; };
  const Field cache = [](const TOLVSetting& s) { return s.cacheStatus; };
  const Field traffics = [](const TOLVSetting& s) { return s.loggingTraffics; };
  const Field live = [](const TOLVSetting& s) { return s.alloyLoggingTraffics; };
  const Field dynamic = [](const TOLVSetting& s) { return s.dynamicPort; };
  const Field receiveBuffer = [](const TOLVSetting& s) { return s.queueReceiveBuffer; };
  struct Case {
    std::string line;
    Field field;
    long expected;
  };
  // An empty line means the key is absent. The accepted ranges are: port 1 to 65534, MSS 20 to
  // 1460, CPU cores 1 to 64, driver type 0 to 4, receive buffer 65536 to 268435456. Outside these
  // ranges, MSS, cores and driver fall back to 0, and the buffer falls back to 8388608. Hex is
  // accepted: 0x1F4 is 500 and 0x1000000 is 16777216.
  const Case cases[] = {
      // Rejected ports keep the previous value (4242 here).
      {"VexaPort = 0", port, 4242},
      {"VexaPort = 65535", port, 4242},
      {"VexaPort = 65534", port, 65534},
      {"VexaPort = 1", port, 1},
      {"VexaPort = 0x1F4", port, 500},
      {"VexaPort = 12ab", port, 4242},
      {"VexaPort = 4295032831", port, 4242},  // does not fit an int: rejected, not truncated
      {"", port, 4242},
      {"TCPMSS = 19", mss, 0},
      {"TCPMSS = 1461", mss, 0},
      {"TCPMSS = 20", mss, 20},
      {"TCPMSS = 1460", mss, 1460},
      {"TCPMSS = 4294967316", mss, 0},  // 2^32 + 20 must not pass as 20
      {"TCPMSS = soon", mss, 0},
      {"CPUCore = 0", cores, 0},
      {"CPUCore = 65", cores, 0},
      {"CPUCore = 64", cores, 64},
      {"CPUCore = 1", cores, 1},
      {"DriverType = -1", driver, 0},
      {"DriverType = 5", driver, 0},
      {"DriverType = 4", driver, 4},
      {"", driver, 0},
      {"", logType, 1},
      {"AddPolicyLogType = Off", logType, 1},
      {"AddPolicyLogType = Minimum", logType, 2},
      {"AddPolicyLogType = minimum", logType, 3},
      {"AddPolicyLogType = Full", logType, 3},
      {"", statistics, true},
      {"StatisticsEnable = No", statistics, false},
      {"StatisticsEnable = maybe", statistics, true},
      {"", cache, true},
      {"CacheStatus = off", cache, false},
      {"CacheStatus = 0", cache, false},
      {"", traffics, false},
      {"LoggingTraffics = Yes", traffics, true},
      {"LoggingTraffics = on", traffics, true},
      {"LoggingTraffics = 1", traffics, true},
      {"LoggingTraffics = maybe", traffics, false},
      {"", live, true},  // with a file, live logging defaults to on
      {"AlloyLoggingTraffics = false", live, false},
      {"", dynamic, false},
      {"DynamicPort = TRUE", dynamic, true},
      // Out of range or unreadable: the generous default, never a tiny buffer.
      {"", receiveBuffer, 8388608},
      {"QueueReceiveBuffer = 65536", receiveBuffer, 65536},
      {"QueueReceiveBuffer = 65535", receiveBuffer, 8388608},
      {"QueueReceiveBuffer = 268435456", receiveBuffer, 268435456},
      {"QueueReceiveBuffer = 268435457", receiveBuffer, 8388608},
      {"QueueReceiveBuffer = 0x1000000", receiveBuffer, 16777216},
      {"QueueReceiveBuffer = 0", receiveBuffer, 8388608},
      {"QueueReceiveBuffer = -4194304", receiveBuffer, 8388608},
      {"QueueReceiveBuffer = 4295032832", receiveBuffer, 8388608},  // 2^32 + 65536: no truncation
      {"QueueReceiveBuffer = 8M", receiveBuffer, 8388608},
      // Names are matched without regard to case.
      {"tcpmss = 1400", mss, 1400},
  };
  for (const Case& c : cases) {
    // AddPolicyLogType values match case-sensitively. Off gives 1, Minimum gives 2, and any other
    // text, lowercase minimum included, gives 3. An absent key gives 1.
    EXPECT_EQ(c.field(load(c.line)), c.expected) << "line: " << c.line;
  }
}

TEST_F(TolvSettingTest, VirtualNetworkAcceptance) {
  struct Case {
    const char* address;
    const char* mask;
    bool accepted;
  };
  const Case cases[] = {
      {"10.1.0.0", "255.255.0.0", true},
      {"172.16.0.0", "255.240.0.0", true},
      {"10.1.2.3", "255.255.255.255", true},
      {"10.1.2.3", "255.255.0.0", false},   // host bits set
      {"10.1.0.0", "255.0.255.0", false},   // mask not contiguous
      {"192.168.0.0", "0.0.0.0", false},    // empty mask
      {"0.0.0.0", "255.255.0.0", false},
      {"255.255.255.255", "255.255.255.255", false},
      {"10.1.2.3", nullptr, false},         // mask missing: not a /32
      {nullptr, "255.255.0.0", false},
      {"ten.one.0.0", "255.255.0.0", false},
  };
  for (const Case& c : cases) {
    std::string body;
    // A null entry leaves that key out of the file, so the lone-address and lone-mask cases test a
    // missing half.
    if (c.address) body += std::string("VirtualIP = ") + c.address + "\n";
    if (c.mask) body += std::string("VirtualIPSubnet = ") + c.mask + "\n";
    const TOLVSetting setting = load(body);
    const std::string label = std::string(c.address ? c.address : "-") + "/" + (c.mask ? c.mask : "-");
    if (c.accepted) {
      EXPECT_EQ(setting.virtualIP, host(c.address)) << label;
      EXPECT_EQ(setting.virtualIPSubnet, host(c.mask)) << label;
    } else {
      EXPECT_EQ(setting.virtualIP, host("10.252.0.0")) << label;
      EXPECT_EQ(setting.virtualIPSubnet, host("255.252.0.0")) << label;
    }
  }
}

TEST_F(TolvSettingTest, PatListSkipsUnusableAddressesAndKeepsSeven) {
  TOLVSetting mixed = load("PATIP = 1.2.3.4,0.1.2.3,5.6.7.255,8.8.8.8");
  EXPECT_EQ(mixed.patIPs, (std::array<uint32_t, 8>{host("1.2.3.4"), host("8.8.8.8")}));

  TOLVSetting ten = load("PATIP = 10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7,10.0.0.8,"
                         "10.0.0.9,10.0.0.10");
  // Of ten addresses, the first seven are kept in their order and the eighth slot stays 0.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(ten.patIPs[i], host("10.0.0.1") + i) << i;
  EXPECT_EQ(ten.patIPs[7], 0u);

  TOLVSetting direct;
  patConfigs("1.2.3.0;;junk;192.168.7.9", ";", direct);
  EXPECT_EQ(direct.patIPs, (std::array<uint32_t, 8>{host("192.168.7.9")}));
}

TEST_F(TolvSettingTest, UnreadableFileLoadsNothing) {
  // A directory exists but is no INI file: every key reads as absent.
  TOLVSetting fromDirectory;
  fromDirectory.tcpMss = 1000;
  // A directory counts as present, so the load returns true and every field takes its absent-key
  // value: MSS 0, port 999, log type 1, live logging on.
  EXPECT_TRUE(loadTolvConfigFile(fromDirectory, m_dir.path()));
  EXPECT_EQ(fromDirectory.tcpMss, 0);
  EXPECT_EQ(fromDirectory.vexaPort, 999);
  EXPECT_EQ(fromDirectory.addPolicyLogType, 1);
  EXPECT_TRUE(fromDirectory.alloyLoggingTraffics);

  // The explicit length keeps the string intact past its embedded zero byte. None of these bytes
  // yields a TCPMSS value, so the field stays 0.
  writeFile(m_path, std::string("\xff\x00[TOLV\n=\n\x01\x02 = [\nTCPMSS\n", 22));
  TOLVSetting fromGarbage;
  EXPECT_TRUE(loadTolvConfigFile(fromGarbage, m_path));
  EXPECT_EQ(fromGarbage.tcpMss, 0);
}

// The engine's copy holds the port, MSS and addresses in network order.
TOLVSetting engineCopyOf(const TOLVSetting& setting) {
  // Copies every field, then converts the port, the MSS and all eight PAT slots to network order,
  // so that reloading an unchanged file finds no difference.
  TOLVSetting copy = setting;
  copy.tcpMss = htons(setting.tcpMss);
  copy.vexaPort = htons(setting.vexaPort);
  for (size_t i = 0; i < 8; ++i) copy.patIPs[i] = htonl(setting.patIPs[i]);
  return copy;
}

TEST_F(TolvSettingTest, ReloadReportsTheFirstKindOfChange) {
  const std::string base =
      "TCPMSS = 1300\nPATIP = 10.1.2.3,172.16.5.9\nLoggingTraffics = true\nAlloyLoggingTraffics = false\n"
      "AddPolicyLogType = Minimum\n";
  // The running copy is built from base, so reloading base itself must report no change.
  TOLVSetting engine = engineCopyOf(load(base));
  struct Case {
    std::string body;
    int expected;
  };
  // Port, core count, dynamic port and receive buffer differences report TOLV_CHANGE_NONE.
  // Dropping the second PAT address counts as an MSS/PAT change, and both logging flags share one
  // kind.
  const Case cases[] = {
      {base, TOLV_CHANGE_NONE},
      {base + "VexaPort = 2000\nCPUCore = 4\nDynamicPort = yes\nQueueReceiveBuffer = 1048576\n",
       TOLV_CHANGE_NONE},  // need a restart
      {base + "TCPMSS = 1200\n", TOLV_CHANGE_MSS_PAT},
      {"TCPMSS = 1300\nPATIP = 10.1.2.3\nLoggingTraffics = true\nAlloyLoggingTraffics = false\n"
       "AddPolicyLogType = Minimum\n",
       TOLV_CHANGE_MSS_PAT},
      {base + "LoggingTraffics = false\n", TOLV_CHANGE_LOGGING_TRAFFICS},
      {base + "AlloyLoggingTraffics = true\n", TOLV_CHANGE_LOGGING_TRAFFICS},
      {base + "AddPolicyLogType = Full\n", TOLV_CHANGE_POLICY_LOG_TYPE},
      // Several changes: the MSS/PAT kind is reported first.
      {base + "AddPolicyLogType = Full\nTCPMSS = 1100\n", TOLV_CHANGE_MSS_PAT},
  };
  for (const Case& c : cases) {
    writeFile(m_path, "[TOLV]\n" + c.body);
    TOLVSetting fresh;
    EXPECT_EQ(reloadTolvConfigFile(fresh, engine, m_path), c.expected) << c.body;
  }

  TOLVSetting fresh;
  EXPECT_EQ(reloadTolvConfigFile(fresh, engine, m_dir.file("absent.ini")), TOLV_CHANGE_NONE);
}

TEST_F(TolvSettingTest, ServicePolicyFlagIsActedOnOnceAndWrittenBack) {
  // A comment line and a second section are included so the rewrite can be checked for keeping the
  // rest of the file.
  writeFile(m_path, "; settings\n[TOLV]\nTCPMSS = 1300\nUpdateServicePolicy = true\n\n[Tolv_Common_Log]\nLevel = info\n");
  TOLVSetting loaded;
  ASSERT_TRUE(loadTolvConfigFile(loaded, m_path));
  TOLVSetting engine = engineCopyOf(loaded);
  engine.serverIPs[3] = 77;  // taken over from the fresh (empty) server table

  TOLVSetting fresh;
  EXPECT_EQ(reloadTolvConfigFile(fresh, engine, m_path), TOLV_CHANGE_SERVICE_POLICY);
  // Acting on the flag leaves all sixteen server entries at zero.
  EXPECT_EQ(engine.serverIPs, (std::array<uint32_t, 16>{}));

  const std::string written = readFile(m_path);
  EXPECT_EQ(written.rfind("\xEF\xBB\xBF", 0), 0u) << "no UTF-8 byte-order mark";
  // The flag is written back as false, so the next reload does not act on it again.
  EXPECT_NE(written.find("UpdateServicePolicy = false"), std::string::npos) << written;
  EXPECT_NE(written.find("[Tolv_Common_Log]"), std::string::npos) << "other sections must survive";
  EXPECT_NE(written.find("Level = info"), std::string::npos);

  TOLVSetting again;
  // With the flag now false on disk and nothing else changed, the second reload reports no change.
  EXPECT_EQ(reloadTolvConfigFile(again, engine, m_path), TOLV_CHANGE_NONE);
}

}  // namespace

namespace {

// The shipped sample must stay loadable and mean what its comments say.
TEST(TolvSettingSample, ExampleFileLoads) {
  TOLVSetting setting;
  ASSERT_TRUE(loadTolvConfigFile(setting, std::string(VEXA_EXAMPLES_DIR) + "/client.ini"));
  EXPECT_EQ(setting.vexaPort, 999);
  EXPECT_EQ(setting.tcpMss, 1360);
  EXPECT_EQ(setting.cpuCore, 2);
  EXPECT_EQ(setting.virtualIP, host("10.252.0.0"));
  EXPECT_EQ(setting.addPolicyLogType, 2);
  EXPECT_TRUE(setting.alloyLoggingTraffics);
  // A zero first slot means the sample loads no PAT address.
  EXPECT_EQ(setting.patIPs[0], 0u);
  EXPECT_EQ(setting.queueReceiveBuffer, 8u << 20);
}

}  // namespace
