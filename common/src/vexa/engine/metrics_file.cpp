/*
 * Gathers the engine's counters into a MetricsSnapshot, renders it as Prometheus text and replaces
 * the metrics file whole. writeMetricsFile drives the path. It rereads the settings only when the
 * settings file's name or modification time changes. It then calls collectMetrics, which reads the
 * policy tables, bindings and traffic totals under the table lock, and hands the snapshot to
 * renderMetrics. The result is written with replaceFileAtomically. The cached settings state lives
 * in function-local statics behind one mutex.
 */
#include "vexa/engine/metrics_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "grpc/event_counter_names.h"
#include "grpc/kernel_queue_stats.h"
#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"

namespace {

// Taken once when the image loads, so every snapshot reports the same start time.
const int64_t kStartTime =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

// Label values escape backslash, double quote and line feed.
std::string labelValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // For example, a double quote in the value gets a backslash before it, and a line feed becomes a
  // backslash followed by n.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Accumulates exposition text. family() sets the metric name that every following sample() line
// reuses, so a family must be opened before its samples.
class Exposition {
 public:
  void family(const char* name, const char* type, const char* help) {
    name_ = name;
    text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  void sample(uint64_t value, std::initializer_list<std::pair<const char*, std::string>> labels = {}) {
    text_ += name_;
    // With no labels the line is just the name and the value, for example vexad_workers 4.
    if (labels.size() != 0) {
      text_ += '{';
      bool first = true;
      for (const auto& [label, value] : labels) {
        if (!first) text_ += ',';
        first = false;
        text_ += fmt::format("{}=\"{}\"", label, labelValue(value));
      }
      text_ += '}';
    }
    text_ += fmt::format(" {}\n", value);
  }
  // Moves the text out and leaves the builder's text unspecified, so call it once, at the end.
  std::string take() { return std::move(text_); }

 private:
  std::string name_;
  std::string text_;
};

// Formats an IPv4 address given in network byte order as dotted decimal. The buffer starts zeroed,
// so a failed conversion yields an empty string.
std::string dotted(uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr address{};
  address.s_addr = networkOrder;
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// The far end of an association: where an outbound one sends to, whom an
// inbound one accepts from.
std::string peerOf(const CSPADEntry& entry) {
  // Outbound: a zero tunnelRemote gives any, otherwise the association's destination. Inbound: a
  // zero natAddr gives any, and the all-ones value gives inner-source.
  if (entry.isOutbound()) return entry.tunnelRemote == 0 ? "any" : dotted(entry.sa.ipParam.destination);
  if (entry.natAddr == 0) return "any";
  if (entry.natAddr == 0xFFFFFFFFu) return "inner-source";
  return dotted(entry.natAddr);
}

void addEntry(const CSPADEntry& entry, MetricsSnapshot& snapshot) {
  // Every entry counts toward the policy total, but only ACTION_APPLY entries add association
  // series.
  ++snapshot.policies;
  if (entry.action != ACTION_APPLY) return;
  const AssociationCounters::Totals totals = associationTotals(entry);
  const bool out = entry.isOutbound();
  // operator[] creates a zeroed Association on first use. Entries that share SPI, direction and
  // peer add into one sum. Each entry adds only its own direction's packet and byte totals, but
  // both drop counts.
  MetricsSnapshot::Association& sum =
      snapshot.associations[{std::to_string(entry.sa.spi), out ? "out" : "in", peerOf(entry)}];
  sum.packets += out ? totals.packetsOut : totals.packetsIn;
  sum.bytes += out ? totals.bytesOut : totals.bytesIn;
  sum.replayDrops += totals.replayDrops;
  sum.integrityDrops += totals.integrityDrops;
}

void addEntries(const SpadList& list, MetricsSnapshot& snapshot) {
  for (const auto& entry : list) addEntry(*entry, snapshot);
}

}  // namespace

std::string renderMetrics(const MetricsSnapshot& s) {
  // Emits the families in a fixed order. A family with no series, such as events when no counters
  // exist, still gets its HELP and TYPE lines.
  Exposition e;
  e.family("vexad_start_time_seconds", "gauge", "Start time of the daemon in seconds since the epoch.");
  e.sample(static_cast<uint64_t>(s.startTime));
  e.family("vexad_workers", "gauge", "Packet worker threads of the running engine pass.");
  e.sample(s.workers);
  e.family("vexad_packets_total", "counter", "Packets handed to the workers since the engine pass began.");
  e.sample(s.packets);
  e.family("vexad_events_total", "counter",
           "Security events by counter name, as in the status line (AntiReplay, DecFail, ...).");
  for (const auto& [name, count] : s.events) e.sample(count, {{"name", name}});
  e.family("vexad_traffic_bytes_total", "counter",
           "Bytes counted by the traffic statistics; scope gateway is all tunnel traffic, users the clients'.");
  // The traffic map is walked twice with the same labels: first for bytes, then for packets.
  for (const auto& [key, value] : s.traffic) e.sample(value.first, {{"scope", key.first}, {"direction", key.second}});
  e.family("vexad_traffic_packets_total", "counter", "Packets counted by the traffic statistics.");
  for (const auto& [key, value] : s.traffic) e.sample(value.second, {{"scope", key.first}, {"direction", key.second}});
  e.family("vexad_policies", "gauge", "Entries in all policy lists and tables.");
  e.sample(s.policies);
  e.family("vexad_clients", "gauge", "Address bindings of tunnel clients.");
  e.sample(s.clients);

  e.family("vexad_association_packets_total", "counter",
           "Packets carried by each security association (in: opened, out: sealed).");
  for (const auto& [key, a] : s.associations)
    e.sample(a.packets, {{"spi", std::get<0>(key)}, {"direction", std::get<1>(key)}, {"peer", std::get<2>(key)}});
  e.family("vexad_association_bytes_total", "counter", "Bytes carried by each security association.");
  for (const auto& [key, a] : s.associations)
    e.sample(a.bytes, {{"spi", std::get<0>(key)}, {"direction", std::get<1>(key)}, {"peer", std::get<2>(key)}});
  e.family("vexad_association_replay_drops_total", "counter",
           "Tunnel packets an association dropped as replayed or too old.");
  for (const auto& [key, a] : s.associations)
    e.sample(a.replayDrops, {{"spi", std::get<0>(key)}, {"direction", std::get<1>(key)}, {"peer", std::get<2>(key)}});
  e.family("vexad_association_integrity_drops_total", "counter",
           "Tunnel packets an association dropped for a wrong integrity check value.");
  for (const auto& [key, a] : s.associations)
    e.sample(a.integrityDrops,
             {{"spi", std::get<0>(key)}, {"direction", std::get<1>(key)}, {"peer", std::get<2>(key)}});

  e.family("vexad_queue_length", "gauge", "Packets waiting in the daemon's own queue for a worker.");
  e.sample(s.queueLength);
  e.family("vexad_queue_refused_total", "counter", "Packets the daemon's own queue refused (full), dropped.");
  e.sample(s.queueRefused);
  e.family("vexad_kernel_queue_waiting", "gauge", "Packets waiting in the kernel's netfilter queue.");
  for (const auto& q : s.kernelQueues) e.sample(q.waiting, {{"queue", std::to_string(q.number)}});
  e.family("vexad_kernel_queue_dropped_total", "counter",
           "Packets the kernel dropped before the daemon read them: queue_full or socket_full.");
  // Each kernel queue gives two dropped series, one per reason.
  for (const auto& q : s.kernelQueues) {
    e.sample(q.queueDropped, {{"queue", std::to_string(q.number)}, {"reason", "queue_full"}});
    e.sample(q.userDropped, {{"queue", std::to_string(q.number)}, {"reason", "socket_full"}});
  }
  return e.take();
}

bool replaceFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  // The error text joins what failed with strerror(errno). Once the temporary file exists, every
  // failure also unlinks it, so no stray file is left.
  const auto fail = [&](const std::string& what, const std::string& temporary) {
    if (error) *error = fmt::format("{}: {}", what, std::strerror(errno));
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return false;
  };
  const size_t slash = path.rfind('/');
  // The directory keeps its trailing slash. For example, /var/lib/m/vexad.prom gives directory
  // /var/lib/m/ and base vexad.prom, so the temporary becomes /var/lib/m/.vexad.prom.XXXXXX.
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name in the same directory: rename stays within one file system,
  // and the textfile collector reads only names ending in .prom.
  std::string temporary = directory + "." + base + ".XXXXXX";
  // mkstemp replaces the six X characters in place and creates the file with mode 0600.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fail("cannot create a file in " + directory, "");
  size_t written = 0;
  // Loops over partial writes and retries on EINTR. A zero-byte write counts as failure, so the
  // loop cannot spin.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("cannot write " + temporary, temporary);
    }
    written += static_cast<size_t>(n);
  }
  // Readable by the collector, which seldom runs as root.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    ::close(fd);
    return fail("cannot flush " + temporary, temporary);
  }
  // close can report a delayed write error, so its result is checked before the rename.
  if (::close(fd) != 0) return fail("cannot close " + temporary, temporary);
  // rename replaces path in one step. On failure the temporary is removed and the old file stays
  // in place.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename to " + path, temporary);
  return true;
}

