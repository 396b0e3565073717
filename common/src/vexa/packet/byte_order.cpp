/*
 * Reverses byte order with the compiler's bswap builtins. The header overloads swap each
 * multi-byte field in place, and the by-value forms swap a copy and return it, leaving the
 * caller's header unchanged.
 */
#include "vexa/packet/byte_order.h"

uint32_t Myntohl(uint32_t value) { return __builtin_bswap32(value); }
uint16_t Be2Le(uint16_t value) { return __builtin_bswap16(value); }
uint32_t Be2Le(uint32_t value) { return __builtin_bswap32(value); }

void Be2Le(ip_header* header) {
  // A null header is ignored; single-byte fields such as TTL and protocol need no swap.
  if (header == nullptr) return;
  header->totalLength = Be2Le(header->totalLength);
  header->identification = Be2Le(header->identification);
  header->fragment = Be2Le(header->fragment);
  header->checksum = Be2Le(header->checksum);
  header->srcAddr = Be2Le(header->srcAddr);
  header->dstAddr = Be2Le(header->dstAddr);
}

ip_header Be2Le(ip_header header) {
  Be2Le(&header);
  return header;
}

void Be2Le(udp_header* header) {
  if (header == nullptr) return;
  header->srcPort = Be2Le(header->srcPort);
  header->dstPort = Be2Le(header->dstPort);
  header->length = Be2Le(header->length);
  header->checksum = Be2Le(header->checksum);
}

udp_header Be2Le(udp_header header) {
  Be2Le(&header);
  return header;
}
