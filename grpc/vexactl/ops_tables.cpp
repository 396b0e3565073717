/*
 * Formats operator service replies as terminal text or JSON for the command-line tool. TextTable
 * keeps a header and rows of strings, fitting each row to the header's column count, and render
 * pads every column to its widest cell. renderStatus, renderPolicies and renderClients build
 * TextTables from a reply. They use readableBytes for byte counts and formatAge for ages measured
 * against the caller's `now`. toJson prints any message with every field present under its proto
 * name.
 */
#include "grpc/vexactl/ops_tables.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ops = varnek::vexa_ops;

std::string readableBytes(uint64_t n) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  double d = static_cast<double>(n);
  size_t unit = 0;
  // Divides by 1024 until the value is below 1024 or the largest unit is reached, so even the
  // uint64 maximum stays in EB. Example: 1536 becomes 1.5 and prints "1.5KB", 2048 prints "2KB",
  // 1023 prints "1023B".
  while (d >= 1024 && unit + 1 < std::size(units)) {
    d /= 1024;
    ++unit;
  }
  char text[32];
  // A whole value prints without decimals, any other with one decimal place.
  if (d == static_cast<double>(static_cast<uint64_t>(d)))
    std::snprintf(text, sizeof(text), "%llu%s", static_cast<unsigned long long>(d), units[unit]);
  else
    std::snprintf(text, sizeof(text), "%.1f%s", d, units[unit]);
  return text;
}

