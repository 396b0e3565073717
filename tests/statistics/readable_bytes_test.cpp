/*
 * Checks readable_bytes, which scales by 1024 to the largest unit from B to EB that keeps the
 * value at least 1. Whole multiples print with no decimals and others with one, so 1025 prints as
 * 1.0KB and 1048575 as 1024.0KB.
 */
#include <gtest/gtest.h>

#include <limits>

#include "statistics/readable_bytes.h"

namespace {

TEST(ReadableBytesTest, WholeValuesHaveNoDecimalsOthersOne) {
  const struct {
    unsigned long n;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1, "1B"},
      {1023, "1023B"},
      {1024, "1KB"},
      {1025, "1.0KB"},  // not whole: one decimal even when it rounds to .0
      {1536, "1.5KB"},
      {2048, "2KB"},
      {1048575, "1024.0KB"},
      {1048576, "1MB"},
      {1572864, "1.5MB"},
      {1073741824, "1GB"},
      {1099511627776, "1TB"},
      {1125899906842624, "1PB"},
      {std::numeric_limits<unsigned long>::max(), "16EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_bytes(c.n), c.text) << c.n;
}

}  // namespace
