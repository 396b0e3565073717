#pragma once
// Per-worker packet traces: each worker collects the lines of the packet it
// handles in its own buffer and writes them out only when the traffic log
// filter selected the packet (the per-worker flag). While traffic logging is
// off a worker's buffer does not collect at all: the stream is left in a
// failed state, so whatever is appended to it is skipped before any
// formatting, and clearing it costs nothing.
#include <cstdint>
#include <sstream>
#include <string>

#include "vexa/packet/eth_request.h"
#include "vexa/packet/packet_format.h"

inline constexpr uint32_t kMaxTraceWorkers = 64;

// Trace buffer / flag of one worker. Throws std::out_of_range for worker >= 64.
std::ostringstream& workerTrace(uint32_t worker);
bool& workerTraceFlag(uint32_t worker);
// Empties the worker's trace buffer (the flag is left as it is).
void resetWorkerTrace(uint32_t worker);
// Whether the worker's buffer collects (true until told otherwise). Turning it
// off empties the buffer.
void setWorkerTraceCollecting(uint32_t worker, bool collecting);
bool workerTraceCollecting(uint32_t worker);
std::string workerTraceText(uint32_t worker);

// Writes 2n lowercase hex digits and a terminating NUL; `out` needs 2n+1 bytes.
void BuffToHexStr(char* out, const uint8_t* in, int n);

// Appends the packet's trace fields to the worker's trace buffer; nothing when
// `enabled` is false. `first` starts a new trace line with the running counter.
void PrintPacketInfo(uint32_t worker, const CPacketFormat* format, bool first,
                     const _ETH_REQUEST* request, bool enabled);
