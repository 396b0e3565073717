// The policy text files: one "vexa_spad" line per policy.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "config/files_path_handler.h"
#include "logging/log.h"
#include "vexa/policy/rejected_policy_lines.h"
#include "vexa/policy/spad_tables.h"

namespace {
// Sixty-four key bytes at two hex digits each; hexKey refuses a longer token instead of cutting it
// short.
constexpr size_t kMaxKeyDigits = 128;

// Strict unsigned decimal: digits only, no sign, fits in 32 bits.
enum class Num { ok, notNumber, overflow };
// The all-digit check rejects signs, spaces and empty text before from_chars runs, so from_chars
// only has to tell a fit from an overflow: "4294967295" is ok and "4294967296" is overflow.
Num parseU32(const std::string& t, uint32_t& out) {
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return Num::notNumber;
  }
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec == std::errc::result_out_of_range) return Num::overflow;
  return (ec == std::errc() && ptr == t.data() + t.size()) ? Num::ok : Num::notNumber;
}

// Dotted quad to a network-order word; anything but four parts of 0..255
// reads as 0.0.0.0.
uint32_t parseDotted(const std::string& t) {
  // Each of the first three parts ends at the next dot and the last at the end of the text, so
  // "1.2.3" fails on the third dot search and "1.2.3.4.5" fails because "4.5" is not all digits.
  // Bytes are stored in text order and copied into the word, which is what makes the result
  // network order.
  uint8_t bytes[4] = {};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = (i < 3) ? t.find('.', start) : t.size();
    if (end == std::string::npos) return 0;
    uint32_t v = 0;
    if (parseU32(t.substr(start, end - start), v) != Num::ok || v > 255) return 0;
    bytes[i] = static_cast<uint8_t>(v);
    start = end + 1;
  }
  uint32_t net = 0;
  std::memcpy(&net, bytes, 4);
  return net;
}

// Zero and 32 or more are handled apart because shifting a 32-bit word by 32 is undefined;
// otherwise the ones are built in host order and swapped, e.g. prefix 24 gives 0xFFFFFF00 before
// htonl.
uint32_t prefixMask(uint32_t prefix) {
  if (prefix >= 32) return 0xFFFFFFFFu;
  if (prefix == 0) return 0;
  return htonl(0xFFFFFFFFu << (32 - prefix));
}

// Uppercase letters never get here: toSpadEntry lowercases the whole line before any token is
// parsed.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // invalid digits count as 0
}

// The only exception type toSpadEntry catches and turns into an error text; any other exception
// leaves it.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands out a line's words in order; next names the missing field when the line is too short, so
// every parse error says what was expected.
class Tokens {
 public:
  explicit Tokens(std::vector<std::string> t) : t_(std::move(t)) {}
  bool more() const { return pos_ < t_.size(); }
  const std::string& peek() const { return t_[pos_]; }
  const std::string& next(const char* what) {
    if (pos_ >= t_.size()) throw LineError(fmt::format("line ends before the {}", what));
    return t_[pos_++];
  }

 private:
  std::vector<std::string> t_;
  size_t pos_ = 0;
};

// max narrows the range for fields smaller than a word, e.g. protocol 256 or port 70000 throw as
// out of range.
uint32_t number(const std::string& t, const char* what, uint32_t max = 0xFFFFFFFFu) {
  uint32_t v = 0;
  switch (parseU32(t, v)) {
    case Num::notNumber: throw LineError(fmt::format("{} '{}' is not a number", what, t));
    case Num::overflow: throw LineError(fmt::format("{} '{}' is out of range", what, t));
    case Num::ok: break;
  }
  if (v > max) throw LineError(fmt::format("{} '{}' is out of range", what, t));
  return v;
}

// ADDR/PREFIX in one token, or ADDR and MASK as two.
void addressPair(Tokens& tk, const char* what, uint32_t& addr, uint32_t& mask) {
  const std::string& first = tk.next(what);
  const size_t slash = first.find('/');
  const std::string a = slash == std::string::npos ? first : first.substr(0, slash);
  addr = a == "me" ? SPAD_ADDR_ME : parseDotted(a);
  if (slash == std::string::npos) {
    mask = parseDotted(tk.next(what));
    return;
  }
  const std::string p = first.substr(slash + 1);
  // parseU32 would call "-8" not a number and fall through to prefix 0, a match-everything mask,
  // so a sign is refused first.
  if (!p.empty() && p[0] == '-') throw LineError(fmt::format("{} prefix '{}' is negative", what, p));
  uint32_t prefix = 0;
  switch (parseU32(p, prefix)) {
    // Any other non-number prefix, an empty one included, gives mask 0, which matches every
    // address.
    case Num::notNumber: prefix = 0; break;
    case Num::overflow: throw LineError(fmt::format("{} prefix '{}' is out of range", what, p));
    case Num::ok: break;
  }
  mask = prefixMask(prefix);
}

