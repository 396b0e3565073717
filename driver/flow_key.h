#pragma once
// Which worker a captured packet goes to. Every packet of one inner flow gets
// the same key, so one worker handles the flow and its packets leave in the
// order they came:
// - a tunnel datagram for this gateway: outer addresses and SPI, so one
//   association stays on one worker (its inner flows are not visible yet);
// - any other IPv4 packet: addresses and protocol, plus the ports of a TCP or
//   UDP packet that is not a fragment. Fragments carry no ports, so they are
//   keyed by addresses and protocol alone and stay together.
// Frames that are not IPv4 key 0.
#include <cstdint>

struct _ETH_REQUEST;

uint32_t FlowKey(const _ETH_REQUEST* request);
