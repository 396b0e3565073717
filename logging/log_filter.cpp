/*
 * Decides which packets get a traffic trace. Each line of the filter file is lower-cased, scanned
 * into seven fields by RuleScanner and converted into a LogFormatRec, and a packet is traced when
 * any rule in the current list matches it. LogFilter rebuilds that list aside under m_readMutex,
 * first from initLogFilter and then from the file monitor's callback, and publishes it whole by
 * swapping a shared pointer under m_rulesMutex. Readers hold their own copy of the pointer, so a
 * rebuild never changes a list that find() is walking.
 */
#include "logging/log_filter.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "config/file_monitor.h"
#include "config/files_path_handler.h"
#include "logging/log.h"

namespace {

// EtherType of ARP frames: a rule that names a user never matches them.
constexpr uint16_t kEtherTypeArp = 0x0806;

// Both helpers cast to unsigned char first, as the <cctype> functions require for chars with the
// top bit set.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The groups of one rule, found by an unanchored search for
// "logfilter\s+(in|out|0)\s+([0-9.]+)\s+([0-9.]+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)".
// Tokens are separated by mandatory white space and no token can hold white
// space, so a greedy scan from each occurrence of the keyword decides it.
struct RuleFields {
  std::string direction;
  std::string source;
  std::string destination;
  std::string numbers[4];
};

// Cursor over one line, starting just after a keyword occurrence; each method advances only past
// what it consumes and reports whether it consumed anything.
class RuleScanner {
 public:
  RuleScanner(const std::string& text, std::size_t at) : m_text(text), m_pos(at) {}

  bool space() {
    const std::size_t start = m_pos;
    while (m_pos < m_text.size() && isSpace(m_text[m_pos])) ++m_pos;
    return m_pos > start;
  }
  bool word(const char* literal) {
    const std::size_t n = std::strlen(literal);
    if (m_text.compare(m_pos, n, literal) != 0) return false;
    m_pos += n;
    return true;
  }
  template <typename Pred>
  bool run(Pred accepts, std::string& out) {
    const std::size_t start = m_pos;
    while (m_pos < m_text.size() && accepts(m_text[m_pos])) ++m_pos;
    // `out` is assigned even when nothing matched, so a failed attempt can leave partial text in
    // the fields; scanRule returns true only after a full match.
    out.assign(m_text, start, m_pos - start);
    return m_pos > start;
  }

 private:
  const std::string& m_text;
  std::size_t m_pos;
};

bool scanRule(const std::string& line, RuleFields& fields) {
  static constexpr char kKeyword[] = "logfilter";
  const auto addressChar = [](char c) { return isDigit(c) || c == '.'; };
  for (std::size_t at = line.find(kKeyword); at != std::string::npos; at = line.find(kKeyword, at + 1)) {
    RuleScanner s(line, at + std::strlen(kKeyword));
    // The space after each token is what ends it: "00" satisfies word("0") but then finds no white
    // space, so that occurrence is dropped rather than misread.
    if (!s.space()) continue;
    if (s.word("in")) {
      fields.direction = "in";
    } else if (s.word("out")) {
      fields.direction = "out";
    } else if (s.word("0")) {
      fields.direction = "0";
    } else {
      continue;
    }
    // Address tokens are only checked for digits and dots here; whether they form an address is
    // left to toAddress.
    if (!s.space() || !s.run(addressChar, fields.source)) continue;
    if (!s.space() || !s.run(addressChar, fields.destination)) continue;
    bool ok = true;
    for (auto& number : fields.numbers) {
      if (!s.space() || !s.run(isDigit, number)) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Dotted text to a network-order address; anything but four parts of 0..255 means 0 (any).
uint32_t toAddress(const std::string& text) {
  uint8_t bytes[4] = {};
  std::size_t part = 0;
  uint32_t value = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (part >= 4 || value > 255) return 0;
      bytes[part++] = static_cast<uint8_t>(value);
      value = 0;
    } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Capping at 256 keeps a long digit run from overflowing while still failing the 255 check.
      value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(text[i] - '0'), 256);  // saturate
    } else {
      return 0;
    }
  }
  if (part != 4) return 0;
  uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

uint32_t toNumber(const std::string& text) {
  // Tokens are digit runs, so stoi never sees a sign. A run too large for int throws
  // std::out_of_range, which parseRules records like any other rejected line.
  return static_cast<uint32_t>(std::stoi(text));  // out of int range: std::out_of_range "stoi"
}

// A port rule beyond 16 bits can never equal a packet's port.
bool portMatches(uint32_t rulePort, uint16_t packetPortNet) {
  // Rule ports are in host order and packet ports in network order, so the rule side is converted;
  // rule 792 is compared as htons(792).
  if (rulePort == 0) return true;
  if (rulePort > 0xFFFF) return false;
  return htons(static_cast<uint16_t>(rulePort)) == packetPortNet;
}

}  // namespace

