#include "vexa/tunnel/eth_encap.h"

#include <cstring>
#include <memory>

#include "vexa/packet/eth_request.h"
#include "vexa/tunnel/outer_headers.h"
#include "vexa/tunnel/tunnel_packet.h"

namespace {

constexpr unsigned kOuterHeaders = OUTER_IP_HEADER_LENGTH + OUTER_UDP_HEADER_LENGTH;  // 28
constexpr unsigned kFrameOverhead = kEthHeaderSize + kOuterHeaders;                   // 42
constexpr unsigned kOutputArea = 2000;
constexpr unsigned kDecapArea = 1514;
constexpr unsigned kStagingSize = kMaxIpPacketSize + kMaxIpPacketSize / 16 + 67;

}  // namespace

E_VEXA_ERROR EncapsulateEthernetPacket(VCompress* compressor, S_BSAD* sa, unsigned char compress,
                                       _ETH_REQUEST* request, unsigned worker, unsigned short portOffset,
                                       bool specialType) {
  if (request == nullptr || !request->buffer) return VEXA_BUFFER_NOT_ENOUGH;
  const unsigned innerLength = request->ipTotalLength();
  // The length comes from the packet itself; never read past the IP area.
  if (innerLength > request->ipCapacity()) return VEXA_INVALID_IP_LENGTH;
  // A packet beyond the 1500-byte frame never fits one tunnel datagram; the
  // outbound path splits such packets before they get here.
  if (innerLength > kMaxIpPacketSize) return VEXA_ETHERNET_LONG_PAYLOAD;
  const unsigned char* inner = request->ip();

  const unsigned char* body = inner;
  unsigned bodyLength = innerLength;
  unsigned short uncompressedLength = 0;
  unsigned char staging[kStagingSize];
  if (compress == 1 && innerLength >= MIN_COMPRESS_LENGTH && compressor != nullptr) {
    const size_t packed = compressor->compress(inner, innerLength, staging, sizeof(staging));
    // Only a real gain is worth the receiver's work.
    if (packed != 0 && packed < innerLength) {
      body = staging;
      bodyLength = static_cast<unsigned>(packed);
      uncompressedLength = static_cast<unsigned short>(innerLength);
    }
  }

  // Built beside the request so that a failure leaves the request as it was;
  // every byte that is sent is written, so the area is not cleared first.
  unsigned char area[kOutputArea];
  unsigned tunnelLength = 0;
  E_VEXA_ERROR rc = EncapsulateVEXAPacket(sa, body, bodyLength, area + kOuterHeaders, kOutputArea - kOuterHeaders,
                                          &tunnelLength, worker, uncompressedLength, specialType);
  if (rc != VEXA_SUCCESS) return rc;
  if (tunnelLength + kFrameOverhead > kMaxIpPacketSize) return VEXA_ETHERNET_LONG_PAYLOAD;

  sa->udpParam.sourcePort = AddPortOffset(sa->udpParam.sourcePort, portOffset);
  rc = GenUDPHeader(&sa->udpParam, area + kOuterHeaders, tunnelLength, area + OUTER_IP_HEADER_LENGTH);
  if (rc != VEXA_SUCCESS) return rc;
  rc = GenIPHeader(&sa->ipParam, area + OUTER_IP_HEADER_LENGTH, tunnelLength + OUTER_UDP_HEADER_LENGTH, area);
  if (rc != VEXA_SUCCESS) return rc;

  std::memcpy(request->ip(), area, tunnelLength + kOuterHeaders);
  request->setFrameLength(tunnelLength + kFrameOverhead);
  return VEXA_SUCCESS;
}

E_VEXA_ERROR DecapsulateEthernetPacket(VCompress* compressor, S_BSAD* sa, unsigned char compress,
                                       _ETH_REQUEST* request, unsigned worker, unsigned short uncompressedLength) {
  if (request == nullptr || !request->buffer) return VEXA_BUFFER_NOT_ENOUGH;
  const uint32_t frameLength = request->frameLength();
  const std::size_t capacity = request->ipCapacity();
  // A frame shorter than the outer headers, or longer than the buffer, has no
  // tunnel packet to read.
  if (frameLength < kFrameOverhead || frameLength > kEthHeaderSize + capacity) return VEXA_INVALID_PAYLOAD_LENGTH;

  // Ordinary datagrams open on the stack; one that came reassembled beyond a
  // standard request needs an area as large as its own buffer.
  unsigned char standardArea[kDecapArea];
  std::unique_ptr<unsigned char[]> largeArea;
  unsigned char* opened = standardArea;
  unsigned areaSize = kDecapArea;
  if (capacity > kMaxIpPacketSize) {
    areaSize = static_cast<unsigned>(kEthHeaderSize + capacity);
    largeArea = std::make_unique_for_overwrite<unsigned char[]>(areaSize);
    opened = largeArea.get();
  }
  unsigned n = 0;
  E_VEXA_ERROR rc = DecapsulateVEXAPacket(sa, request->ip() + kOuterHeaders, frameLength - kFrameOverhead, opened,
                                          areaSize, &n, worker);
  if (rc != VEXA_SUCCESS) return rc;
  if (n > areaSize) return VEXA_INVALID_PAYLOAD_LENGTH;

  const unsigned char* result = opened;
  if (uncompressedLength != 0 && uncompressedLength != n && compress == 1) {
    // The declared length bounds the output; a payload that is malformed or
    // expands beyond it is refused rather than delivered cut short.
    const size_t unpacked = compressor == nullptr ? 0 : compressor->decompressToOutput(opened, n, uncompressedLength);
    if (unpacked == 0) return VEXA_INVALID_PAYLOAD_LENGTH;
    result = compressor->output();
    n = static_cast<unsigned>(unpacked);
  }

  // Nothing of the tunnel packet stays behind the inner packet: the rest of the
  // area is cleared, and all of it when the packet does not fit (the parse
  // check then refuses it).
  unsigned char* ipArea = request->ip();
  if (n < capacity) {
    std::memcpy(ipArea, result, n);
    std::memset(ipArea + n, 0, capacity - n);
    request->setFrameLength(n + kEthHeaderSize);
  } else {
    std::memset(ipArea, 0, capacity);
  }
  return VEXA_SUCCESS;
}
