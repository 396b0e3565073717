/*
 * Reads and writes the policy list as one encrypted file. SystemPolicyRepository wraps the records
 * in a 12-byte length prefix. SSCrypto then derives an MD5-based key from a pass phrase and
 * encrypts a CRC header block plus the padded payload in CBC mode. The repository stamps format
 * and total-length fields into the clear 16-byte prefix. Decryption reverses this, throwing
 * PolicyStoreError for damaged stores. Writes go to an exclusively created temporary file that is
 * synced and renamed over the store.
 */
#include "crypto/policy_store.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "crypto/crypto_api.h"
#include "crypto/secure_wipe.h"

namespace {

// Tag bytes copied and compared, so the tag string needs at least seven characters plus its
// terminator.
constexpr size_t kTagSize = 8;
constexpr uint32_t kBlock = 16;

// Builds the reflected CRC-32 table once, on first call; the function-local static is initialised
// only once even when first calls race.
const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Little-endian helpers fix the byte order of the length, format and checksum fields whatever the
// host order.
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Clears a byte vector that held key material or decrypted records when its scope ends.
class WipedVector {
 public:
  // Holds a reference, so the vector must outlive this guard.
  explicit WipedVector(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  ~WipedVector() { SecureWipe(bytes_.data(), bytes_.size()); }
  WipedVector(const WipedVector&) = delete;
  WipedVector& operator=(const WipedVector&) = delete;

 private:
  std::vector<uint8_t>& bytes_;
};

// Closes a crypto handle on every path.
struct HandleCloser {
  void operator()(CryptoState* handle) const { CryptoClose(handle); }
};
using Handle = std::unique_ptr<CryptoState, HandleCloser>;

// An empty Handle on failure, which callers test with operator bool.
Handle open(const char* name) {
  CryptoHandle handle = nullptr;
  if (CryptoOpen(&handle, name) != CRYPTO_SUCCESS) return Handle();
  return Handle(handle);
}

bool setWord(CryptoHandle handle, uint32_t code, uint32_t value) {
  return CryptoControl(handle, CRYPTO_SET, code, &value, nullptr) == CRYPTO_SUCCESS;
}

// One transform; the library's buffer is copied to `out` and released.
bool transform(CryptoHandle handle, const uint8_t* in, uint32_t length, std::vector<uint8_t>& out) {
  unsigned char* buffer = nullptr;
  uint32_t produced = 0;
  const uint32_t rc = CryptoTransform(handle, in, length, &buffer, &produced);
  // The output may be key material (the derived key) or decrypted records.
  auto wipeAndFree = [produced](unsigned char* p) {
    SecureWipe(p, produced);
    std::free(p);
  };
  std::unique_ptr<unsigned char, decltype(wipeAndFree)> owned(buffer, wipeAndFree);
  if (rc != CRYPTO_SUCCESS) return false;
  // A null buffer gives an empty `out` with true, so callers check the size they expect.
  out.assign(buffer, buffer + (buffer != nullptr ? produced : 0));
  return true;
}

// Any failed control returns an empty Handle, and the partly configured handle is closed by its
// deleter; the IV is all zeros.
Handle openCbc(const uint8_t* key, uint32_t function) {
  Handle cipher = open("lumo2fast");
  if (!cipher) return Handle();
  uint8_t iv[kBlock] = {};
  uint32_t ivLength = kBlock;
  uint32_t keyLength = 32;
  if (!setWord(cipher.get(), CRYPTO_CTRL_FUNCTION, function) ||
      !setWord(cipher.get(), CRYPTO_CTRL_MODE, CRYPTO_MODE_CBC) ||
      CryptoControl(cipher.get(), CRYPTO_SET, CRYPTO_CTRL_IV, iv, &ivLength) != CRYPTO_SUCCESS ||
      CryptoControl(cipher.get(), CRYPTO_SET, CRYPTO_CTRL_KEY, const_cast<uint8_t*>(key), &keyLength) !=
          CRYPTO_SUCCESS)
    return Handle();
  return cipher;
}

std::string fileLengthMessage(uint32_t length) {
  char text[64];
  std::snprintf(text, sizeof(text), "File length [%d] is incorrect.", static_cast<int>(length));
  return text;
}

}  // namespace

// Example: empty input returns 0xFFFFFFFF unchanged, since no final inversion is applied.
uint32_t policyStoreChecksum(const uint8_t* data, size_t length) {
  const auto& table = crcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// ---- SSCrypto ---------------------------------------------------------------------------

SSCrypto::SSCrypto(const char* passPhrase) {
  // The member is zero-initialised and at most 200 characters are copied, so the last byte stays
  // NUL; longer phrases are truncated, and null leaves the phrase empty.
  if (passPhrase != nullptr) std::strncpy(passPhrase_, passPhrase, sizeof(passPhrase_) - 1);
}

SSCrypto::~SSCrypto() {
  SecureWipe(key_, sizeof(key_));
  SecureWipe(keyHash_, sizeof(keyHash_));
  SecureWipe(passPhrase_, sizeof(passPhrase_));
}

// key_ is MD5 of the phrase written twice to fill 32 bytes; keyHash_ is MD5 of those 32 bytes. A
// transform with data absorbs it and one with empty input yields the 16-byte digest, hence two
// calls per hash.
uint32_t SSCrypto::generateKeyAndKeyHash() {
  Handle md5 = open("md5");
  if (!md5 || !setWord(md5.get(), CRYPTO_CTRL_FUNCTION, CRYPTO_HASH)) return 0;
  std::vector<uint8_t> digest;
  WipedVector wipeDigest(digest);
  const auto* phrase = reinterpret_cast<const uint8_t*>(passPhrase_);
  const uint32_t phraseLength = static_cast<uint32_t>(std::strlen(passPhrase_));
  // An empty phrase skips the absorb call, so the key is the MD5 of no input.
  if (phraseLength != 0 && !transform(md5.get(), phrase, phraseLength, digest)) return 0;
  if (!transform(md5.get(), nullptr, 0, digest) || digest.size() != 16) return 0;
  std::memcpy(key_, digest.data(), 16);
  std::memcpy(key_ + 16, digest.data(), 16);
  if (!transform(md5.get(), key_, sizeof(key_), digest) || !transform(md5.get(), nullptr, 0, digest) ||
      digest.size() != 16)
    return 0;
  std::memcpy(keyHash_, digest.data(), 16);
  return 1;
}

bool SSCrypto::encrypt(uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outLength, const char* tag) {
  // Example: length 956 gives padded 960 and padding 4; length 960 gives padding 0, so padding
  // never reaches a full block and fits below 16.
  const uint32_t padded = (length + kBlock - 1) & ~(kBlock - 1);
  const uint32_t padding = (kBlock - length % kBlock) % kBlock;
  // Set before any failure; the extra 32 bytes are the clear prefix and the encrypted header
  // block.
  outLength = padded + 32;
  if (generateKeyAndKeyHash() == 0) return false;

  // Clear prefix: bytes 0..7 tag, 10..11 key-hash check bytes; 8..9 and 12..15 are left for the
  // repository, then 16..31 header, 32 on payload.
  std::memcpy(output, tag, kTagSize);
  output[10] = keyHash_[0];
  output[11] = keyHash_[1];

  uint8_t header[kBlock] = {};
  // Header bytes 0..3 hold the CRC of the unpadded input, byte 4 the padding count, the rest zero.
  putLe32(header, policyStoreChecksum(input, length));
  header[4] = static_cast<uint8_t>(padding);
  // Uses the caller's spare room past `length` so the padded tail is always zeros.
  std::memset(input + length, 0, padding);

  Handle cipher = openCbc(key_, CRYPTO_ENCRYPT);
  if (!cipher) return false;
  std::vector<uint8_t> encrypted;
  // decrypt deciphers header and payload in one transform, so these two calls must continue one
  // CBC chain on the same handle.
  if (!transform(cipher.get(), header, kBlock, encrypted) || encrypted.size() != kBlock) return false;
  std::memcpy(output + 16, encrypted.data(), kBlock);
  if (!transform(cipher.get(), input, padded, encrypted) || encrypted.size() != padded) return false;
  std::memcpy(output + 32, encrypted.data(), padded);
  return true;
}

bool SSCrypto::decrypt(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outLength,
                       const char* tag) {
  // Built before any check so the thrown message reports the length as received.
  const std::string lengthMessage = fileLengthMessage(length);
  // A valid store holds at least the header block and one payload block.
  if (length % kBlock != 0 || length < 48) throw PolicyStoreError(lengthMessage);
  if (std::memcmp(input, tag, kTagSize) != 0) throw PolicyStoreError("Database information was corrupted.");
  if (generateKeyAndKeyHash() == 0) return false;
  // Only two bytes are compared, so this mainly rejects a different pass phrase early; the
  // checksum below is the full integrity check.
  if (input[10] != keyHash_[0] || input[11] != keyHash_[1]) throw PolicyStoreError("The password is incorrect.");

  Handle cipher = openCbc(key_, CRYPTO_DECRYPT);
  if (!cipher) return false;
  std::vector<uint8_t> plain;
  WipedVector wipePlain(plain);
  // `output` receives the header in bytes 0..15 followed by the padded payload.
  if (!transform(cipher.get(), input + 16, length - 16, plain) || plain.size() != length - 16) return false;
  std::memcpy(output, plain.data(), plain.size());

  const uint32_t padding = output[4];
  if (padding > 15) throw PolicyStoreError("Invalid Padding Length.");
  // Example: length 992 with padding 4 gives 956, the payload size encrypt was given.
  outLength = length - padding - 32;
  if (policyStoreChecksum(output + 16, outLength) != getLe32(output)) throw PolicyStoreError("Integrity Error");
  return true;
}

// ---- SystemPolicyRepository -------------------------------------------------------------

uint32_t SystemPolicyRepository::getPacketSize(const uint8_t* data, size_t length) {
  // Zero for a short or untagged buffer, which decrypt treats as an empty store.
  if (length < 16 || std::memcmp(data, SSCrypto::kStoreTag, kTagSize) != 0) return 0;
  return getLe32(data + 12);
}

uint32_t SystemPolicyRepository::encrypt(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
  // Example: length 944 gives a 960-byte payload (956 rounded up) and total 992.
  const uint32_t total = calcEncSize(length);
  // Bytes 0..3 carry the data length, 4..11 stay zero; the zero fill also supplies the padding
  // room SSCrypto::encrypt writes into.
  std::vector<uint8_t> payload(((length + 12 + kBlock - 1) & ~(kBlock - 1)), 0);
  WipedVector wipePayload(payload);
  putLe32(payload.data(), length);
  if (length != 0) std::memcpy(payload.data() + 12, data, length);
  out.assign(total, 0);
  uint32_t produced = 0;
  SSCrypto crypto(SSCrypto::kPassPhrase);
  // On failure the file still gets its length fields but no tag, so it
  // reads back as an empty list.
  if (!crypto.encrypt(payload.data(), length + 12, out.data(), produced, SSCrypto::kStoreTag))
    std::memset(out.data(), 0, out.size());
  // Written after encryption because SSCrypto::encrypt leaves these bytes untouched; getPacketSize
  // reads the total back.
  putLe16(out.data() + 8, kFormatValue);
  putLe32(out.data() + 12, total);
  return total;
}

uint32_t SystemPolicyRepository::decrypt(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
  out.clear();
  const uint32_t total = getPacketSize(data, length);
  if (total < 16) return 0;
  // The stored total is not trusted beyond the bytes actually there.
  if (total > length) throw PolicyStoreError(fileLengthMessage(total));
  // Matches SSCrypto::decrypt's requirement of `length` - 16 bytes of output.
  std::vector<uint8_t> plain(total - 16, 0);
  WipedVector wipePlain(plain);
  uint32_t plainLength = 0;
  SSCrypto crypto(SSCrypto::kPassPhrase);
  // Bad length, tag, pass phrase, padding or checksum throw; false means a crypto call failed.
  if (!crypto.decrypt(data, total, plain.data(), plainLength, SSCrypto::kStoreTag)) return 0;
  if (plainLength < 12) return 0;
  // The 16-byte header precedes the payload, so its length field sits at 16 and the data at 28.
  const uint32_t dataLength = getLe32(plain.data() + 16);
  // A mismatch returns 0 instead of throwing.
  if (dataLength != plainLength - 12) return 0;
  out.assign(plain.begin() + 28, plain.begin() + 28 + dataLength);
  return dataLength;
}

size_t SystemPolicyRepository::readFileContent(const std::string& path, std::vector<uint8_t>& content) {
  content.clear();
  std::ifstream in(path, std::ios::binary);
  // Missing and empty files both return 0.
  if (!in.is_open()) return 0;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return content.size();
}

namespace {

// Creates the temporary file afresh: never through a link someone placed at its
// path, never into a file that already exists. A regular file left there by a
// crash is removed once; anything else (a link, a directory) refuses the write.
int createTemporary(const std::string& path) {
  // O_CREAT with O_EXCL fails on any existing entry, a symlink included; O_CLOEXEC keeps the
  // descriptor out of child processes.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  // Any error other than EEXIST is returned as -1, with errno from open.
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat st {};
  // lstat looks at the entry itself, so a link is seen as a link and refused.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (::unlink(path.c_str()) != 0) return -1;
  // If the path was recreated meanwhile, this open fails again with EEXIST rather than writing
  // into it.
  return ::open(path.c_str(), kFlags, 0600);
}

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    // EINTR is retried; a zero-byte write counts as failure so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes the rename itself durable.
void syncDirectoryOf(const std::string& path) {
  // dirname may modify its argument, so it gets a NUL-terminated copy.
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  const int dir = ::open(::dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures here are ignored; the rename has already happened.
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

bool SystemPolicyRepository::write(const uint8_t* bytes, size_t length) {
  // Written beside the file and renamed over it, so a crash mid-write never
  // leaves a half-written store; owner-only, since it holds tunnel keys.
  const std::string temporary = fileName_ + ".tmp";
  const int fd = createTemporary(temporary);
  if (fd < 0) return false;
  // The mode asked for at creation is narrowed by the umask only; make it exact.
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes, length) && ::fsync(fd) == 0;
  // close runs on every path after a successful open, and its error also fails the write.
  ok = ::close(fd) == 0 && ok;
  // On any failure the temporary is removed and the existing store is left as it was.
  if (!ok || std::rename(temporary.c_str(), fileName_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncDirectoryOf(fileName_);
  return true;
}

bool SystemPolicyRepository::write(const std::vector<ModernPolicy>& records) {
  std::vector<uint8_t> encrypted;
  // Storage is passed as records.size() × kRecordSize raw bytes; on failure encrypt still fills
  // `encrypted` with an untagged image, which is written.
  encrypt(reinterpret_cast<const uint8_t*>(records.data()), static_cast<uint32_t>(records.size() * kRecordSize),
          encrypted);
  // records_ takes the new list whether or not the file write succeeds.
  records_ = records;
  // A failed save leaves the previous store in place: deleting it would lose
  // every kept policy at the next start, not just this change.
  return write(encrypted.data(), encrypted.size());
}

int SystemPolicyRepository::clearContentFile() {
  {
    // Opening only probes for the file; the inner scope closes the stream before remove.
    std::ifstream in(fileName_, std::ios::binary);
    if (!in.is_open()) return 0;
  }
  // remove's result is unchecked, so 1 means the file could be opened.
  std::remove(fileName_.c_str());
  return 1;
}

std::vector<ModernPolicy> SystemPolicyRepository::read() {
  // Cleared first, so an empty or unreadable file or a thrown PolicyStoreError leaves records_
  // empty.
  records_.clear();
  std::vector<uint8_t> content;
  const size_t length = readFileContent(fileName_, content);
  // A file of 16 bytes or less is treated as empty without decrypting.
  if (length > 16) {
    std::vector<uint8_t> data;
    const uint32_t n = decrypt(content.data(), static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX)), data);
    // Data that is not a whole number of records is discarded rather than partly loaded.
    if (n != 0 && n % kRecordSize == 0) {
      records_.resize(n / kRecordSize);
      std::memcpy(records_.data(), data.data(), n);
    }
  }
  return records_;
}
