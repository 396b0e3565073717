// What the policy tables ask of the engine when a user's configuration goes.
#include "vexa/engine/VEXA_Thread.h"

void CVEXA_Main::removeNavEntry(bool withRelease, uint32_t firstAddr, uint32_t secondAddr) {
  if (nav) nav->removeEntry(withRelease, firstAddr, secondAddr);
}

void CVEXA_Main::releaseVip(uint32_t address) {
  if (nav) nav->releaseVip(address);
}

void CVEXA_Main::deleteUserTrafficsInfo(uint32_t firstAddr, uint32_t secondAddr) {
  if (trafficStatistics) trafficStatistics->deleteUserTrafficsInfo(firstAddr, secondAddr, true);
}
