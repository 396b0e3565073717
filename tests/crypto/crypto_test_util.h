// Helpers shared by the crypto tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto_api.h"

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

// Reads pairs of hex digits: a trailing odd digit is ignored, so "abc" gives {0xab}, and stoul
// throws on a pair with no hex digit.
inline Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Lowercase, two characters per byte, so gtest failures show readable hex rather than raw vectors.
inline std::string toHex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  // Each byte is the low 8 bits of one mt19937 draw, so n decides how many draws later calls see.
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Initialises the library for each test and tears it down afterwards.
class CryptoLibTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS); }
  void TearDown() override { CryptoPluginFini(); }
};

// Result of one CryptoTransform call with its output copied out and freed.
struct Out {
  uint32_t code = 0;
  Bytes data;
};

inline Out transform(CryptoHandle h, const Bytes& in) {
  unsigned char* out = nullptr;
  uint32_t outLength = 0;
  Out r;
  // An empty input passes nullptr with length 0, the finishing call that digestOf and hmacOf rely
  // on.
  r.code = CryptoTransform(h, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()), &out, &outLength);
  if (out != nullptr) r.data.assign(out, out + outLength);
  // The library's output buffer is released with std::free once copied into r.data.
  std::free(out);
  return r;
}

inline uint32_t setU32(CryptoHandle h, uint32_t code, uint32_t value) {
  // Fixed-size 32-bit values go by address with a null length pointer.
  return CryptoControl(h, CRYPTO_SET, code, &value, nullptr);
}

inline uint32_t getU32(CryptoHandle h, uint32_t code, uint32_t& value) {
  return CryptoControl(h, CRYPTO_GET, code, &value, nullptr);
}

// The value is taken by copy so a non-const data pointer can be handed over; its length goes by
// address.
inline uint32_t setBytes(CryptoHandle h, uint32_t code, Bytes value) {
  uint32_t length = static_cast<uint32_t>(value.size());
  return CryptoControl(h, CRYPTO_SET, code, value.data(), &length);
}

inline Bytes getIV(CryptoHandle h, uint32_t blockLength) {
  Bytes iv(blockLength);
  uint32_t length = blockLength;
  // The capacity goes in through length; the returned vector keeps blockLength bytes whatever
  // length comes back.
  EXPECT_EQ(CryptoControl(h, CRYPTO_GET, CRYPTO_CTRL_IV, iv.data(), &length), CRYPTO_SUCCESS);
  return iv;
}

// Opens a block cipher handle configured for one mode and direction.
inline CryptoHandle openCipher(const char* name, uint32_t mode, uint32_t function, const Bytes& key,
                               const Bytes& iv = {}) {
  CryptoHandle h = nullptr;
  EXPECT_EQ(CryptoOpen(&h, name), CRYPTO_SUCCESS) << name;
  // After a failed open, configuration is skipped and callers receive nullptr.
  if (h == nullptr) return nullptr;
  // The IV is set before mode, function and key; an empty IV, as used for ECB, sets none.
  if (!iv.empty()) {
    EXPECT_EQ(setBytes(h, CRYPTO_CTRL_IV, iv), CRYPTO_SUCCESS);
  }
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_MODE, mode), CRYPTO_SUCCESS);
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_FUNCTION, function), CRYPTO_SUCCESS);
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_KEY, key), CRYPTO_SUCCESS);
  return h;
}

// One digest over `message` (data call, then the length-0 call).
inline Bytes digestOf(const char* name, const Bytes& message) {
  CryptoHandle h = nullptr;
  EXPECT_EQ(CryptoOpen(&h, name), CRYPTO_SUCCESS);
  // An empty message makes no data call, so only the length-0 call runs.
  if (!message.empty()) {
    EXPECT_EQ(transform(h, message).code, CRYPTO_SUCCESS);
  }
  Out d = transform(h, {});
  EXPECT_EQ(d.code, CRYPTO_SUCCESS);
  CryptoClose(h);
  return d.data;
}

// One HMAC as the tunnel computes it.
inline Bytes hmacOf(const char* name, const Bytes& key, const Bytes& message) {
  CryptoHandle h = nullptr;
  EXPECT_EQ(CryptoOpen(&h, name), CRYPTO_SUCCESS);
  // The function is set to MAC before the key, the order the tunnel uses.
  EXPECT_EQ(setU32(h, CRYPTO_CTRL_FUNCTION, CRYPTO_MAC), CRYPTO_SUCCESS);
  EXPECT_EQ(setBytes(h, CRYPTO_CTRL_KEY, key), CRYPTO_SUCCESS);
  EXPECT_EQ(transform(h, message).code, CRYPTO_SUCCESS);
  Out mac = transform(h, {});
  EXPECT_EQ(mac.code, CRYPTO_SUCCESS);
  CryptoClose(h);
  return mac.data;
}

}  // namespace cryptotest
