#include "driver/nfq_filter_driver.h"

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

extern "C" {
#include <libmnl/libmnl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
}

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "config/tolv_setting.h"
#include "driver/packet_queue.h"
#include "logging/log.h"
#include "statistics/statistics.h"
#include "vexa/packet/eth_request.h"

namespace {
constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kPacketMessage = (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET;
// Room for verdicts held back by one thread: a batch of standard packets, or
// one message carrying the largest packet. Below the socket's send buffer.
constexpr std::size_t kVerdictBufferSize = 96 * 1024;
// Netlink and queue headers of one verdict message, packet excluded.
constexpr std::size_t kVerdictOverhead = 64;

// The verdicts one thread has built but not sent yet.
struct PendingVerdicts {
  const void* owner = nullptr;  // the driver they are for
  bool holding = false;         // inside a VerdictBatch
  std::size_t used = 0;
  std::unique_ptr<char[]> bytes;
};
thread_local PendingVerdicts pendingVerdicts;
}  // namespace

nfq_filter_driver::nfq_filter_driver(RuleScriptPaths paths)
    : paths_(std::move(paths)),
      receiveBuffer_(new uint8_t[kReceiveBufferSize * kReceiveBatch]),
      requestedReceiveBuffer_(kQueueReceiveBufferDefault) {
  for (std::size_t i = 0; i < kReceiveBatch; ++i) {
    receiveVectors_[i] = {receiveBuffer_.get() + i * kReceiveBufferSize, kReceiveBufferSize};
    receiveHeaders_[i].msg_hdr.msg_iov = &receiveVectors_[i];
    receiveHeaders_[i].msg_hdr.msg_iovlen = 1;
  }
  records_.reserve(4 * kReceiveBatch);
}

nfq_filter_driver::~nfq_filter_driver() {
  slots_[0].running = false;
  if (captureThread_.joinable()) captureThread_.join();
  closeQueue();
}

void nfq_filter_driver::Initialize() {
  install_iptables_rules(paths_);

  handle_ = nfq_open();
  if (handle_ == nullptr) {
    std::fprintf(stderr, "error during nfq_open()\n");
    return;
  }
  if (nfq_unbind_pf(handle_, AF_INET) < 0) std::fprintf(stderr, "error during nfq_unbind_pf()\n");
  if (nfq_bind_pf(handle_, AF_INET) < 0) std::fprintf(stderr, "error during nfq_bind_pf()\n");

  queueHandle_ = nfq_create_queue(handle_, kQueueNumber, &nfq_filter_driver::packet_queued_callback, this);
  if (queueHandle_ == nullptr) {
    std::perror("error during nfq_create_queue()");
    return;
  }
  if (nfq_set_mode(queueHandle_, NFQNL_COPY_PACKET, kCopyRange) < 0) {
    std::fprintf(stderr, "error during nfq_set_mode()\n");
  }
  nfq_set_queue_maxlen(queueHandle_, kKernelQueueLength);
  netlinkHandle_ = nfq_nfnlh(handle_);
  netlinkFd_ = nfnl_fd(netlinkHandle_);
  applyReceiveBuffer();
  // The capture thread's receive gives up after this long, so it sees a stop.
  const timeval wait{0, kReceiveWaitMillis * 1000};
  ::setsockopt(netlinkFd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  {
    std::unique_lock<std::shared_mutex> guard(queueLock_);
    queueOpen_ = true;
  }

  // Extra packets the gateway makes (ICMP answers, additional fragments) leave
  // through a raw socket in this namespace.
  rawSocket_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (rawSocket_ >= 0) {
    const int mark = static_cast<int>(kInjectMark);
    ::setsockopt(rawSocket_, SOL_SOCKET, SO_MARK, &mark, sizeof(mark));
  }
}

void nfq_filter_driver::StartCaptureLoop() {
  CaptureSlot& slot = slots_[0];
  slot.callback = &NetDriver_PacketEvent;
  slot.running = started.load();
  slot.exited = false;
  if (captureThread_.joinable()) return;  // already capturing
  // Requests for a full backlog and the batches around it, so that a burst
  // does not have to allocate.
  ReserveRequests(kCaptureBacklog + 1024);
  captureThread_ = std::thread([this] { captureLoop(); });
}

void nfq_filter_driver::captureLoop() {
  CaptureSlot& slot = slots_[0];
  std::array<_ETH_REQUEST*, kReceiveBatch> batch;
  while (slot.running) {
    if (queue != nullptr && queue->getQueueCount() >= kCaptureBacklog) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (!receive()) continue;
    // Drops of unreadable or refused packets leave together after the batch.
    VerdictBatch verdicts(this);
    std::size_t n = 0;
    for (const PacketRecord& record : records_) {
      _ETH_REQUEST* request = AcquireRequest(slot.context);
      if (!take_record(record, request)) {
        ReleaseRequest(request);
        continue;
      }
      batch[n++] = request;
      if (n == batch.size()) {
        notifyBatch({batch.data(), n});
        n = 0;
      }
    }
    if (n > 0) notifyBatch({batch.data(), n});
    records_.clear();
  }
  slot.exited = true;
  std::printf("\nExit capture thread");
  std::fflush(stdout);
}

bool nfq_filter_driver::receive() {
  records_.clear();
  if (netlinkFd_ < 0 || handle_ == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveWaitMillis));
    return false;
  }
  // Waits for the first message only, then takes whatever else is there.
  const int received =
      ::recvmmsg(netlinkFd_, receiveHeaders_.data(), static_cast<unsigned>(kReceiveBatch), MSG_WAITFORONE, nullptr);
  if (received < 0) {
    if (errno == ENOBUFS) {
      // The kernel could not hand packets over (socket full): they are lost. The
      // socket stays usable, so count it and keep reading.
      overruns_.onOverrun(QueueOverrunReporter::Clock::now(), obtainedReceiveBuffer_.load());
    }
    return false;
  }
  for (int i = 0; i < received; ++i) {
    parseDatagram(static_cast<const uint8_t*>(receiveVectors_[i].iov_base), receiveHeaders_[i].msg_len);
  }
  return !records_.empty();
}