MetricsSnapshot collectMetrics(CVEXA_Main& engine) {
  MetricsSnapshot s;
  s.startTime = kStartTime;
  // The worker count, packet total, queue counters and event counters are read before the table
  // lock is taken.
  s.workers = engine.workerCount();
  s.packets = engine.totalPackets.load(std::memory_order_relaxed);
  if (engine.packetQueue != nullptr) {
    s.queueLength = engine.packetQueue->getQueueCount();
    s.queueRefused = engine.packetQueue->getRefusedCount();
  }
  if (engine.eventCounters != nullptr) s.events = varnek::eventCounterValues(*engine.eventCounters);
  {
    // The tables, the address bindings and the traffic object change only under this lock.
    std::lock_guard<ScopeLock> guard(engine.scopeLock());
    CSPADTables& t = engine.tables;
    // Entries in the four lists and in every list of the four keyed tables all feed the policy
    // count and the association sums.
    for (SpadList* list : {&t.priorityOutbound(), &t.generalOutbound(), &t.priorityInbound(), &t.generalInbound()})
      addEntries(*list, s);
    for (SpadKeyedTable* keyed :
         {&t.dstOutboundTable(), &t.srcOutboundTable(), &t.dstInboundTable(), &t.srcInboundTable()})
      for (const auto& [key, list] : *keyed) addEntries(list, s);
    if (engine.nav) s.clients = engine.nav->getNNRTreeCount();
    if (ITrafficStatistics* traffic = engine.trafficStatistics.get()) {
      // The gateway scope takes the product totals and the users scope takes the users' totals,
      // each as a {bytes, packets} pair.
      s.traffic[{"gateway", "received"}] = {traffic->getSumOfProductRecieve(), traffic->getSumOfProductPacketsCountRecieve()};
      s.traffic[{"gateway", "sent"}] = {traffic->getSumOfProductSend(), traffic->getSumOfProductPacketsCountSend()};
      s.traffic[{"users", "received"}] = {traffic->getSumOfUsersTrafficRecieve(),
                                          traffic->getSumOfUsersTrafficPacketsCountRecieve()};
      s.traffic[{"users", "sent"}] = {traffic->getSumOfUsersTrafficSend(), traffic->getSumOfUsersTrafficPacketsCountSend()};
    }
  }
  std::vector<varnek::KernelQueueRow> rows;
  std::string ignored;  // no queue (no netfilter module, not yet started): no series
  // A failed read leaves kernelQueues empty, and the error text is discarded.
  if (varnek::readKernelQueueRows(rows, ignored))
    for (const auto& row : rows) s.kernelQueues.push_back({row.queueNumber, row.waiting, row.queueDropped, row.userDropped});
  return s;
}

