/*
 * Reads the kernel's netfilter queue table and keeps four of the nine columns for each queue.
 */
#include "grpc/kernel_queue_stats.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace varnek {

std::vector<KernelQueueRow> parseKernelQueueRows(const std::string& text) {
  // queue_number peer_portid queue_total copy_mode copy_range queue_dropped
  // user_dropped id_sequence 1
  std::vector<KernelQueueRow> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    unsigned long long v[9];
    int n = 0;
    while (n < 9 && fields >> v[n]) ++n;
    if (n != 9) continue;
    KernelQueueRow row;
    row.queueNumber = static_cast<uint32_t>(v[0]);
    row.waiting = static_cast<uint32_t>(v[2]);
    row.queueDropped = v[5];
    row.userDropped = v[6];
    rows.push_back(row);
  }
  return rows;
}

bool readKernelQueueRows(std::vector<KernelQueueRow>& rows, std::string& error, const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) {
    // errno still holds the failure from opening the file here.
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  rows = parseKernelQueueRows(text.str());
  return true;
}

}  // namespace varnek
