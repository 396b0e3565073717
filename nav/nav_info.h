#pragma once
// One client binding, shared between the NAV tables and the packet paths.
// Fields that change after creation (NIP, natPort, UID, SVIP) are written
// only while the NAV lock is held exclusively; readers outside NAV work on a
// copy taken under the lock (NAV::getNavInfoCopy, NAV::findVirtualNavCopy).
#include <cstdint>
#include <memory>
#include <string>

#include "nav/nnrr.h"

struct NavInfo {
  uint32_t NIP = 0;   // NAT address
  uint32_t RIP = 0;   // real address
  uint32_t VIP = 0;   // pool address; 0 for specific or no virtual address
  uint32_t UID = 0;   // user id of the packet that created or last refreshed it
  uint32_t SVIP = 0;  // specific address; 0 for pool bindings
  uint16_t natPort = 0;
  uint16_t realPort = 0;  // NAV always leaves it 0
  uint32_t PIP = 0;       // navRealAddr of the creating packet

  // The binding's key in the NNR table.
  NNRR key() const { return NNRR{NIP, natPort, RIP, 0, 0}; }

  // "NavInfo NIP:a:p RIP:a:p VIP:a UID:n SVIP:a PIP:a " (ports in host order).
  std::string getString() const;
  // The key as text, closed by "} ".
  std::string getNNR() const;
};

using NavInfoPtr = std::shared_ptr<NavInfo>;