std::string formatAge(int64_t seconds) {
  // Negative ages, as when `now` is earlier than the timestamp, print as 0s.
  if (seconds < 0) seconds = 0;
  char text[32];
  // Shows the two largest units with the smaller zero-padded: 45 gives "45s", 125 gives "2m05s",
  // 3725 gives "1h02m" and 90061 gives "1d01h".
  if (seconds < 60)
    std::snprintf(text, sizeof(text), "%llds", static_cast<long long>(seconds));
  else if (seconds < 3600)
    std::snprintf(text, sizeof(text), "%lldm%02llds", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else if (seconds < 86400)
    std::snprintf(text, sizeof(text), "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60));
  else
    std::snprintf(text, sizeof(text), "%lldd%02lldh", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds % 86400 / 3600));
  return text;
}

TextTable::TextTable(std::vector<std::string> header, std::vector<bool> rightAligned)
    : right_(std::move(rightAligned)) {
  // Missing alignment flags default to left and extra ones are dropped, so right_ matches the
  // header's column count.
  right_.resize(header.size(), false);
  // The header is stored as row 0, so render measures and prints it like any row, and add sizes
  // rows by it.
  rows_.push_back(std::move(header));
}

void TextTable::add(std::vector<std::string> row) {
  // Short rows get empty cells and long rows are cut, so every row has the header's column count
  // and render can index width[i].
  row.resize(rows_.front().size());
  rows_.push_back(std::move(row));
}

std::string TextTable::render() const {
  std::vector<size_t> width(rows_.front().size(), 0);
  for (const auto& row : rows_)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  std::string out;
  for (const auto& row : rows_) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      const std::string pad(width[i] - row[i].size(), ' ');
      // Right-aligned cells are padded before the text and left-aligned ones after, except the
      // last column, which gets no padding.
      line += right_[i] ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

namespace {

std::string ports(const ops::PortRange& r) {
  // A zero start, which the server sends for any port, prints "any"; equal ends print a single
  // port.
  if (r.from() == 0) return "any";
  return r.from() == r.to() ? std::to_string(r.from()) : std::to_string(r.from()) + "-" + std::to_string(r.to());
}

// An outer endpoint without an address means the packet decides it.
std::string peer(const ops::Policy& p) {
  const std::string& endpoint = p.direction() == "out" ? p.outer_destination() : p.outer_source();
  // rfind at position 0 matches only at the start, making this a prefix test.
  if (endpoint.rfind("0.0.0.0:", 0) == 0) return "any";
  return endpoint;
}

// A zero timestamp means the association was never used.
std::string lastUsed(int64_t when, int64_t now) { return when == 0 ? "never" : formatAge(now - when) + " ago"; }

}  // namespace

std::string renderStatus(const ops::StatusResponse& s) {
  TextTable facts({"", ""});
  facts.add({"version", s.version()});
  facts.add({"uptime", formatAge(static_cast<int64_t>(s.uptime_seconds()))});
  facts.add({"engine", s.engine_state()});
  facts.add({"driver", s.driver().empty() ? "none" : s.driver()});
  facts.add({"workers", std::to_string(s.workers())});
  facts.add({"tunnel port", std::to_string(s.tunnel_port())});
  facts.add({"policies", std::to_string(s.policies())});
  facts.add({"clients", std::to_string(s.clients())});
  facts.add({"queue", std::to_string(s.queue_length()) + " waiting, " + std::to_string(s.queue_refused()) +
                          " refused when full"});
  for (const ops::KernelQueue& q : s.kernel_queues())
    facts.add({"kernel queue " + std::to_string(q.queue_number()),
               std::to_string(q.waiting()) + " waiting, " + std::to_string(q.queue_dropped()) +
                   " dropped (queue full), " + std::to_string(q.user_dropped()) + " dropped (socket full)"});
  if (!s.kernel_queue_error().empty()) facts.add({"kernel queue", s.kernel_queue_error()});
  // The first row is the empty header.
  std::string out = facts.render().substr(1);

  const ops::TrafficTotals& t = s.traffic();
  TextTable traffic({"traffic", "bytes", "packets"}, {false, true, true});
  traffic.add({"users, from clients", readableBytes(t.user_bytes_sent()), std::to_string(t.user_packets_sent())});
  traffic.add({"users, to clients", readableBytes(t.user_bytes_received()),
               std::to_string(t.user_packets_received())});
  traffic.add({"no user, sent", readableBytes(t.product_bytes_sent()), std::to_string(t.product_packets_sent())});
  traffic.add({"no user, received", readableBytes(t.product_bytes_received()),
               std::to_string(t.product_packets_received())});
  out += "\n" + traffic.render();

  TextTable events({"event", "count"}, {false, true});
  size_t zero = 0;
  // Zero counters are hidden and only counted: with 5 counters of which 2 are nonzero, two rows
  // print, followed by "3 other event counters at 0".
  for (const ops::EventCounter& c : s.event_counters()) {
    if (c.value() == 0)
      ++zero;
    else
      events.add({c.name(), std::to_string(c.value())});
  }
  out += "\n";
  // The event table is rendered only when some counter is nonzero; when all are zero, only "no
  // events counted" follows.
  if (zero < static_cast<size_t>(s.event_counters_size())) out += events.render();
  out += zero == static_cast<size_t>(s.event_counters_size()) ? "no events counted\n"
                                                               : std::to_string(zero) + " other event counters at 0\n";
  return out;
}

std::string renderPolicies(const ops::PolicyList& list, int64_t now) {
  TextTable table({"DIR", "TABLE", "SOURCE", "DESTINATION", "PROTO", "SPORT", "DPORT", "ACTION", "SPI", "PEER",
                   "ALGORITHMS", "PKTS IN", "BYTES IN", "PKTS OUT", "BYTES OUT", "REPLAY", "INTEGRITY", "LAST USED"},
                  {false, false, false, false, false, false, false, false, true, false, false, true, true, true, true,
                   true, true, false});
  for (const ops::Policy& p : list.policies()) {
    std::string where = p.table();
    if (!p.key().empty()) where += " " + p.key();
    std::vector<std::string> row = {p.direction(),          where,           p.source().text(),
                                    p.destination().text(), p.protocol_name(), ports(p.source_ports()),
                                    ports(p.destination_ports()), p.action()};
    // Association columns are filled only for apply rows; other actions get ten dashes so every
    // row fills the 18 header columns.
    if (p.action() == "apply") {
      const ops::AssociationCounters& c = p.counters();
      std::string algorithms = p.hash_algorithm();
      // Hash and cipher are joined as "hash/cipher"; without a cipher only the hash shows.
      if (!p.cipher_algorithm().empty()) algorithms += "/" + p.cipher_algorithm();
      row.insert(row.end(), {std::to_string(p.spi()), peer(p), algorithms, std::to_string(c.packets_in()),
                             readableBytes(c.bytes_in()), std::to_string(c.packets_out()), readableBytes(c.bytes_out()),
                             std::to_string(c.replay_drops()), std::to_string(c.integrity_drops()),
                             lastUsed(c.last_used(), now)});
    } else {
      row.insert(row.end(), {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"});
    }
    table.add(std::move(row));
  }
  // An empty list prints a message instead of a lone header.
  return list.policies_size() == 0 ? "no policies\n" : table.render();
}

std::string renderClients(const ops::ClientList& list, int64_t now) {
  TextTable table({"NAT ADDRESS", "REAL ADDRESS", "VIRTUAL ADDRESS", "USER", "LAST SEEN", "SENT", "RECEIVED"},
                  {false, false, false, true, false, true, true});
  for (const ops::Client& c : list.clients()) {
    std::string virtualAddress = c.virtual_address();
    // Without a virtual address, a specific address is shown marked as fixed; with neither, a dash
    // is shown.
    if (virtualAddress.empty())
      virtualAddress = c.specific_address().empty() ? "-" : c.specific_address() + " (fixed)";
    // A client never seen (last_seen 0) shows a dash instead of an age.
    table.add({c.nat_address() + ":" + std::to_string(c.nat_port()), c.real_address(), virtualAddress,
               std::to_string(c.user_id()), c.last_seen() == 0 ? "-" : formatAge(now - c.last_seen()) + " ago",
               readableBytes(c.bytes_sent()), readableBytes(c.bytes_received())});
  }
  return list.clients_size() == 0 ? "no clients\n" : table.render();
}

std::string toJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  // Zero and empty fields are printed too, so every field name appears, and names stay as in the
  // proto rather than lowerCamelCase.
  options.always_print_primitive_fields = true;
  options.preserve_proto_field_names = true;
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(message, &text, options);
  return text;
}
