/*
 * Checks the error-message formatter, which writes a code's name, led by one space and padded with
 * spaces to one common width, into a caller's buffer of VEXA_ERROR_MESSAGE_SIZE bytes. The first
 * test measures several names against the width of code 0. The second fills an oversized buffer
 * with 'x' to show that known codes stay inside the size and unknown codes return the buffer
 * untouched.
 */
#include "vexa/tunnel/vexa_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ErrorMessage, NamesArePaddedToOneColumn) {
  char buffer[VEXA_ERROR_MESSAGE_SIZE];
  const std::string ok = v_getErrorMessage(0, buffer);
  ASSERT_GT(ok.size(), 3u);
  EXPECT_EQ(ok.substr(0, 3), " OK");
  EXPECT_EQ(ok.find_first_not_of(' ', 3), std::string::npos);

  struct Case {
    unsigned code;
    const char* name;
  } cases[] = {{1, "VEXA_INVALID_CRYPTO_HANDLE"},
               {6, "VEXA_INTEGRITY_ERR"},
               {17, "VEXA_ANTIREPLAY_FAIL"},
               {39, "VEXA_BEHIND_NAT_BUT_NO_VIRTUAL_IP_IS_ALLOWED"},
               {44, "VEXA_DECRYPT_ERR"}};
  for (const auto& c : cases) {
    const std::string m = v_getErrorMessage(c.code, buffer);
    // Equal lengths across codes are what puts every name in one column.
    EXPECT_EQ(m.size(), ok.size()) << c.name;
    EXPECT_EQ(m.substr(0, std::strlen(c.name) + 1), std::string(" ") + c.name);
    EXPECT_EQ(m.find_first_not_of(' ', std::strlen(c.name) + 1), std::string::npos) << c.name;
  }
}

TEST(ErrorMessage, EveryCodeFitsAndUnknownCodesLeaveTheBuffer) {
  char buffer[VEXA_ERROR_MESSAGE_SIZE + 8];
  for (unsigned code = 0; code < LAST_ERR_CODE; ++code) {
    std::memset(buffer, 'x', sizeof(buffer));
    v_getErrorMessage(code, buffer);
    EXPECT_LT(std::strlen(buffer), VEXA_ERROR_MESSAGE_SIZE) << code;
    // The byte just past the declared size still holding 'x' shows the terminator fits inside it.
    EXPECT_EQ(buffer[VEXA_ERROR_MESSAGE_SIZE], 'x') << code;
  }
  for (unsigned code : {45u, 46u, 0xFFFFFFFFu}) {
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(v_getErrorMessage(code, buffer), buffer);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), 'x')) << code;
  }
}

}  // namespace
