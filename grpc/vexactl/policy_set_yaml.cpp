/*
 * Converts a YAML policy set into a PoliciesRequest, checking as it goes and collecting every
 * problem with its line and column instead of stopping at the first. convertPolicySetYaml loads
 * the document, checks the top-level keys and fills the optional client block. It then hands each
 * item of the advanced, server_access and modern lists to its reader, which appends one message
 * per item. Small parsers turn the text forms of addresses, prefixes, ranges, ports, protocols,
 * algorithm names and hex keys into numbers. The Reader wraps them so that a failed parse records
 * a located complaint and leaves the field unset. The result is true only when no complaint was
 * recorded, though the request may already hold partly filled policies.
 */
#include "grpc/vexactl/policy_set_yaml.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "crypto/crypto_catalogue.h"

namespace {

namespace msg = varnek::vexa_c_messages;

// Serves as a marker in several places: the reject action word, the mask of a single address,
// "no-nat" and "none" values, and the upper bound for 32-bit ids.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Upper bound on any key, whether inline or read from a key file; keyBytes enforces it.
constexpr size_t kMaxKeyBytes = 64;

struct Algorithm {
  const char* name;
  uint32_t id;
  // keyBytes requires at least this many bytes for the algorithm; longer keys are accepted up to
  // kMaxKeyBytes.
  uint32_t keyLength;  // bytes the algorithm reads from its key
  // Separates hashes from ciphers, so a name is found only in the role it is asked for.
  bool digest;
};

// Names are matched after lowercasing and trimming. The ids come from the crypto catalogue, and
// actionWord packs them into action words.
constexpr Algorithm kAlgorithms[] = {
    {"des", CRYPTO_ID_DES, 8, false},       {"3des", CRYPTO_ID_3DES, 24, false},
    {"aes", CRYPTO_ID_AES, 16, false},      {"aes256", CRYPTO_ID_AES256, 32, false},
    {"lumo", CRYPTO_ID_LUMO, 16, false},    {"lumo2", CRYPTO_ID_LUMO2, 32, false},
    {"lumo2fast", CRYPTO_ID_LUMO2FAST, 32, false}, {"md5", CRYPTO_ID_MD5, 16, true},
    {"sha1", CRYPTO_ID_SHA1, 16, true},     {"sha256", CRYPTO_ID_SHA256, 32, true},
};

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  // Returns an empty string when the text is all blanks.
  return text.substr(a, b - a);
}

