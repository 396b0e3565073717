#pragma once
// Outer IPv4 and UDP headers of tunnel datagrams, and the one-shot UDP send.
#include <cstdint>

#include "vexa/tunnel/sad.h"
#include "vexa/tunnel/vexa_error.h"

constexpr unsigned OUTER_IP_HEADER_LENGTH = 20;
constexpr unsigned OUTER_UDP_HEADER_LENGTH = 8;

// Writes the 20-byte IPv4 header (DF, TTL 128, UDP, checksum) for a payload of
// `length` bytes. VEXA_INVALID_IP_LENGTH when length + 20 exceeds 65535.
E_VEXA_ERROR GenIPHeader(S_IPPARAM* addresses, const unsigned char* payload, unsigned length, unsigned char* out);
// Writes the 8-byte UDP header (checksum 0) for a payload of `length` bytes.
// VEXA_INVALID_UDP_LENGTH when length is 65528 or more.
E_VEXA_ERROR GenUDPHeader(S_UDPPARAM* ports, const unsigned char* payload, unsigned length, unsigned char* out);

// Next value of the process-wide identification counter (never 0).
uint16_t NextIPIdentification();
// Sets the counter; for tests.
void SetIPIdentification(uint16_t value);

// The 16-bit sum of a port as held (network order) and the dynamic offset.
inline uint16_t AddPortOffset(uint16_t port, uint16_t offset) { return static_cast<uint16_t>(port + offset); }

// Sends one datagram to address:port (network order). False when the socket
// cannot be opened or the send fails.
bool SendUdp(unsigned address, unsigned short port, const unsigned char* data, unsigned length);