void writeMetricsFile(CVEXA_Main& engine) {
  // Only the main thread writes status lines; the lock guards against tests
  // driving two engines.
  static std::mutex mutex;
  static std::string settingsFile;
  // {-1, -1} never matches a stat result or the {0, 0} used for a missing file, so the first call
  // always loads the settings.
  static timespec settingsChanged{-1, -1};
  static std::string path;
  static std::string lastError;
  std::lock_guard<std::mutex> lock(mutex);

  struct stat info {};
  const std::string& currentSettings = engine.files().settingsFile;
  // A settings file that cannot be stat-ed counts as modification time {0, 0}, so its
  // disappearance is seen as one change and triggers one more load.
  const timespec changed = ::stat(currentSettings.c_str(), &info) == 0 ? info.st_mtim : timespec{0, 0};
  if (currentSettings != settingsFile || changed.tv_sec != settingsChanged.tv_sec ||
      changed.tv_nsec != settingsChanged.tv_nsec) {
    TOLVSetting fresh;
    // No loadSettings service, or a load that returns false, leaves path empty and turns the file
    // off until the settings change.
    path = engine.services.loadSettings && engine.services.loadSettings(fresh, currentSettings) ? fresh.metricsFile : "";
    settingsFile = currentSettings;
    settingsChanged = changed;
  }
  if (path.empty()) return;

  std::string error;
  // Success clears lastError, so a failure that comes back after a good write is logged again.
  if (replaceFileAtomically(path, renderMetrics(collectMetrics(engine)), &error)) {
    lastError.clear();
  } else if (error != lastError) {
    // Once per kind of failure, not every ten seconds.
    logCommons(LOG_WARN, fmt::format("Metrics file not written: {}", error));
    lastError = error;
  }
}
