/*
 * Feeds controller policies into the engine's policy tables. Modern policies are split by apply
 * time and translated by the router against a copy of the host's addresses. Advanced policies are
 * copied field by field into records. Each server access policy becomes four entries for the
 * client set by readClientConnectionInfo, so that call must come first. Every table change is made
 * while a PolicyLock holds the engine's policy lock.
 */
#include "grpc/client_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "logging/log.h"
#include "vexa/policy/spad_entry.h"
#include "vexa/policy/spad_tables.h"

namespace {

// Holds the engine's policy lock (all worker locks) for one table change.
class PolicyLock {
 public:
  // Locks in the constructor and unlocks in the destructor, so a return or exception in the scope
  // still releases the lock; copying is deleted so the unlock runs once.
  explicit PolicyLock(ISpadEngineContext& ctx) : ctx_(ctx) { ctx_.lockPolicies(); }
  ~PolicyLock() { ctx_.unlockPolicies(); }
  PolicyLock(const PolicyLock&) = delete;
  PolicyLock& operator=(const PolicyLock&) = delete;

 private:
  ISpadEngineContext& ctx_;
};

// The first 64 bytes of a key, a shorter key padded with zero bytes.
template <typename Array>
void copyKey(Array& key, const std::string& bytes) {
  // Zeroing first means a short key, say 20 bytes, leaves the rest of the array zero rather than
  // stale bytes; a longer key is cut at the array size.
  std::fill(std::begin(key), std::end(key), 0);
  std::memcpy(std::data(key), bytes.data(), std::min(bytes.size(), std::size(key)));
}

// All ones means no port: the low bound stays all ones and the high bound becomes 65535 in network
// order; any other value keeps its low 16 bits, converted to network order.
uint32_t lowPortNet(uint32_t port) { return port == 0xFFFFFFFFu ? 0xFFFFFFFFu : htons(static_cast<uint16_t>(port)); }
uint32_t highPortNet(uint32_t port) { return port == 0xFFFFFFFFu ? htons(65535) : htons(static_cast<uint16_t>(port)); }

// Action and algorithms from an access policy's action word.
void setAction(CSPADEntry& entry, uint32_t actionType) {
  // Zero forwards and all ones rejects. Any other word applies protection with the hash algorithm
  // in its high 16 bits and the cipher in its low 16, so 0x00020003 gives hash 2 and cipher 3.
  if (actionType == 0) {
    entry.action = ACTION_FORWARD;
  } else if (actionType == 0xFFFFFFFFu) {
    entry.action = ACTION_REJECT;
  } else {
    entry.action = ACTION_APPLY;
    entry.hashAlg = actionType >> 16;
    entry.cipherAlg = actionType & 0xFFFFu;
  }
}

}  // namespace

CClientPolicy::CClientPolicy(varnek::IVexaEngineControl& engine) : engine_(engine) {}

CClientPolicy::CClientPolicy(varnek::IVexaEngineControl& engine, std::string storePath)
    : engine_(engine), repository_(std::move(storePath)) {}

// The addresses are kept in host order; readSimplePolicies and makePATPolicies convert them with
// htonl.
void CClientPolicy::readClientConnectionInfo(const varnek::vexa_c_messages::ClientConnectionInfo& info) {
  info_.clientIp = info.client_ip();
  info_.connectedServerIp = info.connected_server_ip();
  info_.userId = info.user_id();
  info_.receivedServerIp = info.received_server_ip();
}

// Apply time 0 marks system policies, which are stored and applied; 3 marks transient ones, which
// are applied but not stored; other apply times are dropped. A failed save is only logged, and the
// system policies are still applied.
void CClientPolicy::readModernPolicies(const varnek::messages::ModernPoliciesMessage& message) {
  std::vector<ModernPolicy> system;
  std::vector<ModernPolicy> transient;
  for (const auto& policy : message.modern_policies()) {
    ModernPolicy record = ModernPolicyAdapter::toModernPolicy(policy);
    if (record.applyTime == 0) {
      system.push_back(record);
    } else if (record.applyTime == 3) {
      transient.push_back(record);
    }
  }
  if (!system.empty()) {
    saveSystemPolicies(system);
    applyModernPolicies(system);
  }
  if (!transient.empty()) applyModernPolicies(transient);
}

void CClientPolicy::applyModernPolicies(const std::vector<ModernPolicy>& records) {
  ISpadEngineContext& ctx = engine_.policyContext();
  // The engine empties and refills its address list under the policy lock when
  // the host's addresses change: translate from a copy taken under that lock.
  std::vector<uint32_t> localAddresses;
  {
    PolicyLock lock(ctx);
    localAddresses = ctx.localAddresses();
  }
  std::vector<GSPADItem> items;
  // Translation works on the copy outside the lock; the lock is taken again only for the insert,
  // and an empty result inserts nothing.
  router_.createCorrectWizardPolicyBuffer(records, items, localAddresses);
  if (items.empty()) return;
  PolicyLock lock(ctx);
  engine_.policyTables().InsertGPol(static_cast<uint32_t>(items.size()), items.data(), false);
}