LogFormatRec::LogFormatRec(Direction direction, uint32_t source, uint32_t destination, uint32_t protocol,
                           uint32_t sourcePort, uint32_t destinationPort, uint32_t userId)
    : direction(direction),
      srcAddr(source),
      dstAddr(destination),
      protocol(protocol),
      srcPort(sourcePort),
      dstPort(destinationPort),
      userId(userId) {}

LogFormatRec::LogFormatRec(std::string line) {
  // Lower-casing first makes the keyword and direction case-insensitive; the address and number
  // tokens are unaffected.
  line = lowerCased(std::move(line));
  RuleFields f;
  if (!scanRule(line, f)) throw std::runtime_error("Invalid log format pattern.");
  if (f.direction == "in") {
    direction = IN;
  } else if (f.direction == "out") {
    direction = OUT;
  } else if (f.direction == "0") {
    direction = BOTH;
  } else {
    throw std::runtime_error("Invalid direction log format.");
  }
  // An address that is not four parts of 0..255 becomes 0, so it matches any address instead of
  // rejecting the line.
  srcAddr = toAddress(f.source);
  dstAddr = toAddress(f.destination);
  protocol = toNumber(f.numbers[0]);
  srcPort = toNumber(f.numbers[1]);
  dstPort = toNumber(f.numbers[2]);
  userId = toNumber(f.numbers[3]);
}

bool LogFormatRec::isComment(const std::string& line) {
  // "^\s*#": optional white space, then '#'.
  const auto first = std::find_if_not(line.begin(), line.end(), isSpace);
  return first != line.end() && *first == '#';
}

bool LogFormatRec::isMatchedWithLogFilter(const CPacketFormat& packet) const {
  // Fields are tested in order and the first mismatch rejects. A rule with protocol 0 never looks
  // at ports, so "0 0 0 0 0 792 0" matches every packet.
  if (direction == IN && !packet.inbound) return false;
  if (direction == OUT && packet.inbound) return false;
  if (srcAddr != 0 && srcAddr != packet.srcAddr) return false;
  if (dstAddr != 0 && dstAddr != packet.dstAddr) return false;
  if (protocol != 0) {
    if (protocol != packet.protocol) return false;
    if (!portMatches(srcPort, packet.srcPort)) return false;
    if (!portMatches(dstPort, packet.dstPort)) return false;
  }
  // A non-zero user id must equal the packet's, and ARP frames are excluded outright whenever a
  // user id is set.
  if (userId != 0 && (userId != packet.userId || packet.etherType == kEtherTypeArp)) return false;
  return true;
}

LogFilter* LogFilter::instance() {
  static LogFilter filter;
  return &filter;
}

// The list starts empty; defaults appear only if read(true) later finds no file.
LogFilter::LogFilter() : LogFilter(FilesPathHandler::getLogFilterFileName(), std::chrono::milliseconds(1000)) {}

LogFilter::LogFilter(std::string path, std::chrono::milliseconds pollInterval)
    : m_rules(std::make_shared<const RuleList>()),
      m_path(std::move(path)),
      m_monitor(std::make_unique<FileMonitor>(m_path, pollInterval)) {}

LogFilter::~LogFilter() {
  // The monitor's callback reads into this object: stop it before anything goes.
  m_monitor->stop();
}

