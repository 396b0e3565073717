/*
 * Implements Windows-style sleep, critical-section and date/time helpers on POSIX calls. Sleep
 * retries nanosleep with the time that remains, the critical-section calls map one to one onto
 * pthread mutex calls, and _strdate and _strtime format the current local time into the caller's
 * 9-byte buffer.
 */
#include "utils/portability.h"

#include <cerrno>
#include <ctime>

void Sleep(uint32_t milliseconds) {
  // Splits the milliseconds into seconds and nanoseconds, e.g. 1500 becomes 1 s and 500000000 ns.
  timespec request{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec remaining{};
  // On EINTR, nanosleep stores the unslept time in remaining, and the loop sleeps again for just
  // that. Any other error ends the sleep early.
  while (nanosleep(&request, &remaining) == -1) {
    if (errno != EINTR) return;
    request = remaining;
  }
}

void InitializeCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_init(section, nullptr); }
void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(section); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(section); }
void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(section); }

namespace {
char* formatNow(char* buffer, const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // 9 bytes hold the 8-character text plus its terminator. If the text does not fit, strftime
  // returns 0 and the buffer is set to an empty string.
  if (std::strftime(buffer, 9, format, &parts) == 0) buffer[0] = '\0';
  return buffer;
}
}  // namespace

char* _strdate(char* buffer) { return formatNow(buffer, "%m/%d/%y"); }
char* _strtime(char* buffer) { return formatNow(buffer, "%H:%M:%S"); }
