#pragma once
// The gateway engine: one object that owns the settings copy, the policy
// tables, address virtualisation, the route table and the per-worker
// resources, and runs the main thread, the workers and the timer.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/tolv_setting.h"
#include "driver/filter_driver.h"
#include "driver/packet_queue.h"
#include "nav/nav.h"
#include "statistics/itraffic_statistics.h"
#include "statistics/statistics.h"
#include "vexa/engine/engine_services.h"
#include "vexa/engine/event.h"
#include "vexa/engine/scope_lock.h"
#include "vexa/packet/eth_request.h"
#include "vexa/packet/packet_format.h"
#include "vexa/paths/fake_router.h"
#include "vexa/policy/spad_context.h"
#include "vexa/policy/spad_tables.h"
#include "vexa/tunnel/vcompress.h"
#include "vexa/tunnel/vexa_error.h"

namespace varnek {
class IVexaEngineControl;
}

// Where the engine finds its files; tests point these at temporary files.
struct EngineFiles {
  std::string settingsFile;  // the settings file (client side)
  std::string hspadFile;     // priority policy file
  std::string gspadFile;     // general policy file
  // Directory of address virtualisation's special log; unset: the production one.
  std::optional<std::string> specialLogDirectory;
  static EngineFiles production();
};

class CVEXA_Main : public ISpadEngineContext {
 public:
  CVEXA_Main();
  explicit CVEXA_Main(EngineFiles files);
  ~CVEXA_Main() override;
  CVEXA_Main(const CVEXA_Main&) = delete;
  CVEXA_Main& operator=(const CVEXA_Main&) = delete;

  // --- lifecycle -----------------------------------------------------------
  bool init();
  bool LoadConfig();
  void Set_PROT_PORT();
  void Destroy();
  // SIGINT: stops the engine and waits until the main thread has shut down.
  void Stop_Thread();
  void startGrpcServerThread();
  void startGrpcService();
  // Asks the main thread for a fresh engine pass and waits until it has run.
  void requestRestart();
  // Starts the timer thread and one worker per index; joins them again.
  void startPassThreads();
  void joinPassThreads();

  // --- packet dispatch -----------------------------------------------------
  uint32_t ProcessPackets(uint32_t worker);
  void ProcessPacketEvent(_ETH_REQUEST* request, uint32_t worker);
  void processIpPacket(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat& packet);
  void processIpPacketEx(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat& packet);
  void recordErrorLog(uint32_t worker, E_VEXA_ERROR code);
  void ProcessNonPacketEvent();
  uint32_t TimerEventGenerator();
  // The packet paths (outbound before inbound in the file layout, inbound first at run time).
  E_VEXA_ERROR inBound(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat* packet);
  E_VEXA_ERROR outBound(uint32_t worker, _ETH_REQUEST*& request, CPacketFormat* packet);

  // --- status and background tasks -----------------------------------------
  // Counts ticks and writes the status line on every 20th; returns the line
  // written, or an empty text.
  std::string DisplayStatus();
  std::string statusLine();
  void ChangeConfigCheck();
  void LoadNetAdapterList();
  void ReloadConfig();
  void Garbagecollection();
  void GarbagecollectionCaller();
  void GarbagecollectionFunc();
  // Asks for a garbage collection on the next tick (it also runs once a day).
  void requestGarbageCollection();

  // --- ISpadEngineContext --------------------------------------------------
  unsigned workerCount() const override { return workerCount_; }
  const std::vector<uint32_t>& localAddresses() const override { return localAddresses_; }
  uint16_t tunnelPort() const override { return setting.vexaPort; }
  uint8_t addPolicyLogType() const override { return setting.addPolicyLogType; }
  void incrementPolicyChangeCount() override { policyChangeCount.fetch_add(1, std::memory_order_relaxed); }
  bool RouteRequestEx(uint32_t peer) override;
  void removeNavEntry(bool withRelease, uint32_t firstAddr, uint32_t secondAddr) override;
  void releaseVip(uint32_t address) override;
  void deleteUserTrafficsInfo(uint32_t firstAddr, uint32_t secondAddr) override;
  void lockPolicies() override { scopeLock_->lock(); }
  void unlockPolicies() override { scopeLock_->unlock(); }
  // The controller's stored modern policies, translated (control service).
  std::vector<GSPADItem> loadStoredClientPolicies() override;

  ScopeLock& scopeLock() { return *scopeLock_; }
  // The first non-loopback local address (network order), 0 if there is none.
  uint32_t firstLocalAddress() const;
  void setLocalAddresses(std::vector<uint32_t> addresses);
  // A copy taken under the table lock, for readers outside the workers: the
  // list is emptied and refilled when the host's addresses change.
  std::vector<uint32_t> localAddressesCopy();
  void setWorkerCount(uint32_t count);
  const EngineFiles& files() const { return files_; }
  void setFiles(EngineFiles files) { files_ = std::move(files); }

