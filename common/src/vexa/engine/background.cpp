// Work the main thread does between packets: settings reload, adapter list
// refresh and the daily garbage collection.
#include <arpa/inet.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <thread>

#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/engine_services.h"

std::string policyLogTypeText(uint8_t type);

namespace {

// Once fakeRouter holds more entries than this, the daily collection empties it and zeroes
// routeRequestCounter.
constexpr size_t kMaxRoutesKept = 20000;
constexpr size_t kInotifyBufferSize = 32768;
// Longest wait in poll, so the watcher sees stopRequested within about a quarter second.
constexpr int kWatchPollMillis = 250;

const char* enableText(bool on) { return on ? "Enable" : "Disable"; }

// 0 is the first of January; callers only test for inequality, so the wrap from the year's last
// day to 0 counts as a new day.
int localDayOfYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_yday;
}

// A client counts as active while any of its four directions saw traffic.
varnek::Bandwidth::TimePoint lastActivity(const varnek::Bandwidth& record) {
  return std::max(std::max(record.bsSend, record.bsReceive), std::max(record.pSend, record.pReceive));
}

}  // namespace

void CVEXA_Main::requestGarbageCollection() { garbageCollectionRequested = true; }

void CVEXA_Main::ChangeConfigCheck() {
  try {
    // The collection runs once a day, on the first tick after local midnight.
    const int today = localDayOfYear();
    // A negative collectionDay_ means no day recorded yet, so start-up never triggers a
    // collection: started on day 41, the first one runs on the first tick of day 42.
    if (collectionDay_ < 0) {
      collectionDay_ = today;
    } else if (today != collectionDay_) {
      collectionDay_ = today;
      garbageCollectionRequested = true;
    }

    // Each flag is cleared only after its work returns; if the work throws, the catch below skips
    // the clear and the next tick retries.
    if (adapterListChanged) {
      LoadNetAdapterList();
      adapterListChanged = false;
    }
    if (configurationChanged) {
      ReloadConfig();
      configurationChanged = false;
    }
    if (garbageCollectionRequested) {
      Garbagecollection();
      garbageCollectionRequested = false;
    }
  } catch (...) {
    dlog("##Exception in ChangeConfigCheck");
  }
}

void CVEXA_Main::ReloadConfig() {
  TOLVSetting fresh;
  // The file is read and compared before the lock is taken; the returned code picks the single
  // group applied below under the lock.
  const int change = services.reloadSettings(fresh, setting, files_.settingsFile);
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  switch (change) {
    case 1:
      tables.ReloadAdvanceAssignPolicy();
      break;
    case 2:
      // Values from the file are converted with htonl and htons before they are stored in setting.
      for (size_t i = 0; i < fresh.serverIPs.size(); ++i) setting.serverIPs[i] = htonl(fresh.serverIPs[i]);
      setting.tcpMss = htons(fresh.tcpMss);
      dlog(fmt::format("TCP-MSS = {}", fresh.tcpMss));
      SetPATList(fresh.patIPs.data(), setting.patIPs.data());
      break;
    case 3:
      setting.loggingTraffics = fresh.loggingTraffics;
      setting.alloyLoggingTraffics = fresh.alloyLoggingTraffics;
      dlog(fmt::format("Logging Traffics = {}", enableText(setting.loggingTraffics)));
      dlog(fmt::format("Live Logging Traffics = {}", enableText(setting.alloyLoggingTraffics)));
      break;
    case 4:
      setting.addPolicyLogType = fresh.addPolicyLogType;
      dlog(fmt::format("Logging Policies = {}", policyLogTypeText(setting.addPolicyLogType)));
      break;
    default:
      break;
  }
}

void CVEXA_Main::Garbagecollection() {
  // The guard releases the table lock even if GarbagecollectionFunc throws, and
  // GarbagecollectionCaller logs the exception instead of passing it on.
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  GarbagecollectionCaller();
}

void CVEXA_Main::GarbagecollectionCaller() {
  try {
    GarbagecollectionFunc();
  } catch (...) {
    dlog("##Exception in Garbagecollection");
  }
}

