#pragma once
// The tunnel packet: 12-byte little-endian header, body (inner packet, padding,
// pad length, next header 4; CBC-encrypted with a cipher), then the HMAC (ICV)
// over header and body.
#include <cstdint>

#include "vexa/tunnel/sad.h"
#include "vexa/tunnel/vexa_error.h"

constexpr unsigned VEXA_HEADER_LENGTH = 12;
constexpr unsigned VEXA_NEXT_HEADER = 4;
constexpr uint8_t VEXA_PACKET_TYPE = 1;
constexpr uint8_t VEXA_PACKET_TYPE_SPECIAL = 3;  // associations whose spi is 7

// Header field offsets within the tunnel packet.
constexpr unsigned VEXA_OFFSET_TYPE = 0;
constexpr unsigned VEXA_OFFSET_UNCOMPRESSED_LENGTH = 1;
constexpr unsigned VEXA_OFFSET_SPI = 4;
constexpr unsigned VEXA_OFFSET_SEQUENCE = 8;

// Builds a tunnel packet for `inner` in `out` with the handles of `worker`.
// The packet carries sa->sequence as is (the caller has already advanced its
// copy). *outLength is 0 unless the result is 0.
E_VEXA_ERROR EncapsulateVEXAPacket(S_BSAD* sa, const unsigned char* inner, unsigned innerLength, unsigned char* out,
                                   unsigned outCapacity, unsigned* outLength, unsigned worker,
                                   unsigned short uncompressedLength, bool specialType);

// Verifies and opens the tunnel packet of `length` bytes into `out`.
// *outLength is 0 unless the result is 0.
E_VEXA_ERROR DecapsulateVEXAPacket(S_BSAD* sa, const unsigned char* packet, unsigned length, unsigned char* out,
                                   unsigned outCapacity, unsigned* outLength, unsigned worker);

// Little-endian header readers; the caller guarantees 12 readable bytes.
uint32_t VexaPacketSpi(const unsigned char* packet);
uint32_t VexaPacketSequence(const unsigned char* packet);
uint16_t VexaPacketUncompressedLength(const unsigned char* packet);

// Anti-replay over a 64-bit window: bit k set means (highest - k) has been
// accepted.
// True when `sequence` must be rejected: not above `highest` and either more
// than 63 below it or its bit is set.
bool AntiReplayRejects(uint32_t highest, uint64_t window, uint32_t sequence);
// After a packet was accepted: a newer sequence number slides the window and
// becomes the highest; an older one inside the window sets its bit; one older
// than the window changes nothing.
void AntiReplayUpdate(uint32_t* highest, uint64_t* window, uint32_t sequence);
