#pragma once
// Turns the inner packet of a request into an outer IPv4/UDP tunnel datagram in
// place, and back.
#include "vexa/tunnel/sad.h"
#include "vexa/tunnel/vcompress.h"
#include "vexa/tunnel/vexa_error.h"

struct _ETH_REQUEST;

// Largest tunnel packet that fits a 1500-byte frame IP area with outer headers.
constexpr unsigned MAX_TUNNEL_PACKET_LENGTH = 1458;
// Inner packets below this length are never compressed.
constexpr unsigned MIN_COMPRESS_LENGTH = 200;

// `sa` is the caller's per-packet copy (its source port gets the offset).
// `compress` 1 asks for compression. The request is changed only on success.
E_VEXA_ERROR EncapsulateEthernetPacket(VCompress* compressor, S_BSAD* sa, unsigned char compress,
                                       _ETH_REQUEST* request, unsigned worker, unsigned short portOffset,
                                       bool specialType);
// `uncompressedLength` is the tunnel header's field of that name.
E_VEXA_ERROR DecapsulateEthernetPacket(VCompress* compressor, S_BSAD* sa, unsigned char compress,
                                       _ETH_REQUEST* request, unsigned worker, unsigned short uncompressedLength);
