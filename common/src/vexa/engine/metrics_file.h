#pragma once
// The metrics file: the daemon's counters in the Prometheus text exposition
// format, rewritten whole at every status line for node_exporter's textfile
// collector. Off unless "MetricsFile" in section TOLV names a file.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class CVEXA_Main;

struct MetricsSnapshot {
  struct Association {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t replayDrops = 0;
    uint64_t integrityDrops = 0;
  };
  // SPI (decimal), direction ("in" or "out"), peer (dotted, or "any").
  using AssociationKey = std::tuple<std::string, std::string, std::string>;
  struct KernelQueue {
    uint32_t number = 0;
    uint64_t waiting = 0;
    uint64_t queueDropped = 0;  // the kernel queue was full
    uint64_t userDropped = 0;   // the socket's receive buffer was full
  };

  int64_t startTime = 0;  // seconds since the epoch
  uint32_t workers = 0;
  uint64_t packets = 0;   // handed to the workers since the engine pass began
  uint64_t queueLength = 0;
  uint64_t queueRefused = 0;
  uint64_t clients = 0;
  uint64_t policies = 0;
  std::vector<std::pair<std::string, uint64_t>> events;  // by counter name
  // {scope "gateway" | "users", direction "received" | "sent"} → bytes, packets.
  std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> traffic;
  std::map<AssociationKey, Association> associations;  // equal keys summed
  std::vector<KernelQueue> kernelQueues;
};

// The exposition text: HELP and TYPE before each family, one line per series.
std::string renderMetrics(const MetricsSnapshot& snapshot);

// Writes `text` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so a reader sees the old file or the new one, whole.
bool replaceFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Reads the engine's counters (policy tables under the table lock).
MetricsSnapshot collectMetrics(CVEXA_Main& engine);

// Called at every status line: writes the file when the settings name one.
// The setting is read again whenever the settings file changes.
void writeMetricsFile(CVEXA_Main& engine);
