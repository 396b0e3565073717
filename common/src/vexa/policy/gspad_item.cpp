/*
 * Converts a policy record's address and port fields between byte orders, in place.
 */
#include "vexa/policy/gspad_item.h"

#include <arpa/inet.h>

namespace {
// Only the low 16 bits are kept; e.g. 443 (0x01BB) becomes 0xBB01 on a little-endian host.
uint32_t swapPort(uint32_t port) { return htons(static_cast<uint16_t>(port)); }
}  // namespace

void ConvertGSPADItem(GSPADItem& item) {
  item.srcAddr = htonl(item.srcAddr);
  item.srcMask = htonl(item.srcMask);
  item.dstAddr = htonl(item.dstAddr);
  item.dstMask = htonl(item.dstMask);
  item.tunnelLocalAddr = htonl(item.tunnelLocalAddr);
  item.tunnelRemoteAddr = htonl(item.tunnelRemoteAddr);
  item.natAddr = htonl(item.natAddr);
  item.vip = htonl(item.vip);
  item.srcPortFrom = swapPort(item.srcPortFrom);
  item.dstPortFrom = swapPort(item.dstPortFrom);
  item.srcPortTo = swapPort(item.srcPortTo);
  item.dstPortTo = swapPort(item.dstPortTo);
}