// Parses the whole string as unsigned decimal. Empty text, a sign, trailing characters or a value
// beyond 64 bits all give nothing, so "24 " fails unless it is trimmed first.
std::optional<uint64_t> decimal(const std::string& text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dotted IPv4 address to its host-order number.
std::optional<uint32_t> dottedAddress(const std::string& text) {
  // inet_pton with AF_INET accepts only the four-part dotted decimal form.
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

// Length 0 is handled apart because shifting a 32-bit value by 32 is undefined; length 24 gives
// 0xFFFFFF00 and length 32 gives all ones.
uint32_t prefixMask(uint32_t length) { return length == 0 ? 0 : kAllOnes << (32 - length); }

// "me", "any", "local-subnet", an address, a prefix ("a.b.c.d/24" or
// "a.b.c.d/255.255.255.0") or a range ("a.b.c.d-e.f.g.h"); host order.
struct Selector {
  // The defaults (Any, zero address and mask) are what "any" returns, because parseSelector hands
  // back the fresh Selector unchanged.
  enum Kind { Me, Any, LocalSubnet, Explicit } kind = Any;
  uint32_t address = 0;
  // Holds the last address when range is set; otherwise the mask, which is all ones for a single
  // address.
  uint32_t maskOrEnd = 0;
  bool range = false;
};

// Keywords are compared in lowercase, but addresses are parsed from the trimmed original text.
std::optional<Selector> parseSelector(const std::string& raw) {
  const std::string text = trim(raw);
  const std::string word = lower(text);
  Selector s;
  if (word == "me") {
    s.kind = Selector::Me;
    return s;
  }
  if (word == "any") return s;
  if (word == "local-subnet") {
    s.kind = Selector::LocalSubnet;
    return s;
  }
  s.kind = Selector::Explicit;
  // A dash is looked for before a slash, so any text with a dash is treated as a range. Both ends
  // must be addresses and the last may not be below the first; equal ends are allowed.
  if (const size_t dash = text.find('-'); dash != std::string::npos) {
    const auto first = dottedAddress(trim(text.substr(0, dash)));
    const auto last = dottedAddress(trim(text.substr(dash + 1)));
    if (!first || !last || *last < *first) return std::nullopt;
    s.address = *first;
    s.maskOrEnd = *last;
    s.range = true;
    return s;
  }
  if (const size_t slash = text.find('/'); slash != std::string::npos) {
    const auto address = dottedAddress(text.substr(0, slash));
    const std::string suffix = text.substr(slash + 1);
    if (!address) return std::nullopt;
    uint32_t mask = 0;
    if (const auto length = decimal(suffix)) {
      if (*length > 32) return std::nullopt;
      mask = prefixMask(static_cast<uint32_t>(*length));
    } else if (const auto dotted = dottedAddress(suffix)) {
      mask = *dotted;
    } else {
      return std::nullopt;
    }
    // A prefix whose host part is set is most likely a typing error.
    if ((*address & ~mask) != 0) return std::nullopt;
    s.address = *address;
    s.maskOrEnd = mask;
    return s;
  }
  // A bare address becomes a single-host match with an all-ones mask.
  const auto address = dottedAddress(text);
  if (!address) return std::nullopt;
  s.address = *address;
  s.maskOrEnd = kAllOnes;
  return s;
}

struct Ports {
  uint32_t from = 0;  // 0 = any
  uint32_t to = 0;
};

// "any" gives 0-0. One number gives from equal to to, because substr up to npos takes the whole
// text: "80" gives 80-80 and "5000-5010" gives 5000-5010. Port 0, values above 65535 and reversed
// ranges are refused.
std::optional<Ports> parsePorts(const std::string& raw) {
  const std::string text = trim(raw);
  if (lower(text) == "any") return Ports{};
  const size_t dash = text.find('-');
  const auto from = decimal(trim(text.substr(0, dash)));
  const auto to = dash == std::string::npos ? from : decimal(trim(text.substr(dash + 1)));
  if (!from || !to || *from == 0 || *from > 65535 || *to > 65535 || *to < *from) return std::nullopt;
  return Ports{static_cast<uint32_t>(*from), static_cast<uint32_t>(*to)};
}

// The names map to IP protocol numbers and 0 stands for any; otherwise a decimal from 0 to 255 is
// accepted.
std::optional<uint32_t> parseProtocol(const std::string& raw) {
  const std::string word = lower(trim(raw));
  if (word == "any") return 0;
  if (word == "icmp") return 1;
  if (word == "tcp") return 6;
  if (word == "udp") return 17;
  const auto number = decimal(word);
  if (!number || *number > 255) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

// Returns null when the name is unknown in the requested role; "md5" asked for as a cipher gives
// null.
const Algorithm* findAlgorithm(const std::string& raw, bool digest) {
  const std::string word = lower(trim(raw));
  for (const Algorithm& a : kAlgorithms)
    if (a.digest == digest && word == a.name) return &a;
  return nullptr;
}

// Spaces and colons are ignored, so "0a:1b" and "0A 1B" give the same two bytes. An odd digit
// count or a non-hex pair gives nothing.
std::optional<std::string> hexBytes(std::string text) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ':') digits += c;
  // The prefix is stripped only when more follows it. "0x" alone stays as digits and then fails as
  // the pair "0x".
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
    if (error != std::errc() || end != digits.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// Writes lowercase hex, two digits per byte, for the modern record's key fields.
std::string hexText(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Only Apply carries algorithms and keys; the other two turn into fixed action words.
enum class Action { Forward, Reject, Apply };

// Walks the document and collects every complaint with its position.
class Reader {
 public:
  // errors_ refers to the caller's vector, so the Reader must not outlive it. base_ is the
  // directory against which relative key-file paths are resolved.
  Reader(std::string baseDirectory, std::vector<std::string>& errors)
      : base_(std::move(baseDirectory)), errors_(errors) {}

  // Positions from yaml-cpp count from zero and are written one-based as "line:column: ". A node
  // with no position gets the bare reason.
  void fail(const YAML::Node& node, const std::string& reason) {
    const YAML::Mark mark = node.Mark();
    if (mark.is_null())
      errors_.push_back(reason);
    else
      errors_.push_back(std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1) + ": " + reason);
  }

  // A mapping whose keys are all among `allowed`; the unknown ones are reported.
  bool mapping(const YAML::Node& node, std::initializer_list<const char*> allowed, const std::string& what) {
    // Every unknown key is reported, not only the first. The policy readers ignore the result and
    // go on reading the known fields, while the client block is skipped when this fails.
    if (!node.IsMap()) {
      fail(node, what + " must be a mapping");
      return false;
    }
    bool ok = true;
    for (const auto& item : node) {
      const std::string key = item.first.Scalar();
      bool known = false;
      for (const char* name : allowed) known = known || key == name;
      if (!known) {
        fail(item.first, "unknown field '" + key + "' in " + what);
        ok = false;
      }
    }
    return ok;
  }

  // The scalar text of `map[key]`, or nothing when absent (reported when required).
  std::optional<std::string> text(const YAML::Node& map, const char* key, bool required) {
    const YAML::Node node = map[key];
    // An explicit null such as "key:" counts as absent. The missing-field complaint points at the
    // enclosing map, since the key has no node of its own.
    if (!node.IsDefined() || node.IsNull()) {
      if (required) fail(map, std::string("missing field '") + key + "'");
      return std::nullopt;
    }
    // Lists and mappings are refused here, so the parsers only ever see scalar text.
    if (!node.IsScalar()) {
      fail(node, std::string("'") + key + "' must be a single value");
      return std::nullopt;
    }
    return node.Scalar();
  }

  template <typename T, typename Parse>
  std::optional<T> value(const YAML::Node& map, const char* key, bool required, Parse parse, const char* expected) {
    const auto raw = text(map, key, required);
    if (!raw) return std::nullopt;
    const std::optional<T> parsed = parse(*raw);
    if (!parsed) fail(map[key], std::string("'") + key + "': " + expected + ", not '" + *raw + "'");
    return parsed;
  }

  std::optional<Selector> selector(const YAML::Node& map, const char* key, bool required) {
    return value<Selector>(map, key, required, parseSelector,
                           "expected any, me, an address, a prefix like 10.1.0.0/24 or a range like "
                           "10.1.0.1-10.1.0.9");
  }
  std::optional<uint32_t> address(const YAML::Node& map, const char* key, bool required) {
    return value<uint32_t>(map, key, required, dottedAddress, "expected a dotted IPv4 address");
  }
  std::optional<Ports> ports(const YAML::Node& map, const char* key) {
    return value<Ports>(map, key, false, parsePorts, "expected any, a port or a range like 5000-5010");
  }
  std::optional<uint32_t> protocol(const YAML::Node& map) {
    return value<uint32_t>(map, "protocol", false, parseProtocol, "expected tcp, udp, icmp, any or 0-255");
  }
  std::optional<uint32_t> number(const YAML::Node& map, const char* key, bool required, uint64_t max) {
    return value<uint32_t>(
        map, key, required,
        [max](const std::string& raw) -> std::optional<uint32_t> {
          // The bound is inclusive: max 255 accepts "255" and refuses "256". The expected-message
          // temporary stays alive until value returns, since it belongs to the same full
          // expression.
          const auto v = decimal(trim(raw));
          if (!v || *v > max) return std::nullopt;
          return static_cast<uint32_t>(*v);
        },
        ("expected a number from 0 to " + std::to_string(max)).c_str());
  }
  std::optional<bool> boolean(const YAML::Node& map, const char* key) {
    return value<bool>(
        map, key, false,
        [](const std::string& raw) -> std::optional<bool> {
          const std::string word = lower(trim(raw));
          // Accepts true/yes/on and false/no/off in any letter case.
          if (word == "true" || word == "yes" || word == "on") return true;
          if (word == "false" || word == "no" || word == "off") return false;
          return std::nullopt;
        },
        "expected true or false");
  }
  std::optional<Action> action(const YAML::Node& map) {
    return value<Action>(
        map, "action", true,
        [](const std::string& raw) -> std::optional<Action> {
          const std::string word = lower(trim(raw));
          if (word == "forward") return Action::Forward;
          if (word == "reject") return Action::Reject;
          if (word == "apply") return Action::Apply;
          return std::nullopt;
        },
        "expected forward, reject or apply");
  }
  // Returns null both when the field is absent and when the name is unknown; absence is reported
  // only when the field is required.
  const Algorithm* algorithm(const YAML::Node& map, const char* key, bool digest, bool required = true) {
    const auto raw = text(map, key, required);
    if (!raw) return nullptr;
    const Algorithm* found = findAlgorithm(*raw, digest);
    if (found == nullptr)
      fail(map[key], std::string("'") + key + "': unknown algorithm '" + *raw + "' (" +
                         (digest ? "md5, sha1, sha256" : "des, 3des, aes, aes256, lumo, lumo2, lumo2fast, none") + ")");
    return found;
  }

  // A key given as hex text under `key`, or read as hex text from the file
  // named under `key`_file. At least `minimum` bytes, at most 64.
  std::optional<std::string> keyBytes(const YAML::Node& map, const std::string& key, size_t minimum) {
    // Exactly one of key and key_file must be given; giving neither or both is reported.
    const std::string fileKey = key + "_file";
    const YAML::Node inline_ = map[key];
    const YAML::Node file = map[fileKey];
    if (inline_.IsDefined() && file.IsDefined()) {
      fail(file, "give either '" + key + "' or '" + fileKey + "', not both");
      return std::nullopt;
    }
    if (!inline_.IsDefined() && !file.IsDefined()) {
      fail(map, "missing field '" + key + "' (or '" + fileKey + "')");
      return std::nullopt;
    }
    const YAML::Node& where = inline_.IsDefined() ? inline_ : file;
    if (!where.IsScalar()) {
      fail(where, "'" + (inline_.IsDefined() ? key : fileKey) + "' must be a single value");
      return std::nullopt;
    }
    std::string hex = where.Scalar();
    // For the file form, the scalar is a path. A relative path is joined to base_ when base_ is
    // set, and otherwise resolved from the working directory. The file's content then goes through
    // the same hex parsing, so its line breaks are ignored.
    if (file.IsDefined()) {
      std::filesystem::path path(hex);
      if (path.is_relative() && !base_.empty()) path = std::filesystem::path(base_) / path;
      std::ifstream in(path, std::ios::binary);
      if (!in.is_open()) {
        fail(where, "cannot read key file '" + path.string() + "'");
        return std::nullopt;
      }
      std::ostringstream content;
      content << in.rdbuf();
      hex = content.str();
    }
    const auto bytes = hexBytes(hex);
    if (!bytes) {
      fail(where, "'" + key + "': expected hexadecimal digits, two per byte");
      return std::nullopt;
    }
    // For example, a 16-byte key for aes256 fails here, since that algorithm needs 32.
    if (bytes->size() < minimum || bytes->size() > kMaxKeyBytes) {
      fail(where, "'" + key + "': " + std::to_string(bytes->size()) + " bytes; the algorithm needs " +
                      std::to_string(minimum) + " to 64");
      return std::nullopt;
    }
    return bytes;
  }

  // The key of an apply policy, sized for its algorithm.
  std::optional<std::string> algorithmKey(const YAML::Node& map, const std::string& key, const Algorithm* algorithm) {
    // When the algorithm is absent or unknown, which is already reported, any key of 1 to 64 bytes
    // passes, so that only the algorithm error shows.
    return keyBytes(map, key, algorithm != nullptr ? algorithm->keyLength : 1);
  }

 private:
  std::string base_;
  std::vector<std::string>& errors_;
};

// Cipher "none" (integrity only) is written out by name.
bool noCipher(const YAML::Node& map) {
  // Only the literal word "none" counts. The table has no "none", so callers skip the cipher
  // lookup and cipher keys when this is true.
  const YAML::Node node = map["cipher"];
  return node.IsDefined() && node.IsScalar() && lower(trim(node.Scalar())) == "none";
}

uint32_t actionWord(Action action, const Algorithm* hash, const Algorithm* cipher) {
  switch (action) {
    case Action::Forward: return 0;
    case Action::Reject: return kAllOnes;
    // The hash id goes into the upper 16 bits and the cipher id into the lower 16; with cipher
    // "none" the lower half stays 0. Forward is 0 and reject is all ones.
    case Action::Apply: return ((hash != nullptr ? hash->id : 0) << 16) | (cipher != nullptr ? cipher->id : 0);
  }
  return 0;
}

// Direction of an advanced policy: in (0), out (1), both (2: out plus its mirror).
std::optional<uint32_t> parseDirection(const std::string& raw) {
  const std::string word = lower(trim(raw));
  if (word == "in") return 0;
  if (word == "out") return 1;
  if (word == "both") return 2;
  return std::nullopt;
}

struct Keys {
  const Algorithm* hash = nullptr;
  const Algorithm* cipher = nullptr;
};

// An apply policy names both; "cipher: none" asks for integrity only.
Keys readAlgorithms(Reader& r, const YAML::Node& p) {
  Keys k;
  // The hash is always required; the cipher is required unless it is "none".
  k.hash = r.algorithm(p, "hash", true, true);
  if (!noCipher(p)) k.cipher = r.algorithm(p, "cipher", false);
  return k;
}

void readAdvanced(Reader& r, const YAML::Node& p, varnek::messages::AdvancedPolicy& a) {
  r.mapping(p,
            {"direction", "source", "destination", "protocol", "source_ports", "destination_ports", "action", "hash",
             "cipher", "hash_key", "hash_key_file", "cipher_key", "cipher_key_file", "spi", "tunnel_local",
             "tunnel_remote", "nat", "virtual_ip", "compress"},
            "an advanced policy");
  // The direction is required, and its value is kept as the parsed number from 0 to 2.
  if (auto d = r.value<uint32_t>(p, "direction", true, parseDirection, "expected in, out or both")) a.set_direction(*d);
  // An absent or invalid selector leaves state 1 (any); an invalid one has already been reported.
  // The other states are 0 for me and 2 for an explicit address, and the range flag is 1 when the
  // mask field holds the last address.
  auto selector = [&](const char* key, auto setState, auto setAddress, auto setMask, auto setRange) {
    const auto s = r.selector(p, key, false);
    if (!s) {
      setState(1);  // any
      return;
    }
    if (s->kind == Selector::LocalSubnet) {
      // local-subnet is reported, and the state and address fields are left unset.
      r.fail(p[key], std::string("'") + key + "': local-subnet is only known to modern policies");
      return;
    }
    setState(s->kind == Selector::Me ? 0 : (s->kind == Selector::Any ? 1 : 2));
    setAddress(s->address);
    setMask(s->maskOrEnd);
    setRange(s->range ? 1 : 0);
  };
  selector(
      "source", [&](uint32_t v) { a.set_source_address_state(v); }, [&](uint32_t v) { a.set_source_ip(v); },
      [&](uint32_t v) { a.set_source_subnet_mask(v); }, [&](uint32_t v) { a.set_source_address_range(v); });
  selector(
      "destination", [&](uint32_t v) { a.set_destination_address_state(v); },
      [&](uint32_t v) { a.set_destination_ip(v); }, [&](uint32_t v) { a.set_destination_subnet_mask(v); },
      [&](uint32_t v) { a.set_destination_address_range(v); });
  if (auto protocol = r.protocol(p)) a.set_protocol(*protocol);
  if (auto ports = r.ports(p, "source_ports")) {
    a.set_source_port_start(ports->from);
    a.set_source_port_end(ports->to);
  }
  if (auto ports = r.ports(p, "destination_ports")) {
    a.set_destination_port_start(ports->from);
    a.set_destination_port_end(ports->to);
  }
  // This is checked against the protocol already set. A freshly added message with no protocol
  // given holds 0 (any), so ports then fail this check.
  if ((p["source_ports"].IsDefined() || p["destination_ports"].IsDefined()) && a.protocol() != 6 &&
      a.protocol() != 17)
    r.fail(p, "ports need protocol tcp or udp");

  const auto action = r.action(p);
  // When the action is missing or invalid, this comparison and the else branch are both false, so
  // no action word is set.
  if (action == Action::Apply) {
    const Keys k = readAlgorithms(r, p);
    a.set_action(actionWord(*action, k.hash, k.cipher));
    if (auto key = r.algorithmKey(p, "hash_key", k.hash)) a.set_authentication_key(*key);
    if (!noCipher(p))
      if (auto key = r.algorithmKey(p, "cipher_key", k.cipher)) a.set_cryptography_key(*key);
    // The spi is required for apply, may use the full 32-bit range, and is stored as the tunnel
    // id.
    if (auto spi = r.number(p, "spi", true, kAllOnes)) a.set_tunnel_id(*spi);
    // Tunnel endpoints are read only when the direction is not in (0).
    if (a.direction() != 0) {
      // Where the tunnel starts and ends: first-local / packet / an address.
      auto endpoint = [&](const char* key, bool required, auto setKind, auto setAddress) {
        const auto raw = r.text(p, key, required);
        if (!raw) return;
        const std::string word = lower(trim(*raw));
        if (word == "packet") {
          setKind(2);
        } else if (word == "first-local" && std::string(key) == "tunnel_local") {
          setKind(0);
        } else if (const auto address = dottedAddress(trim(*raw))) {
          setKind(1);
          setAddress(*address);
        } else {
          r.fail(p[key], std::string("'") + key + "': expected " +
                             (std::string(key) == "tunnel_local" ? "first-local, " : "") + "packet or an address");
        }
      };
      endpoint(
          "tunnel_local", false, [&](uint32_t v) { a.set_source_tunnel_address_state(v); },
          [&](uint32_t v) { a.set_source_tunnel_ip(v); });
      endpoint(
          "tunnel_remote", true, [&](uint32_t v) { a.set_destination_tunnel_address_state(v); },
          [&](uint32_t v) { a.set_destination_tunnel_ip(v); });
    }
    if (auto nat = r.text(p, "nat", false)) {
      const std::string word = lower(trim(*nat));
      // "any" stores 0, "no-nat" all ones, and an address its host-order number.
      if (word == "any") {
        a.set_nat_ip(0);
      } else if (word == "no-nat") {
        a.set_nat_ip(kAllOnes);
      } else if (const auto address = dottedAddress(trim(*nat))) {
        a.set_nat_ip(*address);
      } else {
        r.fail(p["nat"], "'nat': expected any, no-nat or an address");
      }
    }
  } else if (action) {
    a.set_action(actionWord(*action, nullptr, nullptr));
    // For forward and reject, each apply-only field that is present is reported on its own.
    for (const char* key : {"hash", "cipher", "hash_key", "hash_key_file", "cipher_key", "cipher_key_file", "spi",
                            "tunnel_local", "tunnel_remote", "nat"})
      if (p[key].IsDefined()) r.fail(p[key], std::string("'") + key + "' belongs to apply policies only");
  }
  if (auto vip = r.text(p, "virtual_ip", false)) {
    const std::string word = lower(trim(*vip));
    // For advanced policies, auto stores 0 and none all ones; modern policies use a type field
    // instead.
    if (word == "auto") {
      a.set_virtual_ip(0);
    } else if (word == "none") {
      a.set_virtual_ip(kAllOnes);
    } else if (const auto address = dottedAddress(trim(*vip))) {
      a.set_virtual_ip(*address);
    } else {
      r.fail(p["virtual_ip"], "'virtual_ip': expected auto, none or an address");
    }
  }
  if (auto compress = r.boolean(p, "compress")) a.set_should_compress(*compress);
}

void readServerAccess(Reader& r, const YAML::Node& p, msg::ServerAccessPolicy& s) {
  r.mapping(p,
            {"server", "protocol", "ports", "action", "hash", "cipher", "first_spi", "gateway", "gateway_port",
             "compress", "input_hash_key", "input_hash_key_file", "input_cipher_key", "input_cipher_key_file",
             "output_hash_key", "output_hash_key_file", "output_cipher_key", "output_cipher_key_file"},
            "a server access policy");
  if (const auto server = r.selector(p, "server", true)) {
    // The server must be explicit or "any"; "any" is stored as a zero address and mask.
    if (server->kind == Selector::Me || server->kind == Selector::LocalSubnet) {
      r.fail(p["server"], "'server': expected an address, a prefix or a range");
    } else {
      s.set_server_ip(server->address);
      s.set_server_subnet_mask(server->maskOrEnd);
      s.set_ip_range_mode(server->range ? 1 : 0);
    }
  }
  if (auto protocol = r.protocol(p)) s.set_protocol(*protocol);
  if (auto ports = r.ports(p, "ports")) {
    s.set_start_port(ports->from);
    s.set_end_port(ports->to);
  }
  const auto action = r.action(p);
  if (action == Action::Apply) {
    const Keys k = readAlgorithms(r, p);
    s.set_action_type(actionWord(*action, k.hash, k.cipher));
    // Input and output keys are separate but sized by the same algorithms.
    if (auto key = r.algorithmKey(p, "input_hash_key", k.hash)) s.set_input_hash_key(*key);
    if (auto key = r.algorithmKey(p, "output_hash_key", k.hash)) s.set_output_hash_key(*key);
    if (!noCipher(p)) {
      if (auto key = r.algorithmKey(p, "input_cipher_key", k.cipher)) s.set_input_encryption_key(*key);
      if (auto key = r.algorithmKey(p, "output_cipher_key", k.cipher)) s.set_output_encryption_key(*key);
    }
    // first_spi is capped one below all ones.
    if (auto spi = r.number(p, "first_spi", true, kAllOnes - 1)) s.set_first_spi(*spi);
  } else if (action) {
    s.set_action_type(actionWord(*action, nullptr, nullptr));
  }
  // The gateway is required whatever the action.
  if (auto gateway = r.address(p, "gateway", true)) s.set_gateway_access_ip(*gateway);
  if (auto port = r.number(p, "gateway_port", false, 65535)) s.set_gateway_access_port(*port);
  if (auto compress = r.boolean(p, "compress")) s.set_compression_status(*compress ? 1 : 0);
}

// The modern record's address text: host-order numbers ("3221225984/24").
std::string modernAddressText(const Selector& s) {
  // A range is written as "first-last" in host-order numbers, and a single address has no suffix.
  if (s.range) return std::to_string(s.address) + "-" + std::to_string(s.maskOrEnd);
  if (s.maskOrEnd == kAllOnes) return std::to_string(s.address);
  uint32_t length = 0;
  while (length < 32 && (s.maskOrEnd & (1u << (31 - length))) != 0) ++length;
  return std::to_string(s.address) + "/" + std::to_string(length);
}

void readModern(Reader& r, const YAML::Node& p, varnek::messages::ModernPolicy& m) {
  r.mapping(p,
            {"id", "name", "type", "side", "apply", "order", "direction", "enabled", "source", "destination",
             "protocol", "source_ports", "destination_ports", "hash", "cipher", "hash_key", "hash_key_file",
             "cipher_key", "cipher_key_file", "tunnel_id", "tunnel_local", "tunnel_remote", "nat", "allow_nat",
             "compress", "virtual_ip"},
            "a modern policy");
  // The id is required and may use the full 32-bit range.
  if (auto id = r.number(p, "id", true, kAllOnes)) m.set_policy_id(*id);
  if (auto name = r.text(p, "name", false)) m.set_policy_name(*name);
  // tunnel becomes 1 and firewall 3.
  if (auto type = r.value<uint32_t>(
          p, "type", true,
          [](const std::string& raw) -> std::optional<uint32_t> {
            const std::string word = lower(trim(raw));
            if (word == "tunnel") return 1;
            if (word == "firewall") return 3;
            return std::nullopt;
          },
          "expected tunnel or firewall"))
    m.set_policy_type(*type);
  if (auto side = r.number(p, "side", false, 255)) m.set_side_type(*side);
  if (auto apply = r.value<uint32_t>(
          p, "apply", false,
          [](const std::string& raw) -> std::optional<uint32_t> {
            const std::string word = lower(trim(raw));
            if (word == "stored") return 0;
            if (word == "transient") return 3;
            return std::nullopt;
          },
          "expected stored or transient"))
    m.set_apply_time(*apply);
  if (auto order = r.number(p, "order", false, 255)) m.set_policy_order(*order);
  if (auto direction = r.number(p, "direction", false, 255)) m.set_direction_type(*direction);
  // enabled is true when absent or invalid.
  m.set_is_enable(r.boolean(p, "enabled").value_or(true));

  // Source and destination are required here, unlike in advanced policies.
  auto endpoint = [&](const char* key, auto setType, auto setValue) {
    const auto s = r.selector(p, key, true);
    if (!s) return;
    // Type 0 lets the text decide ("Me"), 4 is any address, 3 an address text.
    if (s->kind == Selector::Me) {
      setType(0);
      setValue("Me");
    } else if (s->kind == Selector::Any) {
      setType(4);
      setValue("");
    } else {
      setType(3);
      // local-subnet is written as this fixed text rather than built from an address.
      setValue(s->kind == Selector::LocalSubnet ? std::string("4294967295/24") : modernAddressText(*s));
    }
  };
  endpoint(
      "source", [&](uint32_t v) { m.set_source_tunnel_type(v); },
      [&](const std::string& v) { m.set_source_tunnel_value(v); });
  endpoint(
      "destination", [&](uint32_t v) { m.set_destination_tunnel_type(v); },
      [&](const std::string& v) { m.set_destination_tunnel_value(v); });
  if (auto protocol = r.protocol(p)) m.set_protocol_type(*protocol);
  // Member-function pointers let both port fields share one loop.
  for (const auto& [key, set] : {std::pair<const char*, void (varnek::messages::ModernPolicy::*)(const std::string&)>{
                                     "source_ports", &varnek::messages::ModernPolicy::set_source_port},
                                 {"destination_ports", &varnek::messages::ModernPolicy::set_destination_port}}) {
    // "any" (from 0) leaves the field unset. A single port is written "80" and a range
    // "5000-5010".
    if (auto ports = r.ports(p, key); ports && ports->from != 0)
      (m.*set)(ports->from == ports->to ? std::to_string(ports->from)
                                        : std::to_string(ports->from) + "-" + std::to_string(ports->to));
  }

  // Every type except firewall reads algorithms and keys; this includes a missing or invalid type,
  // which leaves 0.
  const bool tunnel = m.policy_type() != 3;
  if (tunnel) {
    const Keys k = readAlgorithms(r, p);
    if (k.hash != nullptr) m.set_integrity_algorithm(k.hash->id);
    if (k.cipher != nullptr) m.set_encryption_algorithm(k.cipher->id);
    // The modern record carries its keys as hexadecimal text.
    if (auto key = r.algorithmKey(p, "hash_key", k.hash)) m.set_integrity_key(hexText(*key));
    if (!noCipher(p))
      if (auto key = r.algorithmKey(p, "cipher_key", k.cipher)) m.set_encryption_key(hexText(*key));
    // tunnel_id is required for tunnels and capped three below all ones.
    if (auto id = r.number(p, "tunnel_id", true, kAllOnes - 3)) m.set_tunnel_id(*id);
  }
  // Tunnel endpoints, nat and the rest below are read for both types; type 1 marks an explicit
  // address.
  if (auto local = r.address(p, "tunnel_local", false)) {
    m.set_detail_source_tunnel_type(1);
    m.set_detail_source_tunnel_value(*local);
  }
  if (auto remote = r.address(p, "tunnel_remote", false)) {
    m.set_detail_destination_tunnel_type(1);
    m.set_detail_destination_tunnel_value(*remote);
  }
  if (auto nat = r.address(p, "nat", false)) m.set_nat_ip(*nat);
  if (auto allow = r.boolean(p, "allow_nat")) m.set_allow_nat(*allow);
  if (auto compress = r.boolean(p, "compress")) m.set_must_compress(*compress);
  if (auto vip = r.text(p, "virtual_ip", false)) {
    const std::string word = lower(trim(*vip));
    // none becomes type 0, auto type 1, and an address type 2 with its value.
    if (word == "none") {
      m.set_virtual_ip_type(0);
    } else if (word == "auto") {
      m.set_virtual_ip_type(1);
    } else if (const auto address = dottedAddress(trim(*vip))) {
      m.set_virtual_ip_type(2);
      m.set_virtual_ip_value(*address);
    } else {
      r.fail(p["virtual_ip"], "'virtual_ip': expected none, auto or an address");
    }
  }
}

template <typename Read>
void readList(Reader& r, const YAML::Node& root, const char* key, Read read) {
  const YAML::Node list = root[key];
  // An absent or null list means no policies, and a non-list is reported. Each item is read in
  // order and appends one message, even when the item itself fails.
  if (!list.IsDefined() || list.IsNull()) return;
  if (!list.IsSequence()) {
    r.fail(list, std::string("'") + key + "' must be a list");
    return;
  }
  for (const YAML::Node& item : list) read(item);
}

}  // namespace

bool convertPolicySetYaml(const std::string& text, const std::string& baseDirectory,
                          varnek::vexa_c_messages::PoliciesRequest& request, std::vector<std::string>& errors) {
  // Earlier contents are cleared, so the result reflects only this document.
  errors.clear();
  YAML::Node root;
  try {
    // A syntax error stops at once with one located message; after loading, problems accumulate
    // instead.
    root = YAML::Load(text);
  } catch (const YAML::ParserException& error) {
    errors.push_back(std::to_string(error.mark.line + 1) + ":" + std::to_string(error.mark.column + 1) + ": " +
                     error.msg);
    return false;
  }
  Reader r(baseDirectory, errors);
  // A root that is not a mapping stops here, since none of its fields can be looked up.
  if (!root.IsMap()) {
    r.fail(root, "a policy set must be a mapping (must_restart, client, advanced, server_access, modern)");
    return false;
  }
  // Unknown top-level keys are reported, but reading goes on.
  r.mapping(root, {"must_restart", "client", "advanced", "server_access", "modern"}, "the policy set");
  if (auto restart = r.boolean(root, "must_restart")) request.set_must_restart(*restart);

  const YAML::Node client = root["client"];
  // The client block is filled only when it passes the key check; its address is then required.
  if (client.IsDefined() && !client.IsNull() &&
      r.mapping(client, {"address", "user", "connected_server", "received_server"}, "client")) {
    msg::ClientConnectionInfo& info = *request.mutable_client_connection_info();
    if (auto address = r.address(client, "address", true)) info.set_client_ip(*address);
    if (auto user = r.number(client, "user", false, kAllOnes)) info.set_user_id(*user);
    if (auto server = r.address(client, "connected_server", false)) info.set_connected_server_ip(*server);
    if (auto server = r.address(client, "received_server", false)) info.set_received_server_ip(*server);
  }
  readList(r, root, "advanced", [&](const YAML::Node& p) {
    readAdvanced(r, p, *request.mutable_advanced_policies()->add_advanced_policies());
  });
  readList(r, root, "server_access", [&](const YAML::Node& p) {
    readServerAccess(r, p, *request.mutable_server_access_policies()->add_server_access_policies());
  });
  readList(r, root, "modern", [&](const YAML::Node& p) {
    readModern(r, p, *request.mutable_modern_policies()->add_modern_policies());
  });
  // True only when nothing was reported; on false the request may still hold partly filled
  // messages.
  return errors.empty();
}