void nfq_filter_driver::parseDatagram(const uint8_t* data, std::size_t length) {
  int remaining = static_cast<int>(length);
  for (auto* message = reinterpret_cast<const nlmsghdr*>(data); mnl_nlmsg_ok(message, remaining);
       message = mnl_nlmsg_next(message, &remaining)) {
    // Other messages (errors the kernel reports on verdicts) carry no packet.
    if (message->nlmsg_type != kPacketMessage) continue;
    nlattr* attributes[NFQA_MAX + 1] = {};
    const nfqnl_msg_packet_hdr* header = nullptr;
    if (nfq_nlmsg_parse(message, attributes) >= 0 && attributes[NFQA_PACKET_HDR] != nullptr &&
        mnl_attr_get_payload_len(attributes[NFQA_PACKET_HDR]) >= sizeof(nfqnl_msg_packet_hdr)) {
      header = static_cast<const nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
    }
    if (header == nullptr) {
      // Without its id the packet cannot be answered; the kernel keeps it.
      varnek::Statistics::instance()->recordUnreadablePacket();
      continue;
    }
    PacketRecord record;
    record.packetId = header->packet_id;
    if (const nlattr* payload = attributes[NFQA_PAYLOAD]) {
      record.payload = static_cast<const uint8_t*>(mnl_attr_get_payload(payload));
      record.length = mnl_attr_get_payload_len(payload);
    }
    records_.push_back(record);
  }
}

bool nfq_filter_driver::readable(const PacketRecord& record) {
  if (record.payload == nullptr || record.length < kMinIpPacketLength || record.length > kLargestIpPacketSize)
    return false;
  // A total length beyond what was copied means the packet was cut short.
  const uint32_t totalLength = static_cast<uint32_t>(record.payload[2]) << 8 | record.payload[3];
  return totalLength <= record.length;
}

bool nfq_filter_driver::take_record(const PacketRecord& record, _ETH_REQUEST* request) {
  // Fail closed: a packet the gateway cannot read gets no decision it could
  // make, so it does not leave at all.
  if (!readable(record)) {
    varnek::Statistics::instance()->recordUnreadablePacket();
    verdict(record.packetId, NF_DROP, 0, nullptr);
    return false;
  }
  convert_to_vexapacket(record.payload, record.length, record.packetId, request);
  return true;
}

