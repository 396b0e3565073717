#pragma once
// In-place rewriting of the IPv4 packet held in a request: addresses, the
// TCP MSS option, and the checksums that follow from them.
#include <cstdint>

#include "vexa/packet/eth_request.h"
#include "vexa/packet/ip_headers.h"

// Address in network order. Recomputes the IP header checksum, then for the
// first (or only) fragment: TCP gets its checksum corrected, UDP gets checksum
// 0 (none). Other protocols and later fragments keep their transport bytes.
void SetPacketSrcAddr(_ETH_REQUEST* request, uint32_t addr);
void SetPacketDstAddr(_ETH_REQUEST* request, uint32_t addr);

// MSS in network order. Only an unfragmented-or-first TCP SYN whose first
// option is an MSS option is changed; anything else is left untouched.
void SetPacketMss(_ETH_REQUEST* request, uint16_t mss);

// Recomputes the TCP checksum over pseudo-header and segment. Does nothing
// when the IP header is inconsistent (bad IHL or total length, no full TCP header).
void AdjustTCPChecksum(_ETH_REQUEST* request);

// Internet checksum (RFC 1071) of `length` bytes; a trailing odd byte counts as
// a zero-padded word. The result is in the same byte order as the data, ready
// to be stored into a header. `data` need not be aligned.
uint16_t get_crc16_cksum(uint16_t* data, int length);
