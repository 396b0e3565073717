/*
 * Gives tests a FilterDriver that keeps each send or drop verdict in memory, behind a mutex so
 * that threads can record while a test reads. DriverGuard puts a driver into the global filDriver
 * for one scope and puts the previous one back when the scope ends.
 */
#pragma once
// A capture driver that records every verdict instead of talking to the kernel.
#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/filter_driver.h"
#include "vexa/packet/eth_request.h"

struct RecordedVerdict {
  uint64_t context;
  bool accepted;
  std::vector<uint8_t> ipPacket;  // what an accept verdict carried
};

class RecordingDriver : public FilterDriver {
 public:
  void Initialize() override {}
  const char* GetName() override { return "RECORDING"; }
  bool SendPacket(_ETH_REQUEST* request) override { return record(request, true); }
  bool DropPacket(_ETH_REQUEST* request) override { return record(request, false); }
  int GetNetworkLayer() override { return 0; }
  unsigned GetMTUDecrement() override { return 0; }
  void SetMTUDecrement(unsigned) override {}
  void StartCaptureLoop() override {}
  void AddPktFilter(void*, bool, unsigned long, unsigned long, unsigned long, unsigned long, unsigned char,
                    unsigned short, unsigned short, unsigned short, unsigned short) override {}
  void AddMacFilter(void*, unsigned char*, unsigned char*) override {}

  // Returns a copy taken under the lock, so the caller can index it while other threads go on
  // recording.
  std::vector<RecordedVerdict> verdicts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return verdicts_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return verdicts_.size();
  }

 private:
  // A null request records nothing and returns false. An accept copies the frame after the
  // Ethernet header, and a frame shorter than kEthHeaderSize gives a length of 0 instead of a
  // wrapped unsigned difference.
  bool record(_ETH_REQUEST* request, bool accepted) {
    if (request == nullptr) return false;
    RecordedVerdict verdict{request->context, accepted, {}};
    if (accepted) {
      const uint32_t length = request->frameLength() >= kEthHeaderSize ? request->frameLength() - kEthHeaderSize : 0;
      verdict.ipPacket.assign(request->ip(), request->ip() + length);
    }
    std::lock_guard<std::mutex> guard(lock_);
    verdicts_.push_back(std::move(verdict));
    return true;
  }

  mutable std::mutex lock_;
  std::vector<RecordedVerdict> verdicts_;
};

// Installs a driver as the process's filDriver for the lifetime of the guard.
class DriverGuard {
 public:
  // Each guard remembers the driver it replaced, so nested guards restore correctly only when they
  // end in reverse order of creation, which scoped lifetimes provide.
  explicit DriverGuard(FilterDriver* driver) : previous_(filDriver) { filDriver = driver; }
  ~DriverGuard() { filDriver = previous_; }

 private:
  FilterDriver* previous_;
};
