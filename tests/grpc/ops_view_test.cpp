// The operator's view: association counters summed over workers, the policy
// listing in match order with structured fields and no keys, the status and
// client answers of the service, the kernel queue's counters, and vexactl's
// tables.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "grpc/kernel_queue_stats.h"
#include "grpc/policy_listing.h"
#include "grpc/vexa_c_service.h"
#include "grpc/vexa_ops_service.h"
#include "grpc/vexactl/ops_tables.h"
#include "grpc/vexactl/policy_set_file.h"
#include "grpc_test_support.h"
#include "vexa/tunnel/association_counters.h"

namespace ops = varnek::vexa_ops;
namespace msg = varnek::vexa_c_messages;

namespace {

// Each worker counts under its own index together with the worker count. totals() adds all the
// slots together.
TEST(AssociationCounters, WorkersCountApartAndReadersSeeTheSum) {
  AssociationCounters counters;
  // Fresh counters read zero everywhere, including lastUsed.
  EXPECT_EQ(counters.totals().packetsOut, 0u);
  EXPECT_EQ(counters.totals().lastUsed, 0);

  constexpr uint32_t kWorkers = 4;
  constexpr uint64_t kPackets = 20000;
  std::vector<std::thread> workers;
  for (uint32_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&counters, w] {
      for (uint64_t i = 0; i < kPackets; ++i) {
        counters.countOut(w, kWorkers, 100);
        counters.countIn(w, kWorkers, 60);
        // i % 1000 == 0 hits 20 times per worker (i = 0 through 19000), and i % 5000 == 0 hits 4
        // times. That gives 80 replay drops and 16 integrity drops in total.
        if (i % 1000 == 0) counters.countReplayDrop(w, kWorkers);
        if (i % 5000 == 0) counters.countIntegrityDrop(w, kWorkers);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  // A worker beyond the association's handles is not counted anywhere.
  counters.countOut(kWorkers, kWorkers, 100);

  const AssociationCounters::Totals t = counters.totals();
  EXPECT_EQ(t.packetsOut, kWorkers * kPackets);
  EXPECT_EQ(t.bytesOut, kWorkers * kPackets * 100);
  EXPECT_EQ(t.packetsIn, kWorkers * kPackets);
  EXPECT_EQ(t.bytesIn, kWorkers * kPackets * 60);
  EXPECT_EQ(t.replayDrops, kWorkers * (kPackets / 1000));
  EXPECT_EQ(t.integrityDrops, kWorkers * (kPackets / 5000));
  const int64_t now = std::time(nullptr);
  // lastUsed holds wall-clock seconds from the last count, so the check allows two seconds of
  // slack.
  EXPECT_LE(std::abs(t.lastUsed - now), 2);
}

// Returns whatever the test stores in facts and bindings, so status and client answers can be
// checked field by field.
class FakeView : public varnek::IVexaOpsView {
 public:
  varnek::EngineStatusFacts engineStatus() override { return facts; }
  std::vector<varnek::ClientFacts> clients() override { return bindings; }
  varnek::EngineStatusFacts facts;
  std::vector<varnek::ClientFacts> bindings;
};

// Both services share one FakeEngine and one policy store path: the control service applies policy
// sets, and the ops service reads them back. The ops service's third path is a kernel queue
// counter file that each test either writes or leaves missing.
class OpsServiceTest : public ::testing::Test {
 protected:
  // Pushes an example policy set through the controller's service, as vexactl does.
  void apply(const std::string& example) {
    msg::PoliciesRequest request;
    std::string error;
    // Parses an example policy file from the source tree into a request. The parser's error text
    // is printed if parsing fails.
    ASSERT_TRUE(readPolicySetFile(std::string(VEXA_SOURCE_DIR) + "/examples/policies/" + example, request, error))
        << error;
    google::protobuf::Empty empty;
    ASSERT_TRUE(control.applyPolicies(nullptr, &request, &empty).ok());
  }
  ops::PolicyList list() {
    ops::PolicyList out;
    google::protobuf::Empty empty;
    EXPECT_TRUE(service.ListPolicies(nullptr, &empty, &out).ok());
    return out;
  }

  CapturedLog common{"common"};
  CapturedLog policies{"policies"};
  // Members are initialized in declaration order, so dir exists before the engine and both
  // services take paths from it.
  TempDir dir;
  FakeEngine engine{dir.file("modern_policy.ini")};
  FakeView view;
  varnek::VexaCGrpcService control{engine, dir.file("modern_policy.ini")};
  varnek::VexaOpsService service{engine, view, dir.file("nfnetlink_queue")};
};

TEST_F(OpsServiceTest, PoliciesAreListedInMatchOrderAsTheOperatorWroteThem) {
  apply("advanced.yaml");
  apply("server-access.yaml");
  const ops::PolicyList l = list();

  // Outbound first, then inbound; each: priority, by destination, by source, general.
  std::vector<std::string> order;
  for (const ops::Policy& p : l.policies()) order.push_back(p.direction() + " " + p.table() + " " + p.key());
  // Eight rows: five outbound, then three inbound. General entries have no key, so each of their
  // strings ends with a space.
  const std::vector<std::string> want = {"out by-destination 10.9.0.5", "out by-source 10.9.0.5", "out general ",
                                         "out general ",                "out general ",           "in by-destination 10.9.0.5",
                                         "in by-source 10.9.0.5",       "in general "};
  ASSERT_EQ(order, want);

  // The general outbound list keeps the batch's order.
  const ops::Policy& tunnel = l.policies(2);
  EXPECT_EQ(tunnel.source().text(), "10.1.0.0/16");
  EXPECT_EQ(tunnel.source().kind(), "subnet");
  EXPECT_EQ(tunnel.source().prefix_length(), 16u);
  EXPECT_EQ(tunnel.destination().address(), "10.2.0.0");
  EXPECT_EQ(tunnel.action(), "apply");
  EXPECT_EQ(tunnel.spi(), 1001u);
  EXPECT_EQ(tunnel.hash_algorithm(), "sha1");
  EXPECT_EQ(tunnel.cipher_algorithm(), "aes");
  EXPECT_EQ(tunnel.tunnel_local(), "192.0.2.1");
  // Port 1560 is FakeEngine's default tunnel port, which is stored as htons(1560).
  EXPECT_EQ(tunnel.outer_destination(), "198.51.100.2:1560");
  EXPECT_EQ(tunnel.protocol_name(), "any");

  const ops::Policy& web = l.policies(3);
  EXPECT_EQ(web.destination().kind(), "range");
  EXPECT_EQ(web.destination().text(), "203.0.113.10-203.0.113.20");
  EXPECT_EQ(web.protocol_name(), "tcp");
  EXPECT_EQ(web.destination_ports().from(), 80u);
  EXPECT_EQ(web.destination_ports().to(), 443u);
  EXPECT_EQ(web.source_ports().from(), 0u);
  EXPECT_EQ(web.action(), "forward");
  // A forwarding entry has no association, so it carries no counters.
  EXPECT_FALSE(web.has_counters());

  EXPECT_EQ(l.policies(4).source().text(), "any");
  EXPECT_EQ(l.policies(4).action(), "reject");

  const ops::Policy& in = l.policies(7);
  EXPECT_EQ(in.spi(), 1002u);
  EXPECT_EQ(in.nat(), "no-nat");

  // The keyed server access entries: the client's address, its user, UDP 5000-5010.
  const ops::Policy& access = l.policies(1);
  EXPECT_EQ(access.type(), "SO");
  EXPECT_EQ(access.user_id(), 7u);
  EXPECT_EQ(access.source().text(), "10.9.0.5");
  EXPECT_EQ(access.destination_ports().from(), 5000u);
  EXPECT_EQ(access.destination_ports().to(), 5010u);
  EXPECT_EQ(access.hash_algorithm(), "sha256");
  EXPECT_EQ(access.cipher_algorithm(), "aes256");
}

TEST_F(OpsServiceTest, ListingNeverCarriesKeys) {
  apply("advanced.yaml");
  const std::string wire = list().SerializeAsString();
  // None of these eight-byte sequences may appear anywhere in the serialized listing.
  for (const char* hex : {"\x00\x01\x02\x03\x04\x05\x06\x07", "\x10\x11\x12\x13\x14\x15\x16\x17",
                          "\x20\x21\x22\x23\x24\x25\x26\x27", "\x30\x31\x32\x33\x34\x35\x36\x37"})
    EXPECT_EQ(wire.find(std::string(hex, 8)), std::string::npos);
  const std::string json = toJson(list());
  EXPECT_EQ(json.find("0001020304050607"), std::string::npos);
  // JSON field names ending in "_key" must not appear either.
  EXPECT_EQ(json.find("_key"), std::string::npos);
}

TEST_F(OpsServiceTest, AssociationTrafficIsSummedOverWorkers) {
  apply("advanced.yaml");
  // With only advanced.yaml applied, the front of the general outbound list is the SPI 1001
  // tunnel. Its handle count of 2 matches FakeEngine's workerCount.
  CSPADEntry& out = *engine.tables.generalOutbound().front();
  ASSERT_EQ(out.sa.spi, 1001u);
  const uint32_t workers = out.sa.handleCount;
  ASSERT_EQ(workers, 2u);
  // Outbound: 3 packets across workers 0 and 1, and 1400 + 600 + 100 = 2100 bytes.
  out.counters.countOut(0, workers, 1400);
  out.counters.countOut(1, workers, 600);
  out.counters.countOut(1, workers, 100);
  CSPADEntry& in = *engine.tables.generalInbound().front();
  // Inbound: 1 packet of 84 bytes, one replay drop, and integrity drops from both workers, which
  // makes 2.
  in.counters.countIn(1, workers, 84);
  in.counters.countReplayDrop(0, workers);
  in.counters.countIntegrityDrop(1, workers);
  in.counters.countIntegrityDrop(0, workers);

  const ops::PolicyList l = list();
  const ops::AssociationCounters& o = l.policies(0).counters();
  EXPECT_EQ(o.packets_out(), 3u);
  EXPECT_EQ(o.bytes_out(), 2100u);
  EXPECT_EQ(o.packets_in(), 0u);
  EXPECT_GT(o.last_used(), 0);
  // Here, index 3 is the only inbound entry, after the three general outbound ones.
  const ops::AssociationCounters& i = l.policies(3).counters();
  EXPECT_EQ(l.policies(3).spi(), 1002u);
  EXPECT_EQ(i.packets_in(), 1u);
  EXPECT_EQ(i.bytes_in(), 84u);
  EXPECT_EQ(i.replay_drops(), 1u);
  EXPECT_EQ(i.integrity_drops(), 2u);
}

TEST_F(OpsServiceTest, ARefusedPolicyLockAnswersUnavailable) {
  // lockPolicies now throws, and ListPolicies must turn that into UNAVAILABLE. The flag is cleared
  // again afterwards.
  engine.failLocking = true;
  ops::PolicyList out;
  google::protobuf::Empty empty;
  EXPECT_EQ(service.ListPolicies(nullptr, &empty, &out).error_code(), grpc::StatusCode::UNAVAILABLE);
  engine.failLocking = false;
}

TEST_F(OpsServiceTest, StatusCarriesTheEngineFactsAndTheKernelQueueCounters) {
  // Two rows in the kernel's queue format. The expectations read the first field as the queue
  // number, the third as waiting, the sixth as queue-full drops and the seventh as socket-full
  // drops.
  std::ofstream(dir.file("nfnetlink_queue")) << "    0  12345     3 2 65531     7    41 900 1\n"
                                             << "    1  12346     0 2 65531     0     0   5 1\n";
  view.facts.uptimeSeconds = 192;
  view.facts.state = "running";
  view.facts.workers = 2;
  view.facts.queueLength = 5;
  view.facts.eventCounters = {{"AntiReplay", 3}, {"DecFail", 0}};
  view.facts.traffic.userBytesSent = 1536;
  view.facts.clients = 1;
  apply("advanced.yaml");

  ops::StatusResponse status;
  google::protobuf::Empty empty;
  ASSERT_TRUE(service.GetStatus(nullptr, &empty, &status).ok());
  EXPECT_FALSE(status.version().empty());
  EXPECT_EQ(status.engine_state(), "running");
  EXPECT_EQ(status.driver(), "NFQUEUE");
  // The status reports the port in host order, as 1560.
  EXPECT_EQ(status.tunnel_port(), 1560u);
  // advanced.yaml adds four entries: three outbound and one inbound.
  EXPECT_EQ(status.policies(), 4u);
  ASSERT_EQ(status.kernel_queues_size(), 2);
  EXPECT_EQ(status.kernel_queues(0).waiting(), 3u);
  EXPECT_EQ(status.kernel_queues(0).queue_dropped(), 7u);
  EXPECT_EQ(status.kernel_queues(0).user_dropped(), 41u);
  EXPECT_EQ(status.kernel_queues(1).queue_number(), 1u);
  ASSERT_EQ(status.event_counters_size(), 2);
  EXPECT_EQ(status.event_counters(0).name(), "AntiReplay");
  EXPECT_EQ(status.event_counters(0).value(), 3u);
  EXPECT_EQ(status.traffic().user_bytes_sent(), 1536u);

  const std::string text = renderStatus(status);
  EXPECT_NE(text.find("uptime "), std::string::npos) << text;
  // 192 seconds of uptime is rendered as 3m12s.
  EXPECT_NE(text.find(" 3m12s\n"), std::string::npos) << text;
  EXPECT_NE(text.find("7 dropped (queue full), 41 dropped (socket full)"), std::string::npos) << text;
  EXPECT_NE(text.find("AntiReplay"), std::string::npos) << text;
  // Counters with value zero are summed up rather than listed by name.
  EXPECT_EQ(text.find("DecFail"), std::string::npos) << "zero counters are summed up, not listed\n" << text;
}

// No queue file is written here. GetStatus still succeeds, returns no rows, and puts an error
// naming the file in its answer.
TEST_F(OpsServiceTest, UnreadableKernelCountersAreReportedNotFatal) {
  ops::StatusResponse status;
  google::protobuf::Empty empty;
  ASSERT_TRUE(service.GetStatus(nullptr, &empty, &status).ok());
  EXPECT_EQ(status.kernel_queues_size(), 0);
  EXPECT_NE(status.kernel_queue_error().find("nfnetlink_queue"), std::string::npos);
}

TEST_F(OpsServiceTest, ClientsAreListedWithDottedAddresses) {
  varnek::ClientFacts c;
  c.natAddress = netIp("203.0.113.5");
  // natPort is stored in network order, and the answer gives 40001.
  c.natPort = htons(40001);
  c.realAddress = netIp("192.168.1.20");
  c.virtualAddress = netIp("10.252.0.1");
  c.userId = 7;
  c.lastSeen = std::time(nullptr) - 75;
  c.bytesSent = 2048;
  view.bindings = {c};
  ops::ClientList clients;
  google::protobuf::Empty empty;
  ASSERT_TRUE(service.ListClients(nullptr, &empty, &clients).ok());
  ASSERT_EQ(clients.clients_size(), 1);
  const ops::Client& got = clients.clients(0);
  EXPECT_EQ(got.nat_address(), "203.0.113.5");
  EXPECT_EQ(got.nat_port(), 40001u);
  EXPECT_EQ(got.real_address(), "192.168.1.20");
  EXPECT_EQ(got.virtual_address(), "10.252.0.1");
  EXPECT_EQ(got.specific_address(), "");
  EXPECT_EQ(got.user_id(), 7u);

  // Rendering with now equal to lastSeen + 75 gives "1m15s ago", and 2048 bytes print as "2KB".
  const std::string text = renderClients(clients, c.lastSeen + 75);
  EXPECT_NE(text.find("203.0.113.5:40001"), std::string::npos) << text;
  EXPECT_NE(text.find("1m15s ago"), std::string::npos) << text;
  EXPECT_NE(text.find("2KB"), std::string::npos) << text;
}

TEST(KernelQueueRows, MalformedLinesAreSkipped) {
  // The garbage line and the four-field line are skipped. The last line is kept even with queue
  // number 65535 and the largest 64-bit drop count.
  const auto rows = varnek::parseKernelQueueRows(
      "    0  4242   10 2 65531   100   200 77 1\n"
      "garbage line\n"
      "    3  4243    1 2\n"
      "   65535  1   0 2 65531  18446744073709551615 0 1 1\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].waiting, 10u);
  EXPECT_EQ(rows[0].queueDropped, 100u);
  EXPECT_EQ(rows[0].userDropped, 200u);
  EXPECT_EQ(rows[1].queueNumber, 65535u);
  EXPECT_EQ(rows[1].queueDropped, 18446744073709551615ull);
}

TEST(OpsTables, ReadableBytesAndAges) {
  // Whole multiples print without a decimal. 1536 is 1.5KB, and 1572864 is 1.5 × 1048576, which
  // prints as 1.5MB.
  const std::pair<uint64_t, const char*> bytes[] = {
      {0, "0B"}, {1023, "1023B"}, {1536, "1.5KB"}, {2048, "2KB"}, {1048576, "1MB"}, {1572864, "1.5MB"}};
  for (const auto& [n, text] : bytes) EXPECT_EQ(readableBytes(n), text) << n;
  const std::pair<int64_t, const char*> ages[] = {
      {0, "0s"}, {59, "59s"}, {60, "1m00s"}, {192, "3m12s"}, {3600, "1h00m"}, {3 * 86400 + 7200, "3d02h"}, {-5, "0s"}};
  for (const auto& [n, text] : ages) EXPECT_EQ(formatAge(n), text) << n;
}

TEST(OpsTables, ColumnsLineUp) {
  // The second list marks right-aligned columns. Columns are padded to their widest cell and
  // separated by two spaces. A trailing empty cell leaves no trailing spaces, as in the second
  // row.
  TextTable table({"NAME", "COUNT", "NOTE"}, {false, true, false});
  table.add({"a", "1", "x"});
  table.add({"longer name", "12345", ""});
  const std::string text = table.render();
  std::istringstream lines(text);
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(header, "NAME         COUNT  NOTE");
  EXPECT_EQ(first, "a                1  x");
  EXPECT_EQ(second, "longer name  12345");
}

TEST_F(OpsServiceTest, PolicyTableShowsEveryEntryOnOneAlignedLine) {
  apply("advanced.yaml");
  const std::string text = renderPolicies(list(), std::time(nullptr));
  std::istringstream lines(text);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // One header line plus the four entries of advanced.yaml.
  ASSERT_EQ(rows.size(), 5u) << text;
  // The SPI column is right-aligned: its cells end where the header ends.
  const size_t spiEnd = rows[0].find("SPI") + 3;
  EXPECT_EQ(rows[1].substr(spiEnd - 4, 4), "1001") << text;
  EXPECT_EQ(rows[2].substr(spiEnd - 1, 1), "-") << text;
  EXPECT_NE(rows[1].find("10.1.0.0/16"), std::string::npos);
  EXPECT_NE(rows[1].find("1001"), std::string::npos);
  EXPECT_NE(rows[1].find("sha1/aes"), std::string::npos);
  // An association that has never carried traffic shows "never" as its last use.
  EXPECT_NE(rows[1].find("never"), std::string::npos);
  EXPECT_NE(rows[2].find("203.0.113.10-203.0.113.20"), std::string::npos);
  EXPECT_NE(rows[2].find("80-443"), std::string::npos);
  const size_t source = rows[0].find("SOURCE");
  // SOURCE is left-aligned, so each row has text in the column where the header word starts.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_NE(rows[i][source], ' ') << rows[i];
}

}  // namespace