std::vector<LogFormatRec> LogFilter::defaultRules() {
  return {
      {LogFormatRec::BOTH, 0, 0, 6, 792, 0, 0},  {LogFormatRec::BOTH, 0, 0, 6, 0, 792, 0},
      {LogFormatRec::BOTH, 0, 0, 6, 892, 0, 0},  {LogFormatRec::BOTH, 0, 0, 6, 0, 892, 0},
      {LogFormatRec::BOTH, 0, 0, 17, 893, 0, 0}, {LogFormatRec::BOTH, 0, 0, 17, 0, 893, 0},
      {LogFormatRec::BOTH, 0, 0, 17, 999, 0, 0}, {LogFormatRec::BOTH, 0, 0, 17, 0, 999, 0},
      {LogFormatRec::BOTH, 0, 0, 1, 0, 0, 0},
  };
}

void LogFilter::initLogFilter() {
  // The first read finishes before the monitor starts; later reads come from the monitor and are
  // serialised by m_readMutex. The monitor's own messages go to the common log at info level.
  read(true);
  m_monitor->start([this] { read(false); }, [](const std::string& message) { logCommons(LOG_INFO, message); });
}

std::vector<LogFormatRec> LogFilter::parseRules(std::istream& in, std::vector<RejectedLine>* rejected) {
  std::vector<LogFormatRec> rules;
  std::string line;
  // Line numbers count every line, comments included, so a reported number points at the file's
  // own line.
  for (unsigned number = 1; std::getline(in, line); ++number) {
    // Only the comment test runs on the raw line. Any other line that fails to construct,
    // including a blank one, is caught and recorded rather than stopping the read.
    if (LogFormatRec::isComment(line)) continue;
    try {
      rules.emplace_back(line);
    } catch (const std::exception& e) {
      if (rejected != nullptr) rejected->push_back({number, lowerCased(line), e.what()});
    }
  }
  return rules;
}

void LogFilter::read(bool startUp) {
  std::lock_guard<std::mutex> lock(m_readMutex);
  // While m_ready is false, find() answers false for every packet, so tracing pauses during a
  // rebuild.
  m_ready = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::ifstream file(m_path);
  if (!file.is_open()) {
    // Only the start-up read falls back to defaultRules. A later unreadable file leaves the
    // published list as it was and only logs an error.
    if (startUp) {
      publish(std::make_shared<const RuleList>(defaultRules()));
      logCommons(LOG_INFO, "Log filter file could not be found, so all configurations set up default.");
    } else {
      logCommons(LOG_ERR, "Failed to read log filter.");
    }
    m_ready = true;
    return;
  }

  std::vector<RejectedLine> rejected;
  // A readable file with no valid rules publishes an empty list, not the defaults, so no packet is
  // traced.
  auto rules = std::make_shared<RuleList>(parseRules(file, &rejected));
  for (const RejectedLine& line : rejected)
    logCommons(LOG_ERR, fmt::format("log filter [{}] was ignored: {}", line.text, line.reason));
  file.close();
  const std::size_t count = rules->size();
  publish(std::move(rules));
  logCommons(LOG_INFO, fmt::format("Log filter was changed and applied successfully [Count: {}].", count));
  m_ready = true;
}

bool LogFilter::find(const CPacketFormat& packet) const {
  if (!m_ready.load()) return false;
  // This copy keeps the list alive for the whole scan, even if publish swaps in a new one
  // meanwhile.
  const auto rules = currentRules();
  return std::any_of(rules->begin(), rules->end(),
                     [&packet](const LogFormatRec& rule) { return rule.isMatchedWithLogFilter(packet); });
}

bool LogFilter::empty() const { return currentRules()->empty(); }

std::vector<LogFormatRec> LogFilter::rules() const { return *currentRules(); }

std::shared_ptr<const LogFilter::RuleList> LogFilter::currentRules() const {
  std::lock_guard<std::mutex> lock(m_rulesMutex);
  return m_rules;
}

void LogFilter::publish(std::shared_ptr<const RuleList> rules) {
  std::lock_guard<std::mutex> lock(m_rulesMutex);
  m_rules.swap(rules);
  // The old list is released after the lock, by whichever holder drops it last.
}
