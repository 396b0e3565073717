// Policy text lines and files.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "policy_test_support.h"

namespace {

// One policy line and the entry fields it should yield; addresses are dotted and ports are in host
// order, converted with ip() and port() before comparing.
struct LineCase {
  const char* line;
  uint32_t type, uid;
  const char *src, *srcMask, *dst, *dstMask;
  uint32_t protocol;
  uint16_t srcFrom, srcTo, dstFrom, dstTo;
  const char* vip;
  uint32_t action;
  uint8_t srcRange, dstRange, compress;
};

// A parsed "me" or a /32 prefix shows up as this all-ones address in the entry.
const char* const kMe = "255.255.255.255";

// Token order: keyword, user id, direction, source (addr/prefix or addr mask), destination
// likewise, protocol, source ports, destination ports, vip, action, then the source-range,
// destination-range and compress flags. Keywords are case-insensitive, and a port range may use
// ':' instead of '-'.
const LineCase kLines[] = {
    {"vexa_spad 0 out 192.0.2.0/24 198.51.100.0 255.255.255.0 6 0-0 443-443 255.255.255.255 forward 0 0 0", SPAD_GO,
     0, "192.0.2.0", "255.255.255.0", "198.51.100.0", "255.255.255.0", 6, 0, 0, 443, 443, kMe, ACTION_FORWARD, 0, 0,
     0},
    {"VEXA_SPAD 0 OUT ME/32 0.0.0.0/0 0 0-0 0-0 0.0.0.0 FORWARD 0 0 0", SPAD_GO, 0, kMe, kMe, "0.0.0.0", "0.0.0.0", 0,
     0, 0, 0, 0, "0.0.0.0", ACTION_FORWARD, 0, 0, 0},
    {"vexa_spad 12 in 10.1.0.0/16 me 255.255.255.255 17 1024:65535 53-53 0.0.0.0 reject 0 0 1", SPAD_GI, 12,
     "10.1.0.0", "255.255.0.0", kMe, kMe, 17, 1024, 65535, 53, 53, "0.0.0.0", ACTION_REJECT, 0, 0, 1},
    // Any direction word but "out" is inbound; unknown actions reject.
    {"vexa_spad 3 sideways 10.1.2.250 10.1.3.5 10.2.0.0/40 6 0-0 0-0 10.252.0.9 drop 1 0 0", SPAD_GI, 3,
     "10.1.2.250", "10.1.3.5", "10.2.0.0", kMe, 6, 0, 0, 0, 0, "10.252.0.9", ACTION_REJECT, 1, 0, 0},
    // Invalid quads read as 0.0.0.0, a prefix that is not a number as 0, a user that is not a number as 0.
    {"vexa_spad abc in 10.0.0.256/8 10.0.0 255.0.0.0.0 0 0-0 0-0 1.2.3 forward 1 1 0", SPAD_GI, 0, "0.0.0.0",
     "255.0.0.0", "0.0.0.0", "0.0.0.0", 0, 0, 0, 0, 0, "0.0.0.0", ACTION_FORWARD, 1, 1, 0},
    {"vexa_spad 0 in 10.1.0.0/x 10.2.0.0/0 0 0-0 0-0 0.0.0.0 forward 0 0 0 trailing words", SPAD_GI, 0, "10.1.0.0",
     "0.0.0.0", "10.2.0.0", "0.0.0.0", 0, 0, 0, 0, 0, "0.0.0.0", ACTION_FORWARD, 0, 0, 0},
};

// The suite is parameterised on top of PolicyTest, so each row gets a fresh engine, tables and log
// capture.
class LineGrammarTest : public PolicyTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineGrammarTest, Fields) {
  const LineCase& c = GetParam();
  std::string error;
  // The parser is static; the tunnel port and local address it takes feed apply lines, and error
  // receives a reason on failure.
  auto e = CSPADTables::toSpadEntry(c.line, engine.tunnel, ip("198.51.100.9"), &error);
  ASSERT_NE(e, nullptr) << error;
  EXPECT_EQ(e->type, c.type);
  EXPECT_EQ(e->uid, c.uid);
  EXPECT_EQ(e->srcAddr, ip(c.src));
  EXPECT_EQ(e->srcMask, ip(c.srcMask));
  EXPECT_EQ(e->dstAddr, ip(c.dst));
  EXPECT_EQ(e->dstMask, ip(c.dstMask));
  EXPECT_EQ(e->protocol, c.protocol);
  // Entries hold ports in network order, hence the port() conversion here.
  EXPECT_EQ(e->srcPortFrom, port(c.srcFrom));
  EXPECT_EQ(e->srcPortTo, port(c.srcTo));
  EXPECT_EQ(e->dstPortFrom, port(c.dstFrom));
  EXPECT_EQ(e->dstPortTo, port(c.dstTo));
  EXPECT_EQ(e->vip, ip(c.vip));
  EXPECT_EQ(e->action, c.action);
  EXPECT_EQ(e->srcIsRange, c.srcRange);
  EXPECT_EQ(e->dstIsRange, c.dstRange);
  EXPECT_EQ(e->compress, c.compress);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineGrammarTest, ::testing::ValuesIn(kLines));

