// Engine object, start-up, engine passes, restart and shut-down.
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

#include "config/files_path_handler.h"
#include "crypto/crypto_api.h"
#include "crypto/self_test.h"
#include "driver/log_exception.h"
#include "logging/log.h"
#include "statistics/traffic_statistics.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/engine_services.h"
#include "vexa/engine/service_notify.h"

namespace {

const std::string kSeparator(62, '*');
constexpr const char* kProductBanner = "vexad 1.0 gateway edition ";

const char* enableText(bool on) { return on ? "Enable" : "Disable"; }

const char* policyLogTypeName(uint8_t type) {
  switch (type) {
    case 1:
      return "Off";
    case 2:
      return "Minimum";
    case 3:
      return "Full";
    default:
      return "Unknown";
  }
}

void sleepMillis(int millis) { std::this_thread::sleep_for(std::chrono::milliseconds(millis)); }

}  // namespace

std::string policyLogTypeText(uint8_t type) { return policyLogTypeName(type); }

EngineFiles EngineFiles::production() {
  EngineFiles files;
  files.settingsFile = FilesPathHandler::getOptionFileName(FilesPathHandler::CLIENT_SIDE);
  files.hspadFile = FilesPathHandler::getHspadFileName();
  files.gspadFile = FilesPathHandler::getGspadFileName();
  return files;
}

CVEXA_Main::CVEXA_Main() { construct(); }

CVEXA_Main::CVEXA_Main(EngineFiles files) : files_(std::move(files)) { construct(); }

void CVEXA_Main::construct() {
  eventCounters = varnek::Statistics::instance();
  uint32_t processors = get_cpu_number();
  workerCount_ = static_cast<uint8_t>(processors == 0 ? 1 : (processors > kMaxWorkers ? kMaxWorkers : processors));
  scopeLock_ = std::make_unique<ScopeLock>(workerLocks, workerCount_.load());
}

CVEXA_Main::~CVEXA_Main() {
  stopRequested = true;
  running = false;
  packetEvent.shutdown();
  nonPacketEvent.shutdown();
  joinPassThreads();
  if (grpcThread_.joinable()) grpcThread_.join();
  // The watchers leave within one poll period once the engine reports stopped.
  stopped = true;
  for (std::thread& watcher : watcherThreads_) {
    if (watcher.joinable()) watcher.join();
  }
  tables.clearAll();
  // The event counters are process-wide; only the process's engine ends them.
  if (this == &VEXA_Main) varnek::Statistics::release();
}

uint32_t get_cpu_number() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<uint32_t>(count) : 1;
}

void CVEXA_Main::setWorkerCount(uint32_t count) {
  // The table lock covers the new count from now on; a holder of the old one is waited for.
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  setWorkerCountLocked(count);
}

void CVEXA_Main::setWorkerCountLocked(uint32_t count) {
  if (count == 0) count = 1;
  if (count > kMaxWorkers) count = kMaxWorkers;
  workerCount_ = static_cast<uint8_t>(count);
  scopeLock_->setCount(count);
}

bool CVEXA_Main::init() {
  initialized = false;
  if (files_.settingsFile.empty()) files_ = EngineFiles::production();

  // The control service changes the tables and NAV under the table lock and
  // runs while passes are loaded: it waits here until this pass is complete.
  // No worker runs during a pass (the previous ones are joined), so nothing
  // else waits for this lock meanwhile.
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  nav = std::make_unique<NAV>(files_.specialLogDirectory);
  nav->init();
  loadConfigLocked();
  try {
    services.initLogFilter();
  } catch (const std::exception& error) {
    dlog(fmt::format("Failed to initialize log filter: {}", error.what()));
  }
  try {
    services.initTrafficLoggers(workerCount_.load(), setting.loggingTraffics);
  } catch (const std::exception& error) {
    dlog(fmt::format("Failed to initialize traffic logger: {}", error.what()));
  }

  fakeRouter.reset();
  routeRequestCounter = 0;
  tables.clearAll();
  Set_PROT_PORT();

  char banner[101] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string bannerFormat = std::string(kProductBanner) + "[%Y-%m-%d %H:%M:%S]";
  std::strftime(banner, sizeof(banner) - 1, bannerFormat.c_str(), &local);
  dlog(fmt::format("Starting {}", banner));
  dlog(kSeparator);

  tables.setPolicyFilePaths(files_.hspadFile, files_.gspadFile);
  tables.ReadUserSpads();
  predefinedClientPoliciesAdded = false;
  tables.ReadGHSPAD();

  // `stopped` is left alone here: it reports a finished shut-down only, so a stop or
  // restart requester that polls it does not return while a pass is still starting.
  initialized = true;
  return true;
}