// FROM, one separator character, TO; host order in, network order out.
void portRange(const std::string& t, const char* what, uint32_t& from, uint32_t& to) {
  size_t i = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  // There must be at least one digit, one separator and something after it: "1024-2048" splits at
  // index 4, while "80" or "80-" throw. The separator may be any character.
  if (i == 0 || i + 1 >= t.size()) throw LineError(fmt::format("{} '{}' is not a port range", what, t));
  from = htons(static_cast<uint16_t>(number(t.substr(0, i), what, 0xFFFF)));
  to = htons(static_cast<uint16_t>(number(t.substr(i + 1), what, 0xFFFF)));
}

void hexKey(const std::string& t, std::array<uint8_t, 64>& key, const char* what) {
  if (t.size() > kMaxKeyDigits) {
    throw LineError(fmt::format("{} has {} digits, at most {} are allowed", what, t.size(), kMaxKeyDigits));
  }
  key.fill(0);
  // Two digits make one byte, from the left; an odd final digit fills a high nibble, e.g. "abc"
  // gives 0xab then 0xc0, and bytes past the text stay zero from the fill.
  for (size_t i = 0; i < t.size() && i / 2 < key.size(); i += 2) {
    const int hi = hexDigit(t[i]);
    const int lo = i + 1 < t.size() ? hexDigit(t[i + 1]) : 0;
    key[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

// ADDR or ADDR:PORT; "me" is the gateway's first local address itself.
void endpoint(const std::string& t, uint32_t firstLocal, uint16_t tunnelPort, uint32_t& addr, uint16_t& port) {
  const size_t colon = t.find(':');
  const std::string a = colon == std::string::npos ? t : t.substr(0, colon);
  // Without a port the caller's tunnel port is used as passed; an explicit port is converted to
  // network order.
  addr = a == "me" ? firstLocal : parseDotted(a);
  port = colon == std::string::npos
             ? tunnelPort
             : htons(static_cast<uint16_t>(number(t.substr(colon + 1), "tunnel endpoint port", 0xFFFF)));
}

// Everything a line sets, gathered before an entry (and its serial number)
// is created.
struct LineFields {
  uint32_t uid = 0, type = SPAD_GI;
  uint32_t srcAddr = 0, srcMask = 0, dstAddr = 0, dstMask = 0, protocol = 0;
  uint32_t srcPortFrom = 0, srcPortTo = 0, dstPortFrom = 0, dstPortTo = 0;
  uint32_t vip = 0, action = ACTION_REJECT;
  uint8_t srcIsRange = 0, dstIsRange = 0, compress = 0;
  uint32_t hashAlg = 0, cipherAlg = 0;
  std::array<uint8_t, 64> hashKey{}, cipherKey{};
  uint32_t natAddr = 0, spi = 0;
  uint32_t local = 0, remote = 0;
  uint16_t localPort = 0, remotePort = 0;
};

// Fields are read in a fixed order and words after the last needed one are ignored. Non-apply
// lines end after the compress flag, apply lines go on to algorithms, keys, NAT address and SPI,
// and only outbound apply lines add the two tunnel endpoints.
LineFields parseLine(Tokens& tk, uint16_t tunnelPort, uint32_t firstLocal) {
  LineFields f;
  uint32_t uid = 0;
  if (parseU32(tk.next("user id"), uid) == Num::overflow) throw LineError("user id is out of range");
  f.uid = uid;  // a word that is not a number gives user 0
  // Any word but "out" makes the entry inbound.
  const bool out = tk.next("direction") == "out";
  f.type = out ? SPAD_GO : SPAD_GI;
  addressPair(tk, "source", f.srcAddr, f.srcMask);
  addressPair(tk, "destination", f.dstAddr, f.dstMask);
  f.protocol = number(tk.next("protocol"), "protocol", 255);
  portRange(tk.next("source ports"), "source ports", f.srcPortFrom, f.srcPortTo);
  portRange(tk.next("destination ports"), "destination ports", f.dstPortFrom, f.dstPortTo);
  f.vip = parseDotted(tk.next("virtual IP"));
  const std::string& action = tk.next("action");
  // An unrecognised action word files the entry as a reject.
  f.action = action == "forward" ? ACTION_FORWARD : action == "apply" ? ACTION_APPLY : ACTION_REJECT;
  // Only the exact word "1" sets a flag; "0", "yes" or anything else leaves it clear.
  f.srcIsRange = tk.next("source range flag") == "1";
  f.dstIsRange = tk.next("destination range flag") == "1";
  f.compress = tk.next("compress flag") == "1";
  if (f.action != ACTION_APPLY) return f;

  const std::string& digest = tk.next("digest algorithm");
  f.hashAlg = spadAlgId(digest);
  if (f.hashAlg == 0) f.hashAlg = 1;  // unknown: refused when the entry is added
  hexKey(tk.next("HMAC key"), f.hashKey, "HMAC key");
  const std::string& cipher = tk.next("cipher algorithm");
  // "none" leaves cipherAlg at 0, which unsupportedAlgorithm lets through as no encryption.
  if (cipher != "none") {
    f.cipherAlg = spadAlgId(cipher);
    if (f.cipherAlg == 0) f.cipherAlg = 1;  // unknown: refused when added, never "no cipher"
  }
  hexKey(tk.next("cipher key"), f.cipherKey, "cipher key");
  f.natAddr = parseDotted(tk.next("NAT address"));
  f.spi = number(tk.next("SPI"), "SPI");
  // Inbound apply lines stop here, so their tunnel endpoints and association addresses stay 0.
  if (!out) return f;
  endpoint(tk.next("tunnel local endpoint"), firstLocal, tunnelPort, f.local, f.localPort);
  endpoint(tk.next("tunnel remote endpoint"), firstLocal, tunnelPort, f.remote, f.remotePort);
  return f;
}

// Why AddPolicy would refuse an apply entry's algorithms; empty when it would not.
std::string unsupportedAlgorithm(const CSPADEntry& e) {
  // An empty name is how an id the library does not know shows up; cipher 0 means no encryption
  // and passes.
  if (spadAlgName(e.hashAlg).empty()) return "digest algorithm unknown or disabled";
  if (e.cipherAlg != 0 && spadAlgName(e.cipherAlg).empty()) return "cipher algorithm unknown or disabled";
  return {};
}

// Copies a parsed line into a fresh entry; the tunnel endpoints are also written into the
// association's outer addresses and ports.
std::unique_ptr<CSPADEntry> makeEntry(const LineFields& f) {
  auto e = std::make_unique<CSPADEntry>();
  e->uid = f.uid;
  e->type = f.type;
  e->srcAddr = f.srcAddr;
  e->srcMask = f.srcMask;
  e->dstAddr = f.dstAddr;
  e->dstMask = f.dstMask;
  e->protocol = f.protocol;
  e->srcPortFrom = f.srcPortFrom;
  e->srcPortTo = f.srcPortTo;
  e->dstPortFrom = f.dstPortFrom;
  e->dstPortTo = f.dstPortTo;
  e->vip = f.vip;
  e->action = f.action;
  e->srcIsRange = f.srcIsRange;
  e->dstIsRange = f.dstIsRange;
  e->compress = f.compress;
  e->hashAlg = f.hashAlg;
  e->cipherAlg = f.cipherAlg;
  e->hashKey = f.hashKey;
  e->cipherKey = f.cipherKey;
  e->natAddr = f.natAddr;
  e->sa.spi = f.spi;
  e->tunnelLocal = f.local;
  e->tunnelRemote = f.remote;
  e->sa.ipParam.source = f.local;
  e->sa.ipParam.destination = f.remote;
  e->sa.udpParam.sourcePort = f.localPort;
  e->sa.udpParam.destinationPort = f.remotePort;
  return e;
}
}  // namespace

std::unique_ptr<CSPADEntry> CSPADTables::toSpadEntry(const std::string& line, uint16_t tunnelPort,
                                                     uint32_t firstLocal, std::string* error) {
  // Lowercasing first makes keywords, "me", action words and hex keys case-insensitive.
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::istringstream words(lower);
  std::vector<std::string> tokens;
  for (std::string w; words >> w;) tokens.push_back(std::move(w));
  // A line not starting with the keyword (blank, comment or other) returns null with the error
  // left empty, which readSpadFiles skips without a report.
  if (tokens.empty() || tokens[0] != "vexa_spad") return nullptr;

  Tokens tk(std::move(tokens));
  tk.next("keyword");
  try {
    // Only LineError is caught, and its text is stored only when the caller passed somewhere to
    // put it.
    return makeEntry(parseLine(tk, tunnelPort, firstLocal));
  } catch (const LineError& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

void CSPADTables::readSpadFiles(std::istream& in, SpadList& inbound, SpadList& outbound) {
  const uint32_t firstLocal = ctx_.firstLocalAddress();
  // The lists' identity tells whether this is the priority pair, so only entries read from the
  // priority file are marked for removal on reload.
  const bool priority = &inbound == &priorityIn_ || &outbound == &priorityOut_;
  const uint8_t logType = ctx_.addPolicyLogType();
  std::string line;
  // lineNo counts every line, skipped ones too, so reported numbers match the lines of the file.
  for (unsigned lineNo = 1; std::getline(in, line); ++lineNo) {
    std::string error;
    std::unique_ptr<CSPADEntry> entry = toSpadEntry(line, ctx_.tunnelPort(), firstLocal, &error);
    if (!entry) {
      if (!error.empty()) {
        logPolicies(LOG_ERR, fmt::format("Policy line {} rejected: {}", lineNo, error));
        RejectedPolicyLines::report(lineNo, error);
      }
      continue;
    }
    // Logged before filing, so an entry AddPolicy refuses still appears in the policies log.
    entry->printComplete(logType);
    // Only SPAD_GI goes to the inbound list; parseLine gives SPAD_GO otherwise.
    SpadList& list = entry->type == SPAD_GI ? inbound : outbound;
    // The pointer is kept because entry is moved away before the priority set is updated.
    CSPADEntry* const raw = entry.get();
    bool filed = false;
    if (entry->action == ACTION_APPLY) {
      // The reason is worked out before the move, since entry is empty once AddPolicy takes it; a
      // refusal with no algorithm reason is reported as a keying failure.
      const std::string refusal = unsupportedAlgorithm(*entry);
      filed = AddPolicy(std::move(entry), list, true);
      if (!filed) RejectedPolicyLines::report(lineNo, refusal.empty() ? "the association could not be keyed" : refusal);
    } else if (entry->action == ACTION_REJECT || entry->action == ACTION_FORWARD) {
      list.push_back(std::move(entry));
      filed = true;
    } else {
      destroyEntry(std::move(entry));
    }
    if (filed && priority) priorityFileEntries_.insert(raw);
  }
}

void CSPADTables::setPolicyFilePaths(std::string hspadPath, std::string gspadPath) {
  hspadPath_ = std::move(hspadPath);
  gspadPath_ = std::move(gspadPath);
}

void CSPADTables::ReadGHSPAD() {
  const std::string hspad = hspadPath_.empty() ? FilesPathHandler::getHspadFileName() : hspadPath_;
  const std::string gspad = gspadPath_.empty() ? FilesPathHandler::getGspadFileName() : gspadPath_;
  // The priority file is optional and is read before the general one.
  if (std::ifstream h(hspad); h.is_open()) readSpadFiles(h, priorityIn_, priorityOut_);

  std::ifstream g(gspad);
  // Without a general file the gateway forwards all traffic in both directions.
  if (!g.is_open()) {
    logPolicies(LOG_INFO, "Client Side: Default Rule is Forward");
    addGeneralPolicies(SPAD_GI, true, 0, 0, 0, false, 0, 0, ACTION_FORWARD, 0, generalIn_, true, true, "md5", 0, 0,
                       0);
    addGeneralPolicies(SPAD_GO, true, 0, 0, 0, false, 0, 0, ACTION_FORWARD, 0, generalOut_, true, true, "md5", 0, 0,
                       0);
    return;
  }
  logPolicies(LOG_INFO, "Load server assign policy list by system.");
  readSpadFiles(g, generalIn_, generalOut_);
}

void CSPADTables::ReadUserSpads() {
  const std::vector<GSPADItem> items = ctx_.loadStoredClientPolicies();
  if (!items.empty()) InsertGPol(static_cast<uint32_t>(items.size()), items.data(), false);
  // The client loader reports no administrator profile count.
  logPolicies(LOG_INFO, fmt::format("Load assign policy list by Admin[{}].", 0));
}

void CSPADTables::removePriorityFileEntries(SpadList& list) {
  for (auto it = list.begin(); it != list.end();) {
    // Entries not recorded as read from the priority file, such as predefined ones, stay where
    // they are.
    if (priorityFileEntries_.count(it->get())) {
      destroyEntry(list.take(it));
    } else {
      ++it;
    }
  }
}

void CSPADTables::ReloadAdvanceAssignPolicy() {
  logPolicies(LOG_INFO, "Enter Reload advance assign policy list.");
  // The general lists are emptied whole while the priority lists lose only their file entries;
  // stored client policies and then the files refill them.
  clearSpadList(generalIn_);
  clearSpadList(generalOut_);
  // The priority file is read again below; its old entries go first, the
  // predefined entries in the same lists stay.
  removePriorityFileEntries(priorityIn_);
  removePriorityFileEntries(priorityOut_);
  ReadUserSpads();
  ReadGHSPAD();
  logPolicies(LOG_INFO, "Exit Reload advance assign policy list.");
}
