/*
 * Turns the in-memory policy tables into protobuf rows for the operator service. listPolicies
 * walks the eight lists and keyed tables in a fixed order. addKeyed sorts each keyed table's
 * addresses, and addList hands each non-null entry to describePolicy. describePolicy fills one
 * row, using describeSelector, describePorts and the name helpers to turn raw network-order words
 * into dotted text, prefix lengths and names. Association details and counters are added only for
 * entries whose action is apply. countPolicies sums list sizes without building rows.
 */
#include "grpc/policy_listing.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "vexa/policy/spad_entry.h"
#include "vexa/policy/spad_tables.h"

namespace varnek {

namespace {

// Sentinel value used by several entry fields: an all-ones port start reads as any port, and the
// tunnel-local, NAT and virtual address fields each give it their own text.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

std::string dotted(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// Prefix length of a contiguous mask (network order), or -1.
int prefixLength(uint32_t networkMask) {
  // Converts to host order so the leading ones counted are the mask's high bits.
  const uint32_t mask = ntohl(networkMask);
  const int ones = std::countl_one(mask);
  return (ones == 32 || (mask << ones) == 0) ? ones : -1;
}

// For a range, `mask` holds the range's last address rather than a netmask, so no prefix length is
// computed and the text joins the two addresses with a dash.
void describeSelector(uint32_t address, uint32_t mask, bool range, vexa_ops::AddressSelector& s) {
  // The order the matching rule reads them in: a zero netmask matches any
  // address, even beside "me".
  if (!range && mask == 0) {
    s.set_kind("any");
    s.set_text("any");
    return;
  }
  // -1 for ranges and non-contiguous masks; prefix_length is set only when this is 0 or more, so
  // those selectors leave the field unset.
  const int length = range ? -1 : prefixLength(mask);
  if (address == SPAD_ADDR_ME) {
    s.set_kind("me");
    if (range) {
      s.set_range_end(dotted(mask));
      s.set_text("me-" + dotted(mask));
      return;
    }
    s.set_mask(dotted(mask));
    if (length >= 0) s.set_prefix_length(static_cast<uint32_t>(length));
    s.set_text(length == 32 ? "me" : (length >= 0 ? fmt::format("me/{}", length) : "me/" + dotted(mask)));
    return;
  }
  s.set_address(dotted(address));
  if (range) {
    s.set_kind("range");
    s.set_range_end(dotted(mask));
    s.set_text(dotted(address) + "-" + dotted(mask));
    return;
  }
  s.set_kind("subnet");
  s.set_mask(dotted(mask));
  if (length >= 0) {
    s.set_prefix_length(static_cast<uint32_t>(length));
    s.set_text(length == 32 ? dotted(address) : fmt::format("{}/{}", dotted(address), length));
  } else {
    s.set_text(dotted(address) + "/" + dotted(mask));
  }
}

void describePorts(uint32_t from, uint32_t to, vexa_ops::PortRange& r) {
  // Ports sit in network order in the low half of their words.
  const uint32_t low = from == kAllOnes ? 0 : ntohs(static_cast<uint16_t>(from));
  r.set_from(low);
  r.set_to(low == 0 ? 0 : ntohs(static_cast<uint16_t>(to)));
}

std::string protocolName(uint32_t protocol) {
  switch (protocol) {
    case 0: return "any";
    case 1: return "icmp";
    case 6: return "tcp";
    case 17: return "udp";
    // Unknown values fall back to their decimal number rather than failing; the two helpers below
    // do the same.
    default: return std::to_string(protocol);
  }
}

std::string actionName(uint32_t action) {
  switch (action) {
    case ACTION_REJECT: return "reject";
    case ACTION_APPLY: return "apply";
    case ACTION_FORWARD: return "forward";
    default: return std::to_string(action);
  }
}

std::string typeTag(uint32_t type) {
  switch (type) {
    case SPAD_GI: return "GI";
    case SPAD_SI: return "SI";
    case SPAD_GO: return "GO";
    case SPAD_SO: return "SO";
    case SPAD_DI: return "DI";
    case SPAD_DO: return "DO";
    default: return std::to_string(type);
  }
}

// Both address and port are in network order; only the port needs ntohs, since dotted reads the
// address bytes directly.
std::string endpoint(uint32_t address, uint16_t port) { return fmt::format("{}:{}", dotted(address), ntohs(port)); }

void addList(const SpadList& list, const std::string& table, const std::string& key, vexa_ops::PolicyList& out) {
  // Null entries produce no row; each row gets the same table name and key.
  for (const auto& entry : list) {
    if (entry) describePolicy(*entry, table, key, *out.add_policies());
  }
}

void addKeyed(const SpadKeyedTable& keyed, const std::string& table, vexa_ops::PolicyList& out) {
  std::vector<uint32_t> keys;
  keys.reserve(keyed.size());
  for (const auto& [key, list] : keyed) keys.push_back(key);
  std::sort(keys.begin(), keys.end(), [](uint32_t a, uint32_t b) { return ntohl(a) < ntohl(b); });
  // Every key was read from this same map, so at() finds it; the key becomes the rows' dotted key
  // text.
  for (uint32_t key : keys) addList(keyed.at(key), table, dotted(key), out);
}

}  // namespace

void describePolicy(const CSPADEntry& entry, const std::string& table, const std::string& key,
                    vexa_ops::Policy& row) {
  // Fields common to every action come first; selectors and port ranges are written into the row's
  // nested messages.
  row.set_table(table);
  row.set_key(key);
  row.set_direction(entry.isOutbound() ? "out" : "in");
  row.set_type(typeTag(entry.type));
  row.set_serial(entry.serialNumber);
  row.set_policy_id(entry.policyId);
  row.set_user_id(entry.uid);
  describeSelector(entry.srcAddr, entry.srcMask, entry.srcIsRange != 0, *row.mutable_source());
  describeSelector(entry.dstAddr, entry.dstMask, entry.dstIsRange != 0, *row.mutable_destination());
  row.set_protocol(entry.protocol);
  row.set_protocol_name(protocolName(entry.protocol));
  describePorts(entry.srcPortFrom, entry.srcPortTo, *row.mutable_source_ports());
  describePorts(entry.dstPortFrom, entry.dstPortTo, *row.mutable_destination_ports());
  row.set_action(actionName(entry.action));
  row.set_compress(entry.compress != 0);

  // Only apply entries get SPI, outer endpoints, algorithms and counters, so these stay unset for
  // reject and forward rows.
  if (entry.action == ACTION_APPLY) {
    row.set_spi(entry.sa.spi);
    row.set_outer_source(endpoint(entry.sa.ipParam.source, entry.sa.udpParam.sourcePort));
    row.set_outer_destination(endpoint(entry.sa.ipParam.destination, entry.sa.udpParam.destinationPort));
    if (entry.isOutbound()) {
      // Outbound only: 0 shows as "packet" and all-ones as "first-local"; any other value is shown
      // as a dotted address.
      row.set_tunnel_local(entry.tunnelLocal == 0 ? "packet"
                                                  : (entry.tunnelLocal == kAllOnes ? "first-local" : dotted(entry.tunnelLocal)));
      row.set_tunnel_remote(entry.tunnelRemote == 0 ? "packet" : dotted(entry.tunnelRemote));
    }
    row.set_hash_algorithm(spadAlgName(entry.hashAlg));
    // A zero cipher id leaves the cipher unset, so only the hash algorithm is reported.
    if (entry.cipherAlg != 0) row.set_cipher_algorithm(spadAlgName(entry.cipherAlg));
    if (entry.isInbound())
      row.set_nat(entry.natAddr == 0 ? "any" : (entry.natAddr == kAllOnes ? "no-nat" : dotted(entry.natAddr)));

    // Totals are read from the entry's association at call time, while the caller's lock is held.
    const AssociationCounters::Totals totals = associationTotals(entry);
    vexa_ops::AssociationCounters& c = *row.mutable_counters();
    c.set_packets_in(totals.packetsIn);
    c.set_bytes_in(totals.bytesIn);
    c.set_packets_out(totals.packetsOut);
    c.set_bytes_out(totals.bytesOut);
    c.set_replay_drops(totals.replayDrops);
    c.set_integrity_drops(totals.integrityDrops);
    c.set_last_used(totals.lastUsed);
  }
  // Shown for outbound apply and forward entries alike; 0 reads "auto" and all-ones "none".
  if (entry.isOutbound() && entry.action != ACTION_REJECT)
    row.set_vip(entry.vip == 0 ? "auto" : (entry.vip == kAllOnes ? "none" : dotted(entry.vip)));
}

void listPolicies(CSPADTables& tables, vexa_ops::PolicyList& list) {
  // Rows are appended in call order, so reordering these calls reorders the listing.
  addList(tables.priorityOutbound(), "priority", "", list);
  addKeyed(tables.dstOutboundTable(), "by-destination", list);
  addKeyed(tables.srcOutboundTable(), "by-source", list);
  addList(tables.generalOutbound(), "general", "", list);
  addList(tables.priorityInbound(), "priority", "", list);
  addKeyed(tables.dstInboundTable(), "by-destination", list);
  addKeyed(tables.srcInboundTable(), "by-source", list);
  addList(tables.generalInbound(), "general", "", list);
}

}  // namespace varnek

namespace varnek {

size_t countPolicies(CSPADTables& tables) {
  // Counts list elements directly instead of describing rows, so it is cheaper than listPolicies.
  size_t n = tables.priorityOutbound().size() + tables.generalOutbound().size() + tables.priorityInbound().size() +
             tables.generalInbound().size();
  // A list of pointers lets one loop cover the four keyed tables, summing each map's lists across
  // all its keys.
  for (SpadKeyedTable* keyed : {&tables.dstOutboundTable(), &tables.srcOutboundTable(), &tables.dstInboundTable(),
                                &tables.srcInboundTable()})
    for (const auto& [key, list] : *keyed) n += list.size();
  return n;
}

}  // namespace varnek
