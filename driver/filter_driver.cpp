/*
 * Routes captured requests from the capture callback to the attached PacketQueue, and forwards
 * verdict and inject calls to the process-wide filDriver. When no queue is attached, a request
 * gets a drop verdict and is released. When no driver exists, the callback only releases the
 * request.
 */
#include "driver/filter_driver.h"

#include "driver/packet_queue.h"
#include "vexa/packet/eth_request.h"

FilterDriver* filDriver = nullptr;
PacketQueue* view = nullptr;

void FilterDriver::notify(_ETH_REQUEST* request) {
  if (queue != nullptr) {
    queue->addPacketToQueue(request);
    return;
  }
  // Without a queue nothing would ever answer the packet, so it gets a drop verdict here and its
  // request is freed.
  DropPacket(request);
  ReleaseRequest(request);
}

void FilterDriver::notifyBatch(std::span<_ETH_REQUEST* const> requests) {
  if (queue != nullptr) {
    queue->addBatch(requests);
    return;
  }
  // Each request falls back to notify, which drops and releases it.
  for (_ETH_REQUEST* request : requests) notify(request);
}

bool SendPacket(_ETH_REQUEST* request) {
  if (request == nullptr || filDriver == nullptr) return false;
  return filDriver->SendPacket(request);
}

bool DropPacket(_ETH_REQUEST* request) {
  if (request == nullptr || filDriver == nullptr) return false;
  return filDriver->DropPacket(request);
}

bool InjectPacket(std::span<const uint8_t> ipPacket) {
  if (filDriver == nullptr) return false;
  return filDriver->InjectPacket(ipPacket);
}

bool NetDriver_PacketEvent(_ETH_REQUEST* request) {
  if (filDriver != nullptr) {
    filDriver->notify(request);
  } else {
    // With no driver there is nobody to send a verdict to, so only the request is freed.
    ReleaseRequest(request);
  }
  return true;
}