bool CVEXA_Main::LoadConfig() {
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  loadConfigLocked();
  return true;
}

void CVEXA_Main::loadConfigLocked() {
  dlog(kSeparator);
  TOLVSetting fresh;
  if (!services.loadSettings(fresh, files_.settingsFile)) dlog("Default config loaded");

  setting.driverType = fresh.driverType;
  dlog(fmt::format("Driver Type: {}", filDriver != nullptr ? filDriver->GetName() : "None"));
  // Before the first pass initialises the driver, so the queue opens with it.
  if (filDriver != nullptr) filDriver->SetReceiveBufferSize(fresh.queueReceiveBuffer);

  if (!portSetByController) setting.vexaPort = htons(fresh.vexaPort);
  dlog(fmt::format("Tunnel Destination Port: {}", ntohs(setting.vexaPort)));

  logConsole(LOG_INFO, "\nDestroy and Create VirtualIP Pool ");
  setting.virtualIP = htonl(fresh.virtualIP);
  setting.virtualIPSubnet = htonl(fresh.virtualIPSubnet);
  if (nav) nav->initVIPAssigner(setting.virtualIP, setting.virtualIPSubnet);

  if (!trafficStatistics) trafficStatistics = std::make_unique<TrafficStatistics>();
  trafficStatistics->setStatus(fresh.statisticsEnable);
  dlog(fmt::format("Traffic Statistics: {}", enableText(trafficStatistics->getStatus())));

  setting.tcpMss = htons(fresh.tcpMss);
  dlog(fmt::format("TCP-MSS = {}", ntohs(setting.tcpMss)));

  // The PAT table is taken at every start as well, not only when a reload sees it change.
  SetPATList(fresh.patIPs.data(), setting.patIPs.data());

  setting.loggingTraffics = fresh.loggingTraffics;
  setting.alloyLoggingTraffics = fresh.alloyLoggingTraffics;
  dlog(fmt::format("Logging Traffics = {}", enableText(setting.loggingTraffics)));
  dlog(fmt::format("Live Logging Traffics = {}", enableText(setting.alloyLoggingTraffics)));
  setting.addPolicyLogType = fresh.addPolicyLogType;
  dlog(fmt::format("Logging policies = {}", policyLogTypeName(setting.addPolicyLogType)));

  setWorkerCountLocked(fresh.cpuCore);
  dlog(fmt::format("CPU core count: Used = {}, Actual = {}, Options = {}", static_cast<unsigned>(workerCount_.load()), get_cpu_number(),
                   fresh.cpuCore));

  if (fresh.dynamicPort && !restartRequested) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    tunnelPortOffset = static_cast<uint16_t>(std::rand() % 3072);
    const uint16_t port = static_cast<uint16_t>(tunnelPortOffset + setting.vexaPort);
    dlog(fmt::format("Src Port: {}", ntohs(port)));
  }

  idleClientLimit = std::chrono::minutes(fresh.idleClientMinutes);
  dlog(fmt::format("Idle clients released after {} minutes", fresh.idleClientMinutes));

  loadNetAdapterListLocked(readAdapterList());
}

void CVEXA_Main::Set_PROT_PORT() {
  PROT_PORT.set(17, static_cast<uint16_t>(tunnelPortOffset + setting.vexaPort));
}

void CallDestroy(CVEXA_Main* engine) {
  dlog("Enter Destroy ");
  {
    std::lock_guard<ScopeLock> guard(engine->scopeLock());
    engine->Destroy();
  }
  // Workers and timer of this pass leave once running is false; wait for them so
  // that no two threads ever serve one worker index.
  engine->joinPassThreads();
  dlog("Exit Destroy ");
}

void CVEXA_Main::Destroy() {
  initialized = false;
  if (packetQueue != nullptr) packetQueue->dispose();
  running = false;
  if (packetQueue != nullptr) packetQueue->wakeAll();
  tables.clearAll();
  if (nav) nav->destroy();
  fakeRouter.reset();
  if (trafficStatistics) {
    trafficStatistics->deleteAllUsersTrafficInfo();
    trafficStatistics->sendTrafficsToServices();
  }
  totalPackets = 0;
  statusCount = 0;
  eventCounters->resetStatistics();
  policyChangeCount = 0;
  policySerialNumber = 0;
}

