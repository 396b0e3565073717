#pragma once
// Whether the processor has the SHA extensions: CPUID leaf 7, sub-leaf 0, EBX
// bit 29. Read directly, since not every compiler's __builtin_cpu_supports
// knows the feature. x86 only.
#include <cpuid.h>

inline bool cpuHasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ((ebx >> 29) & 1u) != 0;
}