void CClientPolicy::readAdvancedPolicies(const varnek::messages::AdvancedPoliciesMessage& message) {
  std::vector<GSPADItem> items;
  items.reserve(static_cast<size_t>(message.advanced_policies_size()));
  for (const auto& p : message.advanced_policies()) {
    // Fields are copied as given, with no byte-order conversion; the one-byte fields are narrowed,
    // and copyKey zero-pads the keys.
    GSPADItem item{};
    item.side = p.direction();
    item.srcIsRange = static_cast<uint8_t>(p.source_address_range());
    item.srcKind = static_cast<uint8_t>(p.source_address_state());
    item.srcAddr = p.source_ip();
    item.srcMask = p.source_subnet_mask();
    item.dstIsRange = static_cast<uint8_t>(p.destination_address_range());
    item.dstKind = static_cast<uint8_t>(p.destination_address_state());
    item.dstAddr = p.destination_ip();
    item.dstMask = p.destination_subnet_mask();
    item.protocol = static_cast<uint8_t>(p.protocol());
    item.srcPortFrom = p.source_port_start();
    item.srcPortTo = p.source_port_end();
    item.dstPortFrom = p.destination_port_start();
    item.dstPortTo = p.destination_port_end();
    item.natAddr = p.nat_ip();
    item.algorithms = p.action();
    item.vip = p.virtual_ip();
    item.spi = p.tunnel_id();
    item.tunnelLocalKind = static_cast<uint8_t>(p.source_tunnel_address_state());
    item.tunnelLocalAddr = p.source_tunnel_ip();
    item.tunnelRemoteKind = static_cast<uint8_t>(p.destination_tunnel_address_state());
    item.tunnelRemoteAddr = p.destination_tunnel_ip();
    copyKey(item.hashKey, p.authentication_key());
    copyKey(item.cipherKey, p.cryptography_key());
    item.compress = p.should_compress() ? 1 : 0;
    items.push_back(item);
  }
  if (items.empty()) return;
  PolicyLock lock(engine_.policyContext());
  engine_.policyTables().InsertGPol(static_cast<uint32_t>(items.size()), items.data(), false);
}

void CClientPolicy::readSimplePolicies(const varnek::vexa_c_messages::ServerAccessPoliciesMessage& message) {
  // An empty message takes no lock. Otherwise the whole loop runs under one lock, so the workers
  // see all of the message's entries at once.
  if (message.server_access_policies_size() == 0) return;
  ISpadEngineContext& ctx = engine_.policyContext();
  CSPADTables& tables = engine_.policyTables();
  const uint32_t client = htonl(info_.clientIp);

  // The port too is read under the lock: an engine pass rewrites it.
  PolicyLock lock(ctx);
  const uint16_t tunnelPort = ctx.tunnelPort();
  for (const auto& p : message.server_access_policies()) {
    const uint32_t server = htonl(p.server_ip());
    const uint32_t serverMask = htonl(p.server_subnet_mask());
    const uint32_t gateway = htonl(p.gateway_access_ip());
    // A gateway port of 0 falls back to the engine's tunnel port, which is already in network
    // order; a given port is narrowed to 16 bits and converted.
    const uint16_t gatewayPort =
        p.gateway_access_port() == 0 ? tunnelPort : htons(static_cast<uint16_t>(p.gateway_access_port()));
    const uint8_t rangeMode = static_cast<uint8_t>(p.ip_range_mode());

    // Shared by all four entries: the forward action, the user id from readClientConnectionInfo
    // and an all-ones virtual IP.
    auto common = [&](uint32_t type) {
      auto entry = std::make_unique<CSPADEntry>();
      entry->type = type;
      entry->uid = info_.userId;
      entry->protocol = static_cast<uint8_t>(p.protocol());
      entry->compress = static_cast<uint8_t>(p.compression_status());
      entry->vip = 0xFFFFFFFFu;
      entry->action = ACTION_FORWARD;
      return entry;
    };
    auto clientToServer = [&](CSPADEntry& e) {
      e.srcAddr = client;
      e.srcMask = 0xFFFFFFFFu;
      e.dstAddr = server;
      e.dstMask = serverMask;
      e.dstIsRange = rangeMode;
      e.dstPortFrom = lowPortNet(p.start_port());
      e.dstPortTo = highPortNet(p.end_port());
    };
    auto serverToClient = [&](CSPADEntry& e) {
      e.srcAddr = server;
      e.srcMask = serverMask;
      e.srcIsRange = rangeMode;
      e.dstAddr = client;
      e.dstMask = 0xFFFFFFFFu;
      e.srcPortFrom = lowPortNet(p.start_port());
      e.srcPortTo = highPortNet(p.end_port());
    };

    // SPAD_SO and SPAD_SI match client-to-server traffic, and SPAD_DI and SPAD_DO match
    // server-to-client traffic. Only SO and DI get the action, the keys and the tunnel data; SI
    // and DO stay forwarding entries.
    std::unique_ptr<CSPADEntry> entries[4];
    entries[0] = common(SPAD_SO);
    clientToServer(*entries[0]);
    setAction(*entries[0], p.action_type());
    copyKey(entries[0]->hashKey, p.input_hash_key());
    copyKey(entries[0]->cipherKey, p.input_encryption_key());
    // SO uses the input keys and first_spi; DI below uses the output keys and first_spi + 1, so a
    // first_spi of 100 gives SPIs 100 and 101.
    entries[0]->sa.spi = p.first_spi();
    entries[0]->tunnelLocal = client;
    entries[0]->tunnelRemote = gateway;
    entries[0]->sa.ipParam.source = client;
    entries[0]->sa.udpParam.sourcePort = tunnelPort;
    entries[0]->sa.ipParam.destination = gateway;
    entries[0]->sa.udpParam.destinationPort = gatewayPort;

    entries[1] = common(SPAD_SI);
    clientToServer(*entries[1]);

    entries[2] = common(SPAD_DI);
    serverToClient(*entries[2]);
    setAction(*entries[2], p.action_type());
    copyKey(entries[2]->hashKey, p.output_hash_key());
    copyKey(entries[2]->cipherKey, p.output_encryption_key());
    entries[2]->sa.spi = p.first_spi() + 1;
    entries[2]->tunnelLocal = gateway;
    entries[2]->sa.ipParam.source = gateway;
    entries[2]->sa.udpParam.sourcePort = gatewayPort;

    entries[3] = common(SPAD_DO);
    serverToClient(*entries[3]);

    // Each entry is rewritten for the server address, logged, and then moved into the general
    // outbound table; after the move its array slot is null.
    for (auto& entry : entries) {
      makePATPolicies(info_, *entry);
      entry->printComplete(ctx.addPolicyLogType());
      tables.AddPolicy(std::move(entry), tables.generalOutbound(), true);
    }
  }
}

