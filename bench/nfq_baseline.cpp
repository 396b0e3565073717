// The yardstick for the gateway's packet path: a netfilter queue program that
// does nothing. Queue 0, one thread, default socket settings; every packet is
// accepted with its full payload as the verdict carries it, one verdict per
// packet as it arrives. On SIGINT or SIGTERM it prints how many packets it
// answered and how many receive overruns it saw, and exits.
#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <signal.h>
#include <sys/socket.h>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

volatile sig_atomic_t stopRequested = 0;
uint64_t answered = 0;
uint64_t overruns = 0;

void onSignal(int) { stopRequested = 1; }

int acceptWhole(nfq_q_handle* queue, nfgenmsg*, nfq_data* packet, void*) {
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(packet);
  if (header == nullptr) return 0;
  unsigned char* payload = nullptr;
  const int length = nfq_get_payload(packet, &payload);
  ++answered;
  return nfq_set_verdict(queue, ntohl(header->packet_id), NF_ACCEPT, length > 0 ? static_cast<uint32_t>(length) : 0,
                         length > 0 ? payload : nullptr);
}

// One queue message of the largest packet.
alignas(8) char buffer[66560];

}  // namespace

int main() {
  // No SA_RESTART: a signal ends the blocking receive.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  nfq_handle* handle = nfq_open();
  if (handle == nullptr) {
    std::perror("nfq_open");
    return 1;
  }
  nfq_unbind_pf(handle, AF_INET);
  nfq_bind_pf(handle, AF_INET);
  nfq_q_handle* queue = nfq_create_queue(handle, 0, &acceptWhole, nullptr);
  if (queue == nullptr) {
    std::perror("nfq_create_queue");
    nfq_close(handle);
    return 1;
  }
  nfq_set_mode(queue, NFQNL_COPY_PACKET, 0xffff);
  const int fd = nfq_fd(handle);
  std::printf("nfq_baseline: queue 0 open\n");
  std::fflush(stdout);

  while (!stopRequested) {
    const ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
    if (received > 0) {
      nfq_handle_packet(handle, buffer, static_cast<int>(received));
    } else if (received < 0 && errno == ENOBUFS) {
      ++overruns;
    }
  }
  nfq_destroy_queue(queue);
  nfq_close(handle);
  std::printf("nfq_baseline: %llu packets answered, %llu receive overruns\n",
              static_cast<unsigned long long>(answered), static_cast<unsigned long long>(overruns));
  return 0;
}