void CVEXA_Main::Stop_Thread() {
  stopRequested = true;
  if (running) {
    // The control service stops first so no table change races the shut-down.
    if (grpcThread_.joinable()) grpcThread_.join();
    running = false;
    if (trafficStatistics) trafficStatistics->sendTrafficsToServices();
  }
  // Also when not running yet: the main thread sees stopRequested after its pass
  // is initialised and shuts down instead of starting the workers.
  packetEvent.shutdown();
  if (packetQueue != nullptr) packetQueue->wakeAll();
  nonPacketEvent.shutdown();
  while (!stopped) sleepMillis(100);
}

void CVEXA_Main::requestRestart() {
  restartRequested = true;
  nonPacketEvent.set();
  while (restartRequested && !stopped) sleepMillis(100);
}

void CVEXA_Main::startGrpcServerThread() {
  if (grpcThread_.joinable()) return;
  grpcThread_ = std::thread([this] { startGrpcService(); });
}

void CVEXA_Main::startPassThreads() {
  joinPassThreads();
  // One lane of the packet queue per worker.
  if (packetQueue != nullptr) packetQueue->setLanes(workerCount_);
  timerThread_ = std::thread([this] { TimerEventGenerator(); });
  for (uint32_t worker = 0; worker < workerCount_; ++worker) {
    // Work memory lives as long as the process: made afresh on every pass (each
    // policy push that restarts the engine) it fragmented the heap and the
    // daemon grew by about 1 MB a restart under traffic.
    if (!compression[worker] || !compression[worker]->usable()) compression[worker] = std::make_unique<VCompress>();
    if (!compression[worker]->usable()) std::printf("out of memory\n");
    workerThreads_.emplace_back([this, worker] { ProcessPackets(worker); });
  }
}

void CVEXA_Main::joinPassThreads() {
  if (timerThread_.joinable()) timerThread_.join();
  for (std::thread& worker : workerThreads_) {
    if (worker.joinable()) worker.join();
  }
  workerThreads_.clear();
}

uint32_t CVEXA_Main_Thread(void* arg) {
  auto* engine = static_cast<CVEXA_Main*>(arg);
  CryptoPluginInit();
  // A refused algorithm stays refused: policies that name it are not keyed.
  for (const std::string& name : CryptoSelfTestFailures())
    logCommons(LOG_CRITICAL, fmt::format("Crypto self-test failed for {}: the algorithm is disabled", name));
  VEXA_Main_for_safe_quit = engine;
  installSignalWaiter();
  engine->watcherThreads_.emplace_back(NetAdapter_Changes, engine);
  engine->watcherThreads_.emplace_back(ConfigFile_Changes, engine);
  sleepMillis(500);

  engine->trafficStatistics = std::make_unique<TrafficStatistics>();
  engine->ready = true;
  static PacketQueue sharedQueue;
  view = &sharedQueue;
  engine->packetQueue = view;
  if (filDriver != nullptr) {
    std::printf("Network Filter Driver Type: %s\n", filDriver->GetName());
    std::fflush(stdout);
    filDriver->attach(view);
  }
  engine->startGrpcServerThread();

  bool firstPass = true;
  for (;;) {
    engine->init();
    while (!engine->ready) sleepMillis(10);
    if (engine->stopRequested) break;
    engine->running = true;
    engine->stopped = false;
    engine->startPassThreads();

    if (firstPass && filDriver != nullptr) {
      try {
        filDriver->Initialize();
        filDriver->Start();
        std::printf("\n\n\t\tPress 'Ctrl + C' to terminate . . .\n");
        std::fflush(stdout);
      } catch (const LogException& error) {
        dlog(fmt::format("Network Driver Error: {}", error.what()));
        logConsole(LOG_ERR, fmt::format("\nNetwork Filter Driver load failed. {}", error.what()));
      } catch (...) {
        dlog("Network Filter Driver failed to load");
      }
    }
    firstPass = false;
    dlog("Packet Filtering Started ");
    engine->restartRequested = false;
    vexa::service::filteringStarted();

    bool restart = false;
    while (engine->running && !engine->stopRequested) {
      engine->nonPacketEvent.wait();
      try {
        if (engine->restartRequested && !engine->stopRequested) {
          CallDestroy(engine);
          restart = true;
          break;
        }
        engine->ProcessNonPacketEvent();
      } catch (...) {
        dlog("##Exception in CVEXA_Main_Thread##");
      }
    }
    if (!restart) break;
  }

  CallDestroy(engine);
  if (filDriver != nullptr) filDriver->Dispose();
  CryptoPluginFini();
  engine->stopped = true;
  for (auto& context : engine->compression) context.reset();
  dlog("Exit from service");
  return 0;
}
