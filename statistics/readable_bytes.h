#pragma once
// Byte counts as short text: "0B", "1023B", "1.5KB", "2KB", "1MB", ...
#include <string>

std::string readable_bytes(unsigned long n);
