/*
 * Turns an error code into a fixed-width, blank-padded name for log lines. The name table is
 * indexed directly by code, and the two static_asserts tie it to the error enum and to the message
 * buffer size at compile time. v_getErrorMessage writes into a buffer the caller supplies and
 * returns that same pointer.
 */
#include "vexa/tunnel/vexa_error.h"

#include <cstdio>

namespace {

// Names in code order; index 0 is the success message.
constexpr const char* kNames[] = {
    "OK",
    "VEXA_INVALID_CRYPTO_HANDLE",
    "VEXA_INVALID_HASHKEY_HANDLE",
    "VEXA_BUFFER_NOT_ENOUGH",
    "VEXA_ENCRYPT_ERR",
    "VEXA_ENCRYPT_HMAC_ERR",
    "VEXA_INTEGRITY_ERR",
    "VEXA_INVALID_PAD_LEN",
    "VEXA_INVALID_PAD_BYTE_CONTENT",
    "VEXA_INVALID_NEXT_HEADER",
    "VEXA_INVALID_PAYLOAD_TYPE",
    "VEXA_SET_IV_ERR",
    "VEXA_INVALID_IP_LENGTH",
    "VEXA_INVALID_UDP_LENGTH",
    "VEXA_INVALID_PAYLOAD_LENGTH",
    "VEXA_ETHERNET_LONG_PAYLOAD",
    "VEXA_SPI_NOT_FOUND",
    "VEXA_ANTIREPLAY_FAIL",
    "VEXA_CANT_FIND_INBOUND_SPAD",
    "VEXA_SHOULD_BE_SECURE",
    "VEXA_DECAPSULATED_CHECKAND_FILL_FAIL",
    "VEXA_DECAPSULATED_MATCH_FAIL",
    "VEXA_POLICY_REJECT",
    "VEXA_CHECK_AND_FILL_FAILED",
    "VEXA_NO_OSPAD_FOUND",
    "VEXA_OSPAD_SAYS_REJECT",
    "VEXA_CHECK_AND_FILL_FAILED_AFTER_ENCAP",
    "VEXA_SOME_ERROR_DURING_ENCAP",
    "VEXA_MTU_UPDATE",
    "VEXA_MTU_IS_TOO_SMALL",
    "VEXA_PACKET_TOO_BIG",
    "VEXA_FRAGMENT_ATTACK",
    "VEXA_DEFRAG_NEEDED",
    "VEXA_DEFRAG_CHECKAND_FILL_FAIL",
    "VEXA_ROUTE_UPDATE",
    "VEXA_ROUTE_REQUEST",
    "VEXA_ROUTE_REPLY_FRAG",
    "VEXA_ROUTE_REQUEST_FAIL",
    "VEXA_SENDSETMTUTOPEER",
    "VEXA_BEHIND_NAT_BUT_NO_VIRTUAL_IP_IS_ALLOWED",
    "VEXA_NAVINFO_EXIST_BUT_VIRTUAL_IP_IS_NOT_SET",
    "VEXA_FRAGMENTPART",
    "VEXA_PACKET_TO_BE_NAT_NOT_ALLOWED",
    "VEXA_POLICY_IGNORE",
    "VEXA_DECRYPT_ERR",
};
// Keeps the table and the enum in step: a code added without a name, or a name without a code,
// fails the build here.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == LAST_ERR_CODE);

// Messages are padded so that they line up in the traffic log: one blank, the
// name, blanks up to this width (the longest name plus two).
constexpr int kMessageWidth = 46;
// The padded text is kMessageWidth characters plus the terminating NUL, so it must be strictly
// smaller than the buffer.
static_assert(kMessageWidth < static_cast<int>(VEXA_ERROR_MESSAGE_SIZE));

}  // namespace

char* v_getErrorMessage(unsigned code, char* buffer) {
  // A null buffer or an out-of-range code returns the buffer with its contents untouched.
  if (buffer == nullptr || code >= LAST_ERR_CODE) return buffer;
  // One blank, then the name left-justified in 45 columns: a 44-character name gets one trailing
  // blank, and "OK" gets 43, so every message is 46 characters long.
  std::snprintf(buffer, VEXA_ERROR_MESSAGE_SIZE, " %-*s", kMessageWidth - 1, kNames[code]);
  return buffer;
}
