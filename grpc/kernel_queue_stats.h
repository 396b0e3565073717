#pragma once
// The kernel's counters of its netfilter queues, as
// /proc/net/netfilter/nfnetlink_queue shows them for the reader's network
// namespace.
#include <cstdint>
#include <string>
#include <vector>

namespace varnek {

struct KernelQueueRow {
  uint32_t queueNumber = 0;
  uint32_t waiting = 0;       // packets queued in the kernel now
  uint64_t queueDropped = 0;  // the queue was full
  uint64_t userDropped = 0;   // the socket's receive buffer was full
};

// Parses the file's text; lines that do not have the expected nine numbers
// are skipped.
std::vector<KernelQueueRow> parseKernelQueueRows(const std::string& text);
// Reads the file; false with the reason in `error` when it cannot be read.
bool readKernelQueueRows(std::vector<KernelQueueRow>& rows, std::string& error,
                         const std::string& path = "/proc/net/netfilter/nfnetlink_queue");

}  // namespace varnek