TEST_F(PolicyTest, ApplyLinesCarryKeysAndEndpoints) {
  // After the three flags, an apply line carries the digest name and hex key, the cipher name and
  // hex key, the NAT address, the SPI, the local tunnel end and the remote end with an optional
  // :port.
  const std::string out =
      "vexa_spad 4 out 10.1.0.0/16 10.2.0.0/16 0 0-0 0-0 255.255.255.255 apply 0 0 1 SHA1 "
      "000102030405060708090A0B0C0D0E0F10111213 aes 0f0e0d0c0b0a09080706050403020100 0.0.0.0 5001 me "
      "203.0.113.5:1999";
  auto e = CSPADTables::toSpadEntry(out, engine.tunnel, ip("198.51.100.9"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->action, ACTION_APPLY);
  EXPECT_EQ(e->hashAlg, spadAlgId("sha1"));
  EXPECT_EQ(e->cipherAlg, spadAlgId("aes"));
  // Keys are decoded two hex digits per byte: the 40-digit key fills bytes 0 to 19 and byte 20
  // stays zero.
  EXPECT_EQ(e->hashKey[0], 0x00);
  EXPECT_EQ(e->hashKey[10], 0x0A);
  EXPECT_EQ(e->hashKey[19], 0x13);
  EXPECT_EQ(e->hashKey[20], 0x00);
  EXPECT_EQ(e->cipherKey[0], 0x0F);
  EXPECT_EQ(e->cipherKey[15], 0x00);
  EXPECT_EQ(e->sa.spi, 5001u);
  EXPECT_EQ(e->tunnelLocal, ip("198.51.100.9")) << "me is the first local address itself";
  EXPECT_EQ(e->sa.ipParam.source, ip("198.51.100.9"));
  // The local end takes the engine's tunnel port, while the remote port 1999 comes from the line.
  EXPECT_EQ(e->sa.udpParam.sourcePort, engine.tunnel);
  EXPECT_EQ(e->tunnelRemote, ip("203.0.113.5"));
  EXPECT_EQ(e->sa.udpParam.destinationPort, port(1999));

  // An inbound apply line may end right after the SPI, leaving tunnelLocal at 0.
  const std::string in =
      "vexa_spad 0 in 10.2.0.0/16 10.1.0.0/16 0 0-0 0-0 0.0.0.0 apply 0 0 0 md5 zz01 none 00 255.255.255.255 5002";
  e = CSPADTables::toSpadEntry(in, engine.tunnel, ip("198.51.100.9"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cipherAlg, 0u);
  // In "zz01" the invalid pair "zz" gives byte 0 and "01" gives byte 1; the cipher "none" gives
  // algorithm 0.
  EXPECT_EQ(e->hashKey[0], 0x00) << "invalid digits count as 0";
  EXPECT_EQ(e->hashKey[1], 0x01);
  EXPECT_EQ(e->natAddr, 0xFFFFFFFFu);
  EXPECT_EQ(e->sa.spi, 5002u);
  EXPECT_EQ(e->tunnelLocal, 0u);
}

TEST_F(PolicyTest, MalformedLinesAreRejectedWithAReason) {
  // head runs through the destination; applyHead runs through the NAT address, so later cases vary
  // only the SPI and the endpoints.
  const std::string head = "vexa_spad 0 out 10.1.0.0/16 10.2.0.0/16 ";
  const std::string applyHead = head + "0 0-0 0-0 0.0.0.0 apply 0 0 0 sha1 00 aes 00 0.0.0.0 ";
  // Cases, in order: keyword only, stop after the destination, stop mid-ports, a non-numeric or
  // oversized protocol, a port above 65535, a port without a dash, a negative port, negative and
  // overflowing prefixes, an overflowing user id, a 130-digit key, SPIs of 2^32 and -1, a missing
  // remote end, and a remote port above 65535.
  const std::vector<std::string> bad = {
      "vexa_spad",
      head,
      head + "6 0-0",
      head + "tcp 0-0 0-0 0.0.0.0 forward 0 0 0",
      head + "300 0-0 0-0 0.0.0.0 forward 0 0 0",
      head + "6 0-70000 0-0 0.0.0.0 forward 0 0 0",
      head + "6 80 0-0 0.0.0.0 forward 0 0 0",
      head + "6 0--1 0-0 0.0.0.0 forward 0 0 0",
      "vexa_spad 0 out 10.1.0.0/-8 10.2.0.0/16 0 0-0 0-0 0.0.0.0 forward 0 0 0",
      "vexa_spad 0 out 10.1.0.0/99999999999 10.2.0.0/16 0 0-0 0-0 0.0.0.0 forward 0 0 0",
      "vexa_spad 99999999999 out 10.1.0.0/16 10.2.0.0/16 0 0-0 0-0 0.0.0.0 forward 0 0 0",
      head + "0 0-0 0-0 0.0.0.0 apply 0 0 0 sha1 " + std::string(130, 'a') + " aes 00 0.0.0.0 1 me me",
      applyHead + "4294967296 me me",
      applyHead + "-1 me me",
      applyHead + "7 me",
      applyHead + "7 me 203.0.113.5:99999",
  };
  for (const std::string& line : bad) {
    std::string error;
    EXPECT_EQ(CSPADTables::toSpadEntry(line, engine.tunnel, 0, &error), nullptr) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
  // A key of exactly 128 digits is fine.
  EXPECT_NE(CSPADTables::toSpadEntry(head + "0 0-0 0-0 0.0.0.0 apply 0 0 0 sha1 " + std::string(128, 'f') +
                                         " aes 00 0.0.0.0 1 me me",
                                     engine.tunnel, 0),
            nullptr);
  // A null entry with an empty error separates text that is not a policy line from a malformed
  // policy line.
  for (const char* other : {"", "   ", "# vexa_spad 0 out", "vexa_spadx 0 out", "forward all"}) {
    std::string error;
    EXPECT_EQ(CSPADTables::toSpadEntry(other, engine.tunnel, 0, &error), nullptr);
    EXPECT_TRUE(error.empty()) << "not a policy line, no complaint: " << other;
  }
}

TEST_F(PolicyTest, ReadingAFileKeepsOrderAndSkipsBadLines) {
  std::istringstream file(
      "# sample\n"
      "vexa_spad 0 out 10.1.0.0/16 10.2.0.0/16 0 0-0 0-0 0.0.0.0 forward 0 0 0\r\n"
      "vexa_spad 0 out 10.1.0.0/16 10.2.0.0/16 tcp 0-0 0-0 0.0.0.0 forward 0 0 0\n"
      "vexa_spad 0 in 10.2.0.0/16 10.1.0.0/16 0 0-0 0-0 0.0.0.0 reject 0 0 0\n"
      "vexa_spad 0 in 10.2.0.0/16 10.1.0.0/16 0 0-0 0-0 0.0.0.0 apply 0 0 0 sha512 00 aes 00 0.0.0.0 21\n"
      "vexa_spad 0 in 10.2.0.0/16 10.1.0.0/16 0 0-0 0-0 0.0.0.0 apply 0 0 0 sha1 00 aes 00 0.0.0.0 22\n"
      "vexa_spad 0 out 10.1.0.0/16 10.2.0.0/16 17 0-0 0-0 0.0.0.0 apply 0 0 0 sha1 00 aes 00 0.0.0.0 23 me "
      "203.0.113.5\n");
  engine.logType = ADD_POLICY_LOG_MINIMUM;
  tables->readSpadFiles(file, tables->generalInbound(), tables->generalOutbound());

  std::vector<uint32_t> in, out;
  // Serials follow file order over both lists. The sha512 line parses and takes 2 before being
  // refused, while the tcp line fails parsing and takes none, so inbound is {1,3} and outbound
  // {0,4}.
  for (const auto& e : tables->generalInbound()) in.push_back(e->serialNumber);
  for (const auto& e : tables->generalOutbound()) out.push_back(e->serialNumber);
  EXPECT_EQ(in, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 4}));
  EXPECT_TRUE(log.contains("Policy line 3 rejected: protocol 'tcp' is not a number"));
  EXPECT_TRUE(log.contains("Algorithm not supported. Policy is not added "));
  // findSPI resolves SPI 22 to the very entry stored at the end of the inbound list.
  EXPECT_EQ(tables->findSPI(22), tables->generalInbound().back().get());
  EXPECT_NE(tables->generalOutbound().back()->sa.macHandles, nullptr);
  EXPECT_EQ(tables->generalOutbound().back()->tunnelLocal, ip("198.51.100.9")) << "me: the first local address";

  // Reading the same text again appends it again.
  std::istringstream again("vexa_spad 0 out 10.1.0.0/16 10.2.0.0/16 0 0-0 0-0 0.0.0.0 forward 0 0 0\n");
  // General lists are not deduplicated, so the same forward line becomes a third outbound entry.
  tables->readSpadFiles(again, tables->generalInbound(), tables->generalOutbound());
  EXPECT_EQ(tables->generalOutbound().size(), 3u);
}

class PolicyFilesTest : public PolicyTest {
 protected:
  PolicyFilesTest() {
    // The directory is per process and is removed in the destructor.
    dir = std::filesystem::temp_directory_path() / ("policy_files_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // HSPAD lines go to the priority lists and GSPAD lines to the general lists, as the tests
    // below show.
    tables->setPolicyFilePaths((dir / "HSPAD.txt").string(), (dir / "GSPAD.txt").string());
  }
  ~PolicyFilesTest() override { std::filesystem::remove_all(dir); }
  void write(const char* name, const std::string& text) { std::ofstream(dir / name) << text; }

  std::filesystem::path dir;
};

TEST_F(PolicyFilesTest, WithoutFilesEverythingIsForwarded) {
  // With neither file present, each general direction gets one forward-all entry and the priority
  // lists stay empty.
  tables->ReadGHSPAD();
  EXPECT_TRUE(log.contains("Client Side: Default Rule is Forward"));
  ASSERT_EQ(tables->generalInbound().size(), 1u);
  ASSERT_EQ(tables->generalOutbound().size(), 1u);
  EXPECT_TRUE(tables->priorityInbound().empty());
  for (const CPacketFormat& p : {packet("10.1.2.3", "10.2.3.4"), packet("192.0.2.1", "198.51.100.2", 1),
                                 packet("10.2.3.4", "10.1.2.3", 17, 53, 53)}) {
    CSPADEntry* out = tables->findOSPAD(0, p);
    CSPADEntry* in = tables->findISPAD(0, p);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(out->action, ACTION_FORWARD);
    EXPECT_EQ(in->action, ACTION_FORWARD);
    // The default forward entry carries the all-ones vip.
    EXPECT_EQ(out->vip, 0xFFFFFFFFu);
  }
}

TEST_F(PolicyFilesTest, FilesFillPriorityAndGeneralLists) {
  write("HSPAD.txt", "vexa_spad 0 out me/32 0.0.0.0/0 6 0-0 22-22 255.255.255.255 forward 0 0 0\n");
  write("GSPAD.txt", "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 0.0.0.0 reject 0 0 0\n");
  tables->ReadGHSPAD();
  EXPECT_TRUE(log.contains("Load server assign policy list by system."));
  EXPECT_EQ(tables->priorityOutbound().size(), 1u);
  EXPECT_EQ(tables->generalInbound().size(), 1u);
  // The general outbound list stays empty because GSPAD holds only an inbound line.
  EXPECT_TRUE(tables->generalOutbound().empty()) << "no forward-all default when the file exists";
}

TEST_F(PolicyFilesTest, ReloadKeepsPredefinedAndDoesNotDuplicatePriorityLines) {
  write("HSPAD.txt", "vexa_spad 0 out me/32 0.0.0.0/0 6 0-0 22-22 255.255.255.255 forward 0 0 0\n");
  write("GSPAD.txt", "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 0.0.0.0 reject 0 0 0\n");
  tables->ReadGHSPAD();
  tables->addPredefinedClientPolicies();
  const size_t priorityOut = tables->priorityOutbound().size();
  const size_t priorityIn = tables->priorityInbound().size();
  // The file's one priority line plus the predefined client policies make 11.
  ASSERT_EQ(priorityOut + priorityIn, 11u);

  // The changed GSPAD and the stored side-1 record show what a reload picks up: the new inbound
  // action and one general outbound entry.
  write("GSPAD.txt", "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 0.0.0.0 forward 0 0 0\n");
  GSPADItem stored = record(1, "10.1.0.0", "255.255.0.0", "10.2.0.0", "255.255.0.0", 0);
  engine.stored = {stored};
  // Reloading twice checks that the priority lists neither grow nor lose predefined entries, while
  // the file's priority line is read again once.
  tables->ReloadAdvanceAssignPolicy();
  tables->ReloadAdvanceAssignPolicy();

  EXPECT_EQ(tables->priorityOutbound().size(), priorityOut);
  EXPECT_EQ(tables->priorityInbound().size(), priorityIn);
  EXPECT_EQ(tables->priorityOutbound().back()->dstPortFrom, port(22)) << "the file's line is read again, once";
  EXPECT_NE(tables->findSPI(4), nullptr) << "predefined inbound entries stay in the SPI bank";
  ASSERT_EQ(tables->generalInbound().size(), 1u);
  EXPECT_EQ(tables->generalInbound().front()->action, ACTION_FORWARD);
  ASSERT_EQ(tables->generalOutbound().size(), 1u) << "the stored client policy";
  EXPECT_TRUE(log.contains("Enter Reload advance assign policy list."));
  EXPECT_TRUE(log.contains("Load assign policy list by Admin[0]."));
  EXPECT_TRUE(log.contains("Exit Reload advance assign policy list."));
}

}  // namespace

namespace {

TEST_F(PolicyTest, ExampleFilesLoadCleanly) {
  engine.logType = ADD_POLICY_LOG_FULL;
  // VEXA_EXAMPLES_DIR is a build-time path to the example policy files.
  tables->setPolicyFilePaths(VEXA_EXAMPLES_DIR "/HSPAD.txt", VEXA_EXAMPLES_DIR "/GSPAD.txt");
  tables->ReadGHSPAD();
  // With full logging, any rejected or unsupported line would leave one of these messages.
  EXPECT_FALSE(log.contains("rejected"));
  EXPECT_FALSE(log.contains("not supported"));
  EXPECT_FALSE(log.contains("Bad param"));
  EXPECT_EQ(tables->priorityInbound().size() + tables->priorityOutbound().size(), 2u);
  EXPECT_EQ(tables->generalInbound().size(), 3u);
  EXPECT_EQ(tables->generalOutbound().size(), 3u);

  CSPADEntry* out = tables->findOSPAD(0, packet("10.1.2.3", "10.2.3.4"));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->action, ACTION_APPLY);
  EXPECT_EQ(out->sa.spi, 1001u);
  EXPECT_EQ(out->sa.ipParam.destination, ip("192.0.2.2"));
  ASSERT_NE(tables->findSPI(1002), nullptr);
  EXPECT_EQ(tables->findISPAD(0, packet("10.1.2.3", "10.2.3.4"))->action, ACTION_FORWARD);
  EXPECT_EQ(tables->findOSPAD(0, packet("10.2.3.4", "10.1.2.3"))->action, ACTION_FORWARD);
  EXPECT_EQ(tables->findOSPAD(0, packet("192.0.2.77", "8.8.8.8", 17, 5353, 53))->action, ACTION_FORWARD);
}

}  // namespace