void CClientPolicy::makePATPolicies(const ClientConnectionInfo& info, CSPADEntry& entry) {
  // Nothing changes when the connected and received server addresses match. Otherwise each field
  // holding the received address switches to the connected one: source and destination only when
  // their mask is a single host, plus the tunnel remote and the SA destination.
  if (info.connectedServerIp == info.receivedServerIp) return;
  const uint32_t received = htonl(info.receivedServerIp);
  const uint32_t connected = htonl(info.connectedServerIp);
  if (entry.dstMask == 0xFFFFFFFFu && entry.dstAddr == received) entry.dstAddr = connected;
  if (entry.srcMask == 0xFFFFFFFFu && entry.srcAddr == received) entry.srcAddr = connected;
  if (entry.tunnelRemote == received) entry.tunnelRemote = connected;
  if (entry.sa.ipParam.destination == received) entry.sa.ipParam.destination = connected;
}

bool CClientPolicy::saveSystemPolicies(const std::vector<ModernPolicy>& records) {
  if (repository_.write(records)) return true;
  logCommons(LOG_ERR, fmt::format("Failed to save client policies to '{}'.", repository_.fileName()));
  return false;
}

int CClientPolicy::removeSystemPolicies() { return repository_.clearContentFile(); }

void CClientPolicy::internalRestartService(bool force) {
  // When unforced, an initialized engine whose four tables are all empty has nothing to reload and
  // is not restarted; an engine that is not initialized is always restarted.
  if (!force && engine_.engineInitialized()) {
    CSPADTables& t = engine_.policyTables();
    if (t.srcOutboundTable().empty() && t.dstOutboundTable().empty() && t.srcInboundTable().empty() &&
        t.dstInboundTable().empty()) {
      logCommons(LOG_INFO, "InternalRestartService: Not Restart");
      return;
    }
  }
  logCommons(LOG_INFO, "InternalRestartService: Restart");
  engine_.raiseRestartRequest();
  // Polls every 100 ms until the main thread has taken the request or has ended; there is no other
  // time limit.
  while (engine_.restartPending() && !engine_.mainThreadEnded())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::vector<GSPADItem> loadStoredClientPolicies(const std::string& storePath,
                                                const std::vector<uint32_t>& localAddresses) {
  std::vector<GSPADItem> items;
  try {
    // A separate repository and router are used, so no CClientPolicy is needed. Any std::exception
    // from reading or translating discards every item, so the caller never gets a partial list.
    SystemPolicyRepository repository(storePath);
    const std::vector<ModernPolicy> records = repository.read();
    if (!records.empty())
      ClientWizardPolicyQuadRouter().createCorrectWizardPolicyBuffer(records, items, localAddresses);
  } catch (const std::exception& error) {
    logCommons(LOG_ERR, fmt::format("Stored client policies not loaded from '{}': {}", storePath, error.what()));
    items.clear();
  }
  return items;
}
