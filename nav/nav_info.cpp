/*
 * Turns a binding into text for logs and operator tables: addresses are printed through IpUtils as
 * network order, and ports are converted to host order with ntohs.
 */
#include "nav/nav_info.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "utils/ip_utils.h"

namespace {
std::string dotted(uint32_t address) { return IpUtils::toString(address, NETWORK_ORDER); }
}  // namespace

std::string NavInfo::getString() const {
  return fmt::format("NavInfo NIP:{}:{} RIP:{}:{} VIP:{} UID:{} SVIP:{} PIP:{} ", dotted(NIP),
                     ntohs(natPort), dotted(RIP), ntohs(realPort), dotted(VIP), UID, dotted(SVIP),
                     dotted(PIP));
}

std::string NavInfo::getNNR() const {
  // The doubled brace is fmt's escape for a literal "}", which closes the "{" that
  // releaseDestinationLocked puts in front.
  return fmt::format("{}:{} {}}} ", dotted(NIP), ntohs(natPort), dotted(RIP));
}
