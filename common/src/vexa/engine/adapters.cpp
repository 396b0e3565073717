// The host's IPv4 addresses and the routing-netlink watcher that notices new ones.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"

namespace {

// Capacity of the address array passed to getConnectedAdapters; addresses beyond it are dropped.
constexpr int kMaxAdapters = 65;
constexpr size_t kNetlinkBufferSize = 8192;
// Subscribes to both link changes and IPv4 address changes.
constexpr uint32_t kNetlinkGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;  // 0x11
// The watcher wakes at least this often, so it notices a stop request.
constexpr int kWatchPollMillis = 250;

bool isLoopback(uint32_t addressNetOrder) { return (ntohl(addressNetOrder) >> 24) == 127; }

std::string dotted(uint32_t addressNetOrder) {
  in_addr address{};
  address.s_addr = addressNetOrder;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

// Loopback addresses go last: the system lists them first, but the first local
// address is the one policies mean by "this gateway", so it must be reachable.
std::vector<uint32_t> orderForFirstAddress(const in_addr* addresses, int count) {
  std::vector<uint32_t> ordered;
  ordered.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!isLoopback(addresses[i].s_addr)) ordered.push_back(addresses[i].s_addr);
  }
  for (int i = 0; i < count; ++i) {
    if (isLoopback(addresses[i].s_addr)) ordered.push_back(addresses[i].s_addr);
  }
  return ordered;
}

}  // namespace

namespace Network::IpAddress {

// Skips entries that have no address or are not IPv4, and stops once `capacity` addresses are
// stored. On failure it reports through perror and returns 0, so callers see no addresses.
int getConnectedAdapters(in_addr* out, int capacity) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    std::perror("Error in retrieving network interfaces");
    return 0;
  }
  int count = 0;
  for (ifaddrs* entry = list; entry != nullptr && count < capacity; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    out[count++] = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
  }
  freeifaddrs(list);
  return count;
}

}  // namespace Network::IpAddress

// Returns 0 when no addresses are known or only loopback addresses are.
uint32_t CVEXA_Main::firstLocalAddress() const {
  for (uint32_t address : localAddresses_) {
    if (!isLoopback(address)) return address;
  }
  return 0;
}

std::vector<uint32_t> CVEXA_Main::readAdapterList() {
  in_addr addresses[kMaxAdapters] = {};
  const int count = Network::IpAddress::getConnectedAdapters(addresses, kMaxAdapters);
  return orderForFirstAddress(addresses, count);
}

// The system is queried before the table lock is taken, so the lock is not held during getifaddrs.
void CVEXA_Main::LoadNetAdapterList() {
  const std::vector<uint32_t> current = readAdapterList();
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  loadNetAdapterListLocked(current);
}

void CVEXA_Main::setLocalAddresses(std::vector<uint32_t> addresses) {
  std::vector<in_addr> raw(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) raw[i].s_addr = addresses[i];
  // Addresses given by the caller are reordered the same way, so loopback still ends up last.
  const std::vector<uint32_t> current = orderForFirstAddress(raw.data(), static_cast<int>(raw.size()));
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  loadNetAdapterListLocked(current);
}

std::vector<uint32_t> CVEXA_Main::localAddressesCopy() {
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  return localAddresses_;
}

void CVEXA_Main::loadNetAdapterListLocked(const std::vector<uint32_t>& current) {
  // An unchanged list leaves the table untouched and logs nothing, which keeps repeated reloads
  // quiet.
  if (current == localAddresses_) return;
  localAddresses_.clear();
  for (size_t i = 0; i < current.size(); ++i) {
    localAddresses_.push_back(current[i]);
    dlog(fmt::format("System IP{} = {} ", i, dotted(current[i])));
  }
}

// Runs as a watcher. It sets adapterListChanged when a new IPv4 address appears and leaves
// re-reading the list to others. It returns -1 if the routing-netlink socket cannot be opened or
// bound.
int NetAdapter_Changes(void* arg) {
  auto* engine = static_cast<CVEXA_Main*>(arg);
  const int fd = ::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (fd < 0) {
    dlog(fmt::format("Failed to create netlink socket: {}", std::strerror(errno)));
    return -1;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = kNetlinkGroups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    dlog(fmt::format("Failed to bind netlink socket: {}", std::strerror(errno)));
    ::close(fd);
    return -1;
  }

  std::vector<uint8_t> buffer(kNetlinkBufferSize);
  // The loop ends only once both stopRequested and stopped are set.
  while (engine != nullptr && !(engine->stopRequested && engine->stopped)) {
    pollfd descriptor{fd, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, kWatchPollMillis);
    if (ready == 0) continue;
    // A poll error is handled like a failed receive: the length becomes -1, and errno comes from
    // poll.
    ssize_t length = ready > 0 ? ::recv(fd, buffer.data(), buffer.size(), 0) : -1;
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      } else {
        dlog(fmt::format("Failed to read netlink: {}", std::strerror(errno)));
      }
      continue;
    }
    size_t remaining = static_cast<size_t>(length);
    const uint8_t* cursor = buffer.data();
    while (remaining >= sizeof(nlmsghdr)) {
      nlmsghdr header;
      std::memcpy(&header, cursor, sizeof(header));
      // Stops at a header shorter than itself or longer than what remains, so a truncated message
      // is never read past the data received. It also stops at the end of a multipart dump.
      if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > remaining || header.nlmsg_type == NLMSG_DONE) {
        break;
      }
      // The flag is only ever set here, never cleared. A further RTM_NEWADDR before the flag is
      // consumed is not logged again.
      if (header.nlmsg_type == RTM_NEWADDR && !engine->adapterListChanged) {
        dlog(" *****IP address change detected*****");
        engine->adapterListChanged = true;
      }
      const size_t step = NLMSG_ALIGN(header.nlmsg_len);
      // An aligned step that reaches the end means the buffer is finished; for example, 76 bytes
      // left holding one 76-byte message stops here.
      if (step >= remaining) break;
      remaining -= step;
      cursor += step;
    }
  }
  ::close(fd);
  return 0;
}
