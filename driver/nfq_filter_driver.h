#pragma once
// Capture driver on the kernel's netfilter queue 0.
//
// Capture: one thread receives up to kReceiveBatch queue messages per system
// call (into buffers allocated once and never cleared: the kernel writes every
// byte that is read), turns each packet into a request from the pool and hands
// the batch to the packet queue. It waits at most kReceiveWaitMillis per call,
// so it notices a stop without a poll per packet, and pauses while the workers
// are kCaptureBacklog requests behind.
// Verdicts: built as netlink messages in a per-thread buffer; inside a
// VerdictBatch they are sent together when the batch ends, otherwise at once.
// The queue may be closed only while no batch is being sent (queueLock_).
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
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
  static constexpr std::size_t kReceiveBufferSize = 66560;  // one queue message of the largest packet
  static constexpr std::size_t kReceiveBatch = 16;          // messages per receive call
  static constexpr int kReceiveWaitMillis = 100;
  // While this many requests wait for the workers the capture thread stops
  // receiving: the packets wait in the socket and the kernel's queue instead
  // of the daemon's memory, and an overload is lost where the kernel counts it.
  static constexpr uint32_t kCaptureBacklog = 4096;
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
  void BeginVerdicts() override;
  void FlushVerdicts() override;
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
  // Appends a record for every packet message of one received datagram.
  void parseDatagram(const uint8_t* data, std::size_t length);
  const std::vector<PacketRecord>& receivedRecords() const { return records_; }
  virtual bool verdict(uint32_t packetIdNetOrder, uint32_t verdict, uint32_t length, const uint8_t* data);

 private:
  static int packet_queued_callback(nfq_q_handle* qh, nfgenmsg* message, nfq_data* nfad, void* driver);
  // Receives what the socket holds (waiting up to kReceiveWaitMillis for the
  // first message) into records_; false when nothing came.
  bool receive();
  void captureLoop();
  void closeQueue();
  void applyReceiveBuffer();
  bool sendVerdicts(const char* bytes, std::size_t length);

  RuleScriptPaths paths_;
  std::array<CaptureSlot, 65> slots_{};
  nfq_handle* handle_ = nullptr;
  nfq_q_handle* queueHandle_ = nullptr;
  nfnl_handle* netlinkHandle_ = nullptr;
  int netlinkFd_ = -1;
  int rawSocket_ = -1;
  // kReceiveBatch buffers of kReceiveBufferSize bytes, one per message.
  std::unique_ptr<uint8_t[]> receiveBuffer_;
  std::array<iovec, kReceiveBatch> receiveVectors_{};
  std::array<mmsghdr, kReceiveBatch> receiveHeaders_{};
  // Packets of the last receive call not yet turned into requests.
  std::vector<PacketRecord> records_;
  // Shared by senders of verdicts, exclusive for opening and closing the queue.
  std::shared_mutex queueLock_;
  std::atomic<bool> queueOpen_{false};
  std::mutex injectLock_;
  std::thread captureThread_;
  std::atomic<uint32_t> requestedReceiveBuffer_;
  std::atomic<uint32_t> obtainedReceiveBuffer_{0};
  QueueOverrunReporter overruns_;  // capture thread only
};
