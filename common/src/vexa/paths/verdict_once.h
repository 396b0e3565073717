#pragma once
// Hands the packets made from one captured packet to the capture driver. The
// kernel's queue takes exactly one verdict per captured packet, and a verdict
// cannot add packets: the first packet gets the verdict, every further one
// (more fragments, ICMP answers) leaves through the driver's own socket.
#include <cstdint>
#include <span>

struct _ETH_REQUEST;

// The IP packet a request holds, as far as its frame length says (bounded by the buffer).
std::span<const uint8_t> requestIpBytes(const _ETH_REQUEST* request);
// Sends a packet the gateway made itself; never a verdict.
bool InjectRequest(const _ETH_REQUEST* request);

class VerdictOnce {
 public:
  enum Mode {
    kFirstByVerdict,
    // For a captured packet beyond the link's 1500 bytes: the kernel may have
    // reassembled it and would cut whatever the verdict carries back to the
    // original fragment size, so the captured packet is dropped and every
    // packet made from it is injected whole.
    kInjectAll,
  };
  explicit VerdictOnce(Mode mode = kFirstByVerdict) : mode_(mode) {}

  // Accept verdict carrying the request's packet the first time, injection
  // afterwards (in kInjectAll mode: a drop verdict, then injection every time).
  bool send(_ETH_REQUEST* request);
  // Drop verdict when the captured packet has not been answered yet.
  void drop(_ETH_REQUEST* request);
  bool answered() const { return answered_; }

 private:
  Mode mode_;
  bool answered_ = false;
};