  // --- state ---------------------------------------------------------------
  // Statistics and counters.
  std::unique_ptr<ITrafficStatistics> trafficStatistics;
  varnek::Statistics* eventCounters = nullptr;
  std::atomic<uint64_t> totalPackets{0};
  std::atomic<uint64_t> statusCount{0};
  std::atomic<uint32_t> policyChangeCount{0};
  std::atomic<uint32_t> policySerialNumber{0};

  // Flags.
  std::atomic<bool> adapterListChanged{false};
  std::atomic<bool> configurationChanged{false};
  std::atomic<bool> initialized{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> portSetByController{false};
  std::atomic<bool> predefinedClientPoliciesAdded{false};
  std::atomic<bool> restartRequested{false};
  std::atomic<bool> garbageCollectionRequested{false};
  std::atomic<bool> tickPending{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> running{false};
  // Set by Stop_Thread whatever the state, so a stop during start-up is not lost.
  std::atomic<bool> stopRequested{false};

  // Settings copy: ports, MSS and virtual network in network order.
  TOLVSetting setting;

  // Policy database, route table and address virtualisation.
  CSPADTables tables{*this};
  FakeRouter fakeRouter;
  std::atomic<uint8_t> routeRequestCounter{0};
  std::unique_ptr<NAV> nav;

  // Per worker.
  std::array<std::unique_ptr<VCompress>, kMaxWorkers> compression;
  WorkerLocks workerLocks;

  // Events.
  Event nonPacketEvent;
  Event packetEvent;

  // Settings loader, logger set and log filter (tests replace entries).
  EngineServices services = EngineServices::production();
  // Wall clock of the garbage collection (tests install a fake one).
  std::function<std::chrono::system_clock::time_point()> wallClock = [] { return std::chrono::system_clock::now(); };
  // Clients idle for longer than this lose their binding and virtual IP at the next collection.
  std::chrono::seconds idleClientLimit{std::chrono::minutes(kDefaultIdleClientMinutes)};

  // The shared queue the workers drain (the process-wide `view` in the daemon).
  PacketQueue* packetQueue = nullptr;

 private:
  void construct();
  // The *Locked variants expect the table lock (ScopeLock) to be held.
  void loadConfigLocked();
  void setWorkerCountLocked(uint32_t count);
  void loadNetAdapterListLocked(const std::vector<uint32_t>& current);
  // The host's addresses, loopback last (see adapters.cpp).
  static std::vector<uint32_t> readAdapterList();

  EngineFiles files_;
  std::atomic<uint8_t> workerCount_{1};
  std::unique_ptr<ScopeLock> scopeLock_;
  std::vector<uint32_t> localAddresses_;
  uint8_t statusTicks_ = 0;
  int collectionDay_ = -1;
  std::thread grpcThread_;
  std::thread timerThread_;
  std::vector<std::thread> workerThreads_;
  // Adapter and settings watchers: they live until the engine has stopped.
  std::vector<std::thread> watcherThreads_;
  std::atomic<bool> timerGuard_{true};
  std::mutex restartLock_;

  friend uint32_t CVEXA_Main_Thread(void* engine);
};

// Process-wide engine state.
extern CVEXA_Main VEXA_Main;
extern CVEXA_Main* VEXA_Main_for_safe_quit;
extern std::atomic<uint8_t> NetworkDriver;
extern std::atomic<uint16_t> tunnelPortOffset;

uint32_t CVEXA_Main_Thread(void* engine);
// The engine as its control service sees it (the service's handlers call in through this).
std::unique_ptr<varnek::IVexaEngineControl> makeEngineControl(CVEXA_Main& engine);
void driverSelector(int kind);
void CallDestroy(CVEXA_Main* engine);
void signal_handler(int signal);
// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread it
// creates later; they are then taken by the waiter thread that installSignalWaiter
// starts (SIGINT and SIGTERM stop the daemon, SIGHUP reloads it).
void blockControlSignals();
void installSignalWaiter();
uint32_t get_cpu_number();
void clearTrafficLog(uint32_t worker);
void writeTrafficLog(uint32_t worker, int level, const std::string& text, bool enabled);
int NetAdapter_Changes(void* engine);
int ConfigFile_Changes(void* engine);

namespace Network::IpAddress {
// Every interface IPv4 address (network order), in the order the system lists them; at most `capacity`.
int getConnectedAdapters(in_addr* out, int capacity = 65);
}  // namespace Network::IpAddress