int nfq_filter_driver::packet_queued_callback(nfq_q_handle*, nfgenmsg*, nfq_data* nfad, void* driver) {
  auto* self = static_cast<nfq_filter_driver*>(driver);
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(nfad);
  if (header == nullptr) return 1;
  unsigned char* payload = nullptr;
  const int length = nfq_get_payload(nfad, &payload);
  PacketRecord record;
  record.packetId = header->packet_id;
  if (length >= 0 && payload != nullptr) {
    record.payload = payload;
    record.length = static_cast<uint32_t>(length);
  }
  self->records_.push_back(record);
  return 1;
}

void nfq_filter_driver::convert_to_vexapacket(const uint8_t* payload, uint32_t length, uint32_t packetId,
                                              _ETH_REQUEST* request) {
  if (length > kLargestIpPacketSize) length = kLargestIpPacketSize;
  // Packets beyond a standard request (jumbo links, reassembled fragments) get
  // a buffer of their own size and take the same paths as any other.
  if (length > request->ipCapacity()) GrowRequest(request, length);
  request->context = packetId;
  std::memset(request->buffer.get(), 0, kDriverHeaderSize);
  std::memset(request->frame(), 0, kEthHeaderSize);
  if (length > 0) std::memcpy(request->ip(), payload, length);
  // Nothing of an earlier packet stays behind the new one.
  std::memset(request->ip() + length, 0, request->ipCapacity() - length);
  request->setDirection(0);
  request->setEtherType(kEtherTypeIPv4);
  request->setFrameLength(length + static_cast<uint32_t>(kEthHeaderSize));
}

bool nfq_filter_driver::verdict(uint32_t packetIdNetOrder, uint32_t verdictCode, uint32_t length,
                                const uint8_t* data) {
  if (!queueOpen_.load(std::memory_order_acquire)) return false;
  PendingVerdicts& pending = pendingVerdicts;
  if (!pending.bytes) pending.bytes.reset(new char[kVerdictBufferSize]);
  if (pending.owner != this) {
    // Verdicts built for another driver of this process (tests) are not sent here.
    pending.owner = this;
    pending.used = 0;
  }
  if (data == nullptr) length = 0;
  const std::size_t needed = kVerdictOverhead + MNL_ALIGN(length);
  if (needed > kVerdictBufferSize) return false;
  if (pending.used + needed > kVerdictBufferSize) FlushVerdicts();

  nlmsghdr* message = nfq_nlmsg_put(pending.bytes.get() + pending.used, NFQNL_MSG_VERDICT, kQueueNumber);
  nfq_nlmsg_verdict_put(message, static_cast<int>(ntohl(packetIdNetOrder)), static_cast<int>(verdictCode));
  if (length > 0) nfq_nlmsg_verdict_put_pkt(message, data, length);
  pending.used += MNL_ALIGN(message->nlmsg_len);
  if (!pending.holding) {
    const bool sent = sendVerdicts(pending.bytes.get(), pending.used);
    pending.used = 0;
    return sent;
  }
  return true;
}

void nfq_filter_driver::BeginVerdicts() {
  PendingVerdicts& pending = pendingVerdicts;
  if (pending.owner != this) {
    pending.owner = this;
    pending.used = 0;
  }
  pending.holding = true;
}

void nfq_filter_driver::FlushVerdicts() {
  PendingVerdicts& pending = pendingVerdicts;
  if (pending.owner == this && pending.used > 0) sendVerdicts(pending.bytes.get(), pending.used);
  pending.used = 0;
  pending.holding = false;
}

