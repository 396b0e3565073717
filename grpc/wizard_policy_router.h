#pragma once
// Translates controller (modern) policies into the directional flat records
// the engine builds its entries from: up to eight records per policy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grpc/modern_policy.h"
#include "vexa/policy/gspad_item.h"

class ClientWizardPolicyQuadRouter {
 public:
  // Record kinds, as the engine's actions.
  enum Kind : uint32_t { KIND_REJECT = 0, KIND_APPLY = 1, KIND_FORWARD = 2 };

  // Parsed address value; host order.
  struct IpSubnet {
    uint32_t address = 0;
    uint32_t maskOrEnd = 0;
    bool isRange = false;
  };
  struct PortRange {
    uint32_t from = 0;
    uint32_t to = 0;
  };

  // `localAddresses` are the gateway's own addresses in network order.
  void createCorrectWizardPolicyBuffer(const std::vector<ModernPolicy>& records, std::vector<GSPADItem>& out,
                                       const std::vector<uint32_t>& localAddresses) const;
  void parseInputPolicies(const std::vector<ModernPolicy>& records, std::vector<GSPADItem>& out,
                          const std::vector<uint32_t>& localAddresses) const;

  void createProperFirewallDualPolicy(const ModernPolicy& record, std::vector<GSPADItem>& out) const;
  void createProperTunnelQuadPolicy(const ModernPolicy& record, bool sourceIsLocal, std::vector<GSPADItem>& out) const;
  void createProperTunnelQuadPolicy(const ModernPolicy& record, std::vector<GSPADItem>& out,
                                    const std::vector<uint32_t>& localAddresses) const;
  void createProperTunnelOctaPolicy(const ModernPolicy& record, std::vector<GSPADItem>& out,
                                    const std::vector<uint32_t>& localAddresses) const;
  void makePolicy(const ModernPolicy& record, uint32_t side, Kind kind, bool reversed, uint32_t spi,
                  std::vector<GSPADItem>& out, bool portFlag = false) const;

  static void preparePortValues(const ModernPolicy& record, bool reversed, bool portFlag, GSPADItem& item);
  // Address value texts: "A-B", "A/N" or "A" with decimal host-order numbers;
  // nothing when the text does not parse.
  static std::optional<IpSubnet> getTunnelValueIPSubNet(std::string_view text);
  // Port texts: "A-B" or "A"; an empty text is 0-0 (any).
  static std::optional<PortRange> getProtocolPort(std::string_view text);
  static uint8_t getSubnetType(const ModernPolicy& record);
  static bool findInIPList(uint32_t address, uint32_t maskOrEnd, uint8_t subnetType,
                           const std::vector<uint32_t>& localAddresses);
  static void properPortDirection(ModernPolicy& record);
  static bool sourceIsLocal(const ModernPolicy& record, const std::vector<uint32_t>& localAddresses);
  // Why a record cannot be translated (an address or port text that does not
  // parse), or empty when it can.
  static std::string validate(const ModernPolicy& record);
  // Hexadecimal key text to bytes; missing or invalid digits count as 0.
  static void decodeHexKey(const uint8_t (&text)[128], uint8_t (&key)[64]);
};
