#pragma once
// Swaps between network and host order (this code runs on little-endian x86-64).
#include <cstdint>

#include "vexa/packet/ip_headers.h"

uint32_t Myntohl(uint32_t value);
uint16_t Be2Le(uint16_t value);
uint32_t Be2Le(uint32_t value);
// Swaps total length, identification, fragment word, checksum and both addresses.
void Be2Le(ip_header* header);
ip_header Be2Le(ip_header header);
// Swaps ports, length and checksum.
void Be2Le(udp_header* header);
udp_header Be2Le(udp_header header);