bool nfq_filter_driver::sendVerdicts(const char* bytes, std::size_t length) {
  std::shared_lock<std::shared_mutex> guard(queueLock_);
  if (!queueOpen_.load(std::memory_order_relaxed) || netlinkFd_ < 0) return false;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // The kernel handles the messages one after another within this call.
  const ssize_t sent =
      ::sendto(netlinkFd_, bytes, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
  return sent == static_cast<ssize_t>(length);
}

bool nfq_filter_driver::SendPacket(_ETH_REQUEST* request) {
  if (request == nullptr) return false;
  uint32_t frameLength = request->frameLength();
  // Never hand the kernel more than the buffer holds, whatever a path wrote.
  if (frameLength < kEthHeaderSize) frameLength = kEthHeaderSize;
  uint32_t ipLength = frameLength - static_cast<uint32_t>(kEthHeaderSize);
  if (ipLength > request->ipCapacity()) ipLength = static_cast<uint32_t>(request->ipCapacity());
  return verdict(static_cast<uint32_t>(request->context), NF_ACCEPT, ipLength, request->ip());
}

bool nfq_filter_driver::DropPacket(_ETH_REQUEST* request) {
  if (request == nullptr) return false;
  return verdict(static_cast<uint32_t>(request->context), NF_DROP, 0, nullptr);
}

bool nfq_filter_driver::InjectPacket(std::span<const uint8_t> ipPacket) {
  if (ipPacket.size() < 20 || ipPacket.size() > 0xffff) return false;
  std::lock_guard<std::mutex> guard(injectLock_);
  if (rawSocket_ < 0) return false;
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  std::memcpy(&destination.sin_addr.s_addr, ipPacket.data() + 16, 4);
  const ssize_t sent = ::sendto(rawSocket_, ipPacket.data(), ipPacket.size(), 0,
                                reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
  return sent == static_cast<ssize_t>(ipPacket.size());
}

void nfq_filter_driver::SetReceiveBufferSize(uint32_t bytes) {
  if (requestedReceiveBuffer_.exchange(bytes) == bytes) return;
  if (netlinkFd_ >= 0) applyReceiveBuffer();
}

void nfq_filter_driver::applyReceiveBuffer() {
  const int requested = static_cast<int>(requestedReceiveBuffer_.load());
  // The forced size passes net.core.rmem_max but needs CAP_NET_ADMIN; without it
  // the plain option takes what the limit allows.
  if (::setsockopt(netlinkFd_, SOL_SOCKET, SO_RCVBUFFORCE, &requested, sizeof(requested)) != 0)
    ::setsockopt(netlinkFd_, SOL_SOCKET, SO_RCVBUF, &requested, sizeof(requested));
  int obtained = 0;
  socklen_t length = sizeof(obtained);
  if (::getsockopt(netlinkFd_, SOL_SOCKET, SO_RCVBUF, &obtained, &length) != 0) obtained = 0;
  obtainedReceiveBuffer_ = static_cast<uint32_t>(obtained);
  // The kernel reports twice the requested size (its bookkeeping overhead included).
  if (obtained >= requested) {
    logCommons(LOG_INFO, fmt::format("Packet queue receive buffer: {} bytes requested, {} bytes obtained",
                                     requested, obtained));
  } else {
    logCommons(LOG_WARN, fmt::format("Packet queue receive buffer: {} bytes requested, only {} bytes obtained "
                                     "(net.core.rmem_max limits it without CAP_NET_ADMIN)",
                                     requested, obtained));
  }
}

void nfq_filter_driver::closeQueue() {
  {
    std::unique_lock<std::shared_mutex> guard(queueLock_);
    queueOpen_ = false;
    if (queueHandle_ != nullptr) nfq_destroy_queue(queueHandle_);
    queueHandle_ = nullptr;
  }
  if (handle_ != nullptr) {
    nfq_unbind_pf(handle_, AF_INET);
    nfq_close(handle_);
  }
  handle_ = nullptr;
  netlinkHandle_ = nullptr;
  netlinkFd_ = -1;
  std::lock_guard<std::mutex> guard(injectLock_);
  if (rawSocket_ >= 0) ::close(rawSocket_);
  rawSocket_ = -1;
}

void nfq_filter_driver::Dispose() {
  FilterDriver::Dispose();
  slots_[0].running = false;
  // The capture thread's receive gives up within one wait and it leaves; joining it
  // means the queue is never destroyed under a running receive.
  if (captureThread_.joinable()) captureThread_.join();
  closeQueue();
  remove_iptables_rules(paths_);
}
