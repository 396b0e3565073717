#pragma once
// Capture driver on the kernel's netfilter queue 0.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/filter_driver.h"
#include "driver/queue_overrun.h"
#include "driver/rule_scripts.h"

struct nfq_handle;
struct nfq_q_handle;
struct nfgenmsg;
struct nfq_data;
struct nfnl_handle;

// One packet handed over by the queue library, consumed right away.
struct PacketRecord {
  const uint8_t* payload = nullptr;  // into the driver's receive buffer
  uint32_t length = 0;
  uint32_t packetId = 0;             // network order, as the kernel delivers it
};

struct CaptureSlot {
  uint64_t context = 0;
  uint64_t reserved1 = 0;
  bool (*callback)(_ETH_REQUEST*) = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> exited{false};
  uint64_t reserved2 = 0;
};

class nfq_filter_driver : public FilterDriver {
 public:
  static constexpr uint16_t kQueueNumber = 0;
  static constexpr uint32_t kCopyRange = 0xffff;
  static constexpr uint32_t kKernelQueueLength = 262144;
  static constexpr std::size_t kReceiveBufferSize = 66560;
  // A captured record shorter than an IPv4 header cannot be read.
  static constexpr uint32_t kMinIpPacketLength = 20;
  // Firewall mark of the packets the driver injects, so a template can keep them out of the queue.
  static constexpr uint32_t kInjectMark = 0x7645;

  explicit nfq_filter_driver(RuleScriptPaths paths = {});
  ~nfq_filter_driver() override;

  void Dispose() override;
  void Initialize() override;
  const char* GetName() override { return "NFQUEUE"; }
  bool SendPacket(_ETH_REQUEST* request) override;
  bool DropPacket(_ETH_REQUEST* request) override;
  int GetNetworkLayer() override { return 0; }
  unsigned GetMTUDecrement() override { return 0; }
  void SetMTUDecrement(unsigned) override {}
  void StartCaptureLoop() override;
  void AddPktFilter(void*, bool, unsigned long, unsigned long, unsigned long, unsigned long, unsigned char,
                    unsigned short, unsigned short, unsigned short, unsigned short) override {}
  void AddMacFilter(void*, unsigned char*, unsigned char*) override {}
  bool InjectPacket(std::span<const uint8_t> ipPacket) override;
  // Taken by Initialize; applied at once when the queue is open already.
  void SetReceiveBufferSize(uint32_t bytes) override;

  void AdaptersStats() {}
  void FilterStats() {}
  void ApplyPacketFilter() {}

  // Fills `request` from one captured packet, growing it for a packet beyond
  // a standard request (also used by tests).
  static void convert_to_vexapacket(const uint8_t* payload, uint32_t length, uint32_t packetId,
                                    _ETH_REQUEST* request);
  // True when the record holds a whole IPv4 packet the gateway can decide on.
  static bool readable(const PacketRecord& record);

 protected:
  // Turns one record into `request`; an unreadable one is dropped and counted
  // instead (false).
  bool take_record(const PacketRecord& record, _ETH_REQUEST* request);
  virtual bool verdict(uint32_t packetIdNetOrder, uint32_t verdict, uint32_t length, const uint8_t* data);

 private:
  static int packet_queued_callback(nfq_q_handle* qh, nfgenmsg* message, nfq_data* nfad, void* driver);
  bool read_packet(_ETH_REQUEST* request);
  void captureLoop();
  void closeQueue();
  void applyReceiveBuffer();

  RuleScriptPaths paths_;
  std::array<CaptureSlot, 65> slots_{};
  nfq_handle* handle_ = nullptr;
  nfq_q_handle* queueHandle_ = nullptr;
  nfnl_handle* netlinkHandle_ = nullptr;
  int netlinkFd_ = -1;
  int rawSocket_ = -1;
  std::unique_ptr<uint8_t[]> receiveBuffer_;
  // Records of the last received message not yet turned into requests.
  std::deque<PacketRecord> pending_;
  std::mutex verdictLock_;
  std::mutex injectLock_;
  std::thread captureThread_;
  std::atomic<uint32_t> requestedReceiveBuffer_;
  std::atomic<uint32_t> obtainedReceiveBuffer_{0};
  QueueOverrunReporter overruns_;  // capture thread only
};
