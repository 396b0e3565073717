#pragma once
// The traffic log filter: an ordered list of rules, read from a small text
// file and re-read whenever the file changes, that decides which packets get
// their trace written to the worker's traffic log.
#include <atomic>
#include <chrono>
#include <istream>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexa/packet/packet_format.h"

class FileMonitor;

class LogFormatRec {
 public:
  enum Direction : uint8_t { BOTH = 0, IN = 1, OUT = 2 };

  LogFormatRec(Direction direction, uint32_t source, uint32_t destination, uint32_t protocol, uint32_t sourcePort,
               uint32_t destinationPort, uint32_t userId);
  // Parses one rule line ("logfilter <in|out|0> <src> <dst> <proto> <sport> <dport> <uid>",
  // any case). Throws std::runtime_error / std::out_of_range on a malformed line.
  explicit LogFormatRec(std::string line);

  static bool isComment(const std::string& line);
  bool isMatchedWithLogFilter(const CPacketFormat& packet) const;

  bool operator==(const LogFormatRec&) const = default;

  Direction direction;
  uint32_t srcAddr;   // network order, 0 = any
  uint32_t dstAddr;   // network order, 0 = any
  uint32_t protocol;  // 0 = any protocol, and then the ports are not compared
  uint32_t srcPort;   // host order, 0 = any
  uint32_t dstPort;   // host order, 0 = any
  uint32_t userId;    // 0 = any
};

class LogFilter {
 public:
  // The process-wide filter on the catalogue's file (created on first use).
  static LogFilter* instance();

  // Production uses the catalogue's path and a one-second poll; tests pass their own.
  LogFilter();
  LogFilter(std::string path, std::chrono::milliseconds pollInterval);
  ~LogFilter();
  LogFilter(const LogFilter&) = delete;
  LogFilter& operator=(const LogFilter&) = delete;

  // Reads the file in start-up mode and starts watching it.
  void initLogFilter();
  // Rebuilds the rule list from the file. In start-up mode a missing file gives
  // the default rules; later a missing file keeps the rules in force.
  void read(bool startUp);

  // Safe against a concurrent read(): the list is rebuilt aside and published whole.
  bool find(const CPacketFormat& packet) const;
  bool empty() const;
  bool ready() const { return m_ready.load(); }
  std::vector<LogFormatRec> rules() const;
  const std::string& path() const { return m_path; }

  static std::vector<LogFormatRec> defaultRules();

  // A line the reader ignores: its number (from 1), the line lower-cased, the reason.
  struct RejectedLine {
    unsigned number = 0;
    std::string text;
    std::string reason;
  };
  // Reads rules as read() does; lines that do not parse go to `rejected`.
  static std::vector<LogFormatRec> parseRules(std::istream& in, std::vector<RejectedLine>* rejected);

 private:
  using RuleList = std::vector<LogFormatRec>;

  std::atomic<bool> m_ready{true};
  // Current list; replaced whole under the tiny mutex, readers keep their copy alive.
  std::shared_ptr<const RuleList> currentRules() const;
  void publish(std::shared_ptr<const RuleList> rules);

  mutable std::mutex m_rulesMutex;
  std::shared_ptr<const RuleList> m_rules;
  const std::string m_path;
  std::mutex m_readMutex;  // one rebuild at a time (start-up and the monitor)
  std::unique_ptr<FileMonitor> m_monitor;
};
