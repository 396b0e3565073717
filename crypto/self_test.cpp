/*
 * Runs known-answer checks on each built-in cipher and digest through the public handle API. A
 * failing check disables its descriptor until the next run. CryptoSelfTestRun clears the previous
 * results and skips names whose descriptor comes from a loaded library. It tests ciphers in both
 * directions and digests plain or keyed. Failures go into a fixed table that
 * CryptoSelfTestDisabled searches and into a name list returned by CryptoSelfTestFailures.
 */
#include "crypto/self_test.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto_api.h"
#include "crypto/crypto_state.h"
#include "crypto/crypto_registry.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One answer per check; the vectors are the published ones (FIPS 197, SP 800-38A,
// the NIST DES and TDES examples, RFC 1321, FIPS 180-4, RFC 2202, RFC 4231) and,
// for the in-house ciphers, their pinned outputs for key 00 01 02 .. and
// plaintext 00 11 22 .. ff.
struct CipherCheck {
  // Key, IV, plain and cipher are hex strings decoded by fromHex.
  const char* name;
  const char* key;
  const char* iv;  // null: ECB, else CBC
  const char* plain;
  const char* cipher;
};

// Both "aes" entries resolve to one descriptor, so a failure in either disables it once.
const CipherCheck kCipherChecks[] = {
    {"des", "133457799bbcdff1", nullptr, "0123456789abcdef", "85e813540f0ab405"},
    {"3des", "0123456789abcdef23456789abcdef01456789abcdef0123", nullptr,
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"aes", "000102030405060708090a0b0c0d0e0f", nullptr, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    // The tunnel runs AES in CBC, which has its own processor path.
    {"aes", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"lumo", "000102030405060708090a0b0c0d0e0f", nullptr, "00112233445566778899aabbccddeeff",
     "da7e485f340b0a1d544f682259fae8bb"},
    {"lumo2", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "33078e289a17be3ec65bce5c2cc60961"},
    {"lumo2fast", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "b0869be411e1fe873ad6d3352c7c6392"},
};

struct DigestCheck {
  const char* name;
  // message is plain text; hmacKey and answer are hex.
  const char* hmacKey;  // null: plain digest
  const char* message;
  const char* answer;
};

const DigestCheck kDigestChecks[] = {
    {"md5", nullptr, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"md5", "4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {"sha1", nullptr, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", "4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"sha256", nullptr, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256", "4a656665", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
};

// Written only while the library starts (no other thread uses it then).
std::array<const CryptoAlgorithm*, 16> gDisabled{};
// Only the first gDisabledCount entries count, so a new run need only reset this.
size_t gDisabledCount = 0;
std::vector<std::string> gFailures;
// Empty means no forced failure.
std::string gForcedFailure;

Bytes fromHex(const char* text) {
  Bytes out;
  // Two characters at a time up to the terminator; an odd trailing character is dropped. Example:
  // eight hex characters give four bytes.
  for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
    const char pair[3] = {text[i], text[i + 1], '\0'};
    // strtoul does not validate, so a non-hex pair yields 0 or a partial value.
    out.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16)));
  }
  return out;
}