namespace {

// A valid line with a few tokens replaced, dropped or added: whatever the
// mix, parsing ends in an entry or a reason, never in a crash or a read past
// a token.
TEST_F(PolicyTest, MutatedLinesAreHandled) {
  // A valid outbound apply line split into tokens; mutation positions start at 1, so the keyword
  // is never touched.
  const std::vector<std::string> base = {"vexa_spad", "0", "out", "10.1.0.0/16", "10.2.0.0", "255.255.0.0", "6", "0-0",
                                         "443-443", "0.0.0.0", "apply", "0", "0", "1", "sha1", "00ff", "aes", "ff00",
                                         "0.0.0.0", "7", "me", "203.0.113.5:1999"};
  // Edge tokens: empty sides of '/', '-' and ':', values at and past 32-bit limits, malformed
  // quads, and a 129-digit key.
  const std::vector<std::string> pieces = {
      "0", "out", "in", "me", "me/32", "10.1.2.3/", "/", "10.1.2.3/-1", "1.2.3.4", "255.255.255.255", "10.0.0.256",
      "0-0", "-", "1-", "-2", "65535-65535", "apply", "forward", "sha1", "none", "f", "me:", ":", "me:1",
      "1.2.3.4:", "4294967295", "4294967296", "x", "0x10", "1.2.3.4.5", std::string(129, 'e')};
  // A fixed-seed linear congruential generator keeps every run's lines the same; the shift drops
  // the low bits, which repeat with short periods.
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  unsigned parsed = 0;
  for (int n = 0; n < 3000; ++n) {
    std::vector<std::string> tokens = base;
    // Each line gets one to three edits.
    for (unsigned m = 1 + next() % 3; m > 0; --m) {
      // With 22 tokens and at most three erasures, the divisor stays positive and the position
      // stays in range.
      const size_t at = 1 + next() % (tokens.size() - 1);
      switch (next() % 3) {
        case 0: tokens[at] = pieces[next() % pieces.size()]; break;
        case 1: tokens.erase(tokens.begin() + static_cast<long>(at)); break;
        default: tokens.insert(tokens.begin() + static_cast<long>(at), pieces[next() % pieces.size()]); break;
      }
    }
    std::string line;
    // Every line ends in a trailing space, which the parser must tolerate.
    for (const std::string& t : tokens) line += t + " ";
    std::string error;
    auto e = CSPADTables::toSpadEntry(line, engine.tunnel, ip("198.51.100.9"), &error);
    // The invariant under test: the parser either returns an entry or gives a reason, never
    // neither.
    EXPECT_TRUE(e != nullptr || !error.empty()) << line;
    parsed += e != nullptr;
  }
  // Some mutated lines must still parse, so the success path is exercised too.
  EXPECT_GT(parsed, 0u);
}

}  // namespace