void CVEXA_Main::GarbagecollectionFunc() {
  dlog("Midnight refresh call from watchdog start.");
  const auto now = wallClock();
  if (trafficStatistics) {
    // Records are filled as client packets pass (traffic statistics); a client
    // silent for longer than the limit gives back its binding and address.
    for (const auto& [address, record] : trafficStatistics->getMapContents()) {
      // With idleClientLimit at 30 minutes, a client silent for 31 minutes is released; one silent
      // for exactly 30 is kept.
      if (now - lastActivity(record) <= idleClientLimit) continue;
      // A record keyed by user id (no virtual address) has no binding to release.
      if (nav && record.address == address) {
        // Both table entries of a binding that holds a pool and a specific address go.
        const uint32_t specific = record.svip != 0 ? record.svip : address;
        nav->removeEntry(true, specific, address);
        nav->removeEntryFromNNR(specific);
        nav->releaseVip(address);
      }
      trafficStatistics->deleteUserTrafficsInfo(address, false);
    }
  }
  if (fakeRouter.size() > kMaxRoutesKept) {
    routeRequestCounter = 0;
    fakeRouter.reset();
  }
  totalPackets = 0;
  statusCount = 0;
  policyChangeCount = 0;
  policySerialNumber = 0;
  if (nav) nav->resetFaultCounter();
  fakeRouter.resetFaultCounter();
  eventCounters->resetStatistics();
  if (trafficStatistics) {
    trafficStatistics->resetFaultCounter();
    trafficStatistics->resetStatistics();
  }
  dlog("Midnight refresh call from watchdog end.");
}

int ConfigFile_Changes(void* arg) {
  auto* engine = static_cast<CVEXA_Main*>(arg);
  const std::string path = engine->files().settingsFile.empty() ? EngineFiles::production().settingsFile
                                                                 : engine->files().settingsFile;
  // A settings file missing at start-up means no watcher for the process's life.
  if (::access(path.c_str(), F_OK) != 0) return 0;
  // /etc/tolv/client.ini gives directory /etc/tolv and name client.ini; a path without a slash is
  // watched in the current directory.
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  dlog(fmt::format("Monitor File Path: {}", directory));
  while (!engine->running && !engine->stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // IN_NONBLOCK makes read return EAGAIN instead of blocking, so the loop always returns to its
  // stop check.
  const int fd = inotify_init1(IN_NONBLOCK);
  if (fd < 0) {
    dlog(fmt::format("Monitoring config file failed in initializing: [{}]", errno));
    return 0;
  }
  // Replacing the file by a rename (as editors do) counts as a change too.
  if (inotify_add_watch(fd, directory.c_str(), IN_MODIFY | IN_MOVED_TO) < 0) {
    dlog(fmt::format("Monitoring config file failed in adding watch: [{}]", errno));
    ::close(fd);
    return 0;
  }
  std::vector<char> buffer(kInotifyBufferSize);
  // The watcher lives for the whole process, across engine restarts.
  while (!engine->stopRequested) {
    pollfd descriptor{fd, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, kWatchPollMillis);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // If poll failed with anything but EINTR, length becomes -1 and the errno left by poll is
    // logged before the loop ends.
    const ssize_t length = ready > 0 ? ::read(fd, buffer.data(), buffer.size()) : -1;
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      dlog(fmt::format("Monitoring config file failed in reading: [{}]", errno));
      break;
    }
    bool settingsTouched = false;
    // Each event is the fixed header plus len bytes of name, so offset advances by both; fewer
    // bytes than a header end the walk.
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      // Other files in the directory (policies, filters) have their own watchers.
      if (event->len > 0 && fileName == event->name) settingsTouched = true;
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // Only the first change before a reload is logged; ChangeConfigCheck clears the flag after
    // ReloadConfig.
    if (settingsTouched && !engine->configurationChanged) {
      dlog(" *****Config file changed*****");
      engine->configurationChanged = true;
    }
  }
  ::close(fd);
  return 0;
}