Bytes fromText(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Closes the handle on every path.
class Handle {
 public:
  explicit Handle(const char* name) {
    // Null on failure so get() signals it and the destructor skips CryptoClose.
    if (CryptoOpen(&handle_, name) != CRYPTO_SUCCESS) handle_ = nullptr;
  }
  ~Handle() {
    if (handle_ != nullptr) CryptoClose(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CryptoHandle get() const { return handle_; }

 private:
  CryptoHandle handle_ = nullptr;
};

bool setWord(CryptoHandle h, uint32_t code, uint32_t value) {
  uint32_t length = sizeof(value);
  return CryptoControl(h, CRYPTO_SET, code, &value, &length) == CRYPTO_SUCCESS;
}

bool setBytes(CryptoHandle h, uint32_t code, const Bytes& bytes) {
  uint32_t length = static_cast<uint32_t>(bytes.size());
  return CryptoControl(h, CRYPTO_SET, code, const_cast<unsigned char*>(bytes.data()), &length) == CRYPTO_SUCCESS;
}

// Frees the library's buffer on every path; `out` is filled even when the call failed, but false
// is returned.
bool run(CryptoHandle h, const Bytes& in, Bytes& out) {
  unsigned char* buffer = nullptr;
  uint32_t length = 0;
  const uint32_t rc = CryptoTransform(h, in.data(), static_cast<uint32_t>(in.size()), &buffer, &length);
  out.assign(buffer, buffer + (buffer != nullptr ? length : 0));
  std::free(buffer);
  return rc == CRYPTO_SUCCESS;
}

// Both directions, so the decryption path is covered too.
bool checkCipher(const CipherCheck& c) {
  const Bytes key = fromHex(c.key), plain = fromHex(c.plain), cipher = fromHex(c.cipher);
  const uint32_t mode = c.iv != nullptr ? CRYPTO_MODE_CBC : CRYPTO_MODE_ECB;
  // A fresh handle per direction, so no chaining state carries from encryption into decryption.
  for (const uint32_t function : {CRYPTO_ENCRYPT, CRYPTO_DECRYPT}) {
    Handle h(c.name);
    if (h.get() == nullptr) return false;
    if (!setWord(h.get(), CRYPTO_CTRL_MODE, mode) || !setWord(h.get(), CRYPTO_CTRL_FUNCTION, function) ||
        !setBytes(h.get(), CRYPTO_CTRL_KEY, key))
      return false;
    if (c.iv != nullptr && !setBytes(h.get(), CRYPTO_CTRL_IV, fromHex(c.iv))) return false;
    Bytes out;
    const bool encrypt = function == CRYPTO_ENCRYPT;
    // One transform covers multi-block vectors (24 bytes for 3des, 32 for CBC AES), compared
    // whole.
    if (!run(h.get(), encrypt ? plain : cipher, out) || out != (encrypt ? cipher : plain)) return false;
  }
  return true;
}

bool checkDigest(const DigestCheck& d) {
  Handle h(d.name);
  if (h.get() == nullptr) return false;
  // Keyed checks switch to MAC and set the key before any data; plain digests keep the handle's
  // default function.
  if (d.hmacKey != nullptr &&
      (!setWord(h.get(), CRYPTO_CTRL_FUNCTION, CRYPTO_MAC) || !setBytes(h.get(), CRYPTO_CTRL_KEY, fromHex(d.hmacKey))))
    return false;
  Bytes ignored, answer;
  // The first transform absorbs the message; the empty one returns the digest.
  return run(h.get(), fromText(d.message), ignored) && run(h.get(), Bytes{}, answer) && answer == fromHex(d.answer);
}

// The built-in descriptor of this name, or null when it is not part of this build.
const CryptoAlgorithm* builtIn(const char* name) {
  CryptoAlgorithm* d = nullptr;
  // A descriptor with a libraryHandle is a loaded plug-in and is not checked.
  if (CryptoAlgGet(&d, name) != 1 || d == nullptr || d->libraryHandle != nullptr) return nullptr;
  return d;
}

void record(const char* name, bool passed) {
  // A pass is recorded only when its name is the forced one.
  if (passed && gForcedFailure != name) return;
  const CryptoAlgorithm* d = builtIn(name);
  // A descriptor already disabled adds neither an entry nor a name, so each failing descriptor is
  // listed once.
  for (size_t i = 0; i < gDisabledCount; ++i) {
    if (gDisabled[i] == d) return;  // already disabled by an earlier check
  }
  if (gDisabledCount < gDisabled.size()) gDisabled[gDisabledCount++] = d;
  gFailures.emplace_back(name);
}

}  // namespace

void CryptoSelfTestRun() {
  // gForcedFailure is not reset and persists across runs.
  gDisabledCount = 0;
  gFailures.clear();
  for (const CipherCheck& c : kCipherChecks) {
    if (builtIn(c.name) != nullptr) record(c.name, checkCipher(c));
  }
  for (const DigestCheck& d : kDigestChecks) {
    if (builtIn(d.name) != nullptr) record(d.name, checkDigest(d));
  }
}

std::vector<std::string> CryptoSelfTestFailures() { return gFailures; }

bool CryptoSelfTestDisabled(const CryptoAlgorithm* algorithm) {
  for (size_t i = 0; i < gDisabledCount; ++i) {
    if (gDisabled[i] == algorithm) return true;
  }
  return false;
}

// Null becomes the empty string, which no checked name matches.
void CryptoSelfTestForceFailure(const char* name) { gForcedFailure = name != nullptr ? name : ""; }
