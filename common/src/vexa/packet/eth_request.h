#pragma once
// One captured packet on its way through the gateway: the driver's context
// value and an owned buffer holding a driver header followed by an Ethernet
// frame image. A standard request has room for a 1500-byte IP packet; a packet
// the kernel hands over whole beyond that (jumbo links, reassembled fragments)
// gets a request sized for it. A request belongs to whoever holds the pointer.
//
// Buffer ownership: standard requests are recycled. ReleaseRequest hands a
// standard request back to a process-wide pool and every maker takes from it,
// so once the pool holds the traffic's working set no packet allocates. The
// pool keeps at most kRequestPoolKeep requests; beyond that (and for every
// larger-than-standard request, which is rare) release frees the memory. A
// released request must not be touched again: its buffer may already carry
// the next packet.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Buffer layout (byte offsets into _ETH_REQUEST::buffer) of a standard request.
inline constexpr std::size_t kRequestBufferSize = 1568;
inline constexpr std::size_t kDriverHeaderSize = 52;     // reserved words, direction, frame length
inline constexpr std::size_t kDirectionOffset = 16;      // 32-bit, host order
inline constexpr std::size_t kFrameLengthOffset = 20;    // 32-bit, host order: IP total length + 14
inline constexpr std::size_t kEthHeaderOffset = 52;
inline constexpr std::size_t kEthHeaderSize = 14;        // dst MAC, src MAC, EtherType (network order)
inline constexpr std::size_t kEtherTypeOffset = kEthHeaderOffset + 12;
inline constexpr std::size_t kIpPacketOffset = 66;
// IP capacity of a standard request; also the largest packet a 1500-byte link carries.
inline constexpr std::size_t kMaxIpPacketSize = 1500;
inline constexpr std::size_t kSpareOffset = kIpPacketOffset + kMaxIpPacketSize;  // 1566
inline constexpr std::size_t kSpareSize = 2;
static_assert(kSpareOffset + kSpareSize == kRequestBufferSize);
// The largest IPv4 packet there is (16-bit total length): the most any request holds.
inline constexpr std::size_t kLargestIpPacketSize = 65535;

// Buffer bytes of a request whose IP area holds `ipCapacity` bytes.
constexpr std::size_t requestBufferSize(std::size_t ipCapacity) { return kIpPacketOffset + ipCapacity + kSpareSize; }

// Free standard requests the pool keeps for reuse (about 13 MB at most).
inline constexpr std::size_t kRequestPoolKeep = 8192;

// Direction value of a packet sent by this host itself; anything else is in transit.
inline constexpr uint32_t kDirectionSentByHost = 1;

struct _ETH_REQUEST {
  uint64_t context = 0;                // driver context (the NFQUEUE driver keeps the packet id here)
  std::unique_ptr<uint8_t[]> buffer;   // requestBufferSize(ipCapacity()) bytes
  uint32_t capacity = kMaxIpPacketSize;  // bytes the IP area holds; set by the makers below

  // Every bound on what the buffer holds comes from here, never from a link limit.
  std::size_t ipCapacity() const { return capacity; }
  std::size_t bufferSize() const { return requestBufferSize(capacity); }

  uint8_t* frame() { return buffer.get() + kEthHeaderOffset; }
  const uint8_t* frame() const { return buffer.get() + kEthHeaderOffset; }
  uint8_t* ip() { return buffer.get() + kIpPacketOffset; }
  const uint8_t* ip() const { return buffer.get() + kIpPacketOffset; }

  uint32_t direction() const;
  void setDirection(uint32_t direction);
  uint32_t frameLength() const;
  void setFrameLength(uint32_t length);
  // EtherType of the frame in host order.
  uint16_t etherType() const;
  void setEtherType(uint16_t hostOrderType);
  // IP total length from the IP header, host order (not validated).
  uint16_t ipTotalLength() const;
};

// A standard request with a zero-filled buffer; `context` becomes the driver
// context. Allocation failure throws std::bad_alloc.
_ETH_REQUEST* MakeEmptyRequest(void* context);
// A standard request whose buffer still holds whatever its last user left:
// for a caller that writes every byte it later reads (the capture driver).
_ETH_REQUEST* AcquireRequest(uint64_t context);
// Free standard requests held by the pool right now.
std::size_t PooledRequestCount();
// Fills the pool up to `count` free requests (at most kRequestPoolKeep), their
// memory touched now, so the daemon's working set is in place from the start.
void ReserveRequests(std::size_t count);
// The same with room for an IP packet of `ipCapacity` bytes, taken to lie
// between the standard capacity and kLargestIpPacketSize.
_ETH_REQUEST* MakeRequestWithCapacity(void* context, std::size_t ipCapacity);
// Makes room for an IP packet of `ipCapacity` bytes (clamped as above). The
// buffer's contents are kept and new bytes are zero. Never shrinks.
void GrowRequest(_ETH_REQUEST* request, std::size_t ipCapacity);
// Same driver context and capacity, byte-for-byte copy of the whole buffer.
_ETH_REQUEST* DuplicateRequest(const _ETH_REQUEST* request);
// Same driver context; copies only the driver header, Ethernet header and the
// fixed 20-byte IP header (the template of each fragment). The rest is zero.
// A standard request unless a larger `ipCapacity` is asked for.
_ETH_REQUEST* DuplicateRequestForFragment(const _ETH_REQUEST* request, std::size_t ipCapacity = kMaxIpPacketSize);
// Returns the request to the pool (or frees it) and nulls the caller's
// pointer; null is ignored. Never issues a verdict.
void ReleaseRequest(_ETH_REQUEST*& request);

// Tunnel identity: transport protocol (17 once set) and tunnel port (network
// order). Zero until the daemon sets it. Held in one atomic word so the
// control service can change it while workers read it.
class TunnelProtPort {
 public:
  void set(uint16_t protocol, uint16_t portNetOrder) {
    packed_.store((static_cast<uint32_t>(protocol) << 16) | portNetOrder, std::memory_order_relaxed);
  }
  uint16_t protocol() const { return static_cast<uint16_t>(packed_.load(std::memory_order_relaxed) >> 16); }
  uint16_t port() const { return static_cast<uint16_t>(packed_.load(std::memory_order_relaxed) & 0xFFFF); }
  void reset() { packed_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> packed_{0};
};

extern TunnelProtPort PROT_PORT;
