#pragma once
// Windows-style names the engine's older code uses, on POSIX primitives.
#include <pthread.h>

#include <cstdint>

using CRITICAL_SECTION = pthread_mutex_t;

// Sleeps the whole time even when signals interrupt the sleep.
void Sleep(uint32_t milliseconds);

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Current local date "%m/%d/%y" and time "%H:%M:%S"; `buffer` holds at least 9 chars.
char* _strdate(char* buffer);
char* _strtime(char* buffer);
