#pragma once
// The capture driver interface and the process-wide driver functions the
// workers and packet paths call.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

struct _ETH_REQUEST;
class PacketQueue;

class FilterDriver {
 public:
  virtual ~FilterDriver() = default;
  virtual void Dispose() { started = false; }
  virtual void Initialize() = 0;
  virtual void Start() {
    started = true;
    StartCaptureLoop();
  }
  virtual void Stop() { started = false; }
  virtual const char* GetName() = 0;
  // Accept verdict carrying the packet currently in the request's buffer.
  virtual bool SendPacket(_ETH_REQUEST* request) = 0;
  virtual bool DropPacket(_ETH_REQUEST* /*request*/) { return true; }
  virtual int GetNetworkLayer() = 0;
  virtual unsigned GetMTUDecrement() = 0;
  virtual void SetMTUDecrement(unsigned decrement) = 0;
  virtual void StartCaptureLoop() = 0;
  virtual void AddPktFilter(void* adapter, bool enable, unsigned long srcAddr, unsigned long srcMask,
                            unsigned long dstAddr, unsigned long dstMask, unsigned char protocol,
                            unsigned short srcPortLow, unsigned short srcPortHigh, unsigned short dstPortLow,
                            unsigned short dstPortHigh) = 0;
  virtual void AddMacFilter(void* adapter, unsigned char* mac, unsigned char* mask) = 0;
  virtual void AddClientFilters(void* /*filters*/) {}
  virtual void AddMacAddressFilter(void* /*filters*/) {}
  // Sends an extra IPv4 packet that the gateway made itself (an ICMP message, an
  // additional fragment): a verdict answers one captured packet and cannot add any.
  virtual bool InjectPacket(std::span<const uint8_t> /*ipPacket*/) { return false; }
  // Receive buffer of the capture socket in bytes; a driver without one ignores it.
  virtual void SetReceiveBufferSize(uint32_t /*bytes*/) {}
  // Verdicts the calling thread gives between BeginVerdicts() and
  // FlushVerdicts() may be held back and sent together; a driver that cannot
  // batch sends each one at once. Use VerdictBatch rather than calling these.
  virtual void BeginVerdicts() {}
  virtual void FlushVerdicts() {}

  void attach(PacketQueue* packetQueue) { queue = packetQueue; }
  // Hands a captured request to the attached queue (released with a drop verdict if none).
  void notify(_ETH_REQUEST* request);
  // The same for the requests of one receive batch.
  void notifyBatch(std::span<_ETH_REQUEST* const> requests);
  void UpdateMTUDecrement() {}
  void AddServerFilters(void* /*filters*/) {}
  bool isStarted() const { return started; }

 protected:
  PacketQueue* queue = nullptr;
  std::atomic<bool> started{false};
};

// Holds back the verdicts the current thread gives while it lives and sends
// them together when it ends (one system call for a batch of packets). Each
// packet still gets exactly one verdict; only the moment it is sent moves.
class VerdictBatch {
 public:
  explicit VerdictBatch(FilterDriver* driver) : driver_(driver) {
    if (driver_ != nullptr) driver_->BeginVerdicts();
  }
  ~VerdictBatch() {
    if (driver_ != nullptr) driver_->FlushVerdicts();
  }
  VerdictBatch(const VerdictBatch&) = delete;
  VerdictBatch& operator=(const VerdictBatch&) = delete;

 private:
  FilterDriver* driver_;
};

// The one driver and the one shared queue of the process.
extern FilterDriver* filDriver;
extern PacketQueue* view;

// Forward to filDriver; false when there is no driver or no request.
bool SendPacket(_ETH_REQUEST* request);
bool DropPacket(_ETH_REQUEST* request);
bool InjectPacket(std::span<const uint8_t> ipPacket);
// Capture callback: queues the request; always true.
bool NetDriver_PacketEvent(_ETH_REQUEST* request);
