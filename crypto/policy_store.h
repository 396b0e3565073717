#pragma once
// The encrypted store of the controller's modern policies: one file holding
// the whole list of 944-byte records, encrypted with "lumo2fast" in CBC mode
// under a key derived from a fixed pass phrase. The crypto library must be
// initialised before use.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/files_path_handler.h"
#include "grpc/modern_policy.h"

// A store that cannot be read back; what() is the message text.
class PolicyStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// CRC-32 (reflected, polynomial 0xEDB88320, initial value 0xFFFFFFFF) without
// the final inversion.
uint32_t policyStoreChecksum(const uint8_t* data, size_t length);

class SSCrypto {
 public:
  static constexpr const char* kPassPhrase = "Zq8#vT_r2$*$*L941 M@Xx$*$*7WT.";
  static constexpr const char* kStoreTag = "Tor9Bel";

  explicit SSCrypto(const char* passPhrase);
  ~SSCrypto();
  SSCrypto(const SSCrypto&) = delete;
  SSCrypto& operator=(const SSCrypto&) = delete;

  // 1 on success, 0 if a crypto call fails.
  uint32_t generateKeyAndKeyHash();
  // `input` must have room for `length` rounded up to 16 (the padding is
  // appended in place); `output` for that plus 32 bytes.
  bool encrypt(uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outLength, const char* tag);
  // `output` must have room for `length` - 16 bytes. Throws PolicyStoreError
  // for a file that is not a valid store.
  bool decrypt(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outLength, const char* tag);

  const uint8_t* key() const { return key_; }
  const uint8_t* keyHash() const { return keyHash_; }

 private:
  char passPhrase_[201] = {};
  uint8_t key_[32] = {};
  uint8_t keyHash_[16] = {};
};

class SystemPolicyRepository {
 public:
  static constexpr uint16_t kFormatValue = 701;
  static constexpr uint32_t kRecordSize = kModernPolicySize;

  SystemPolicyRepository() : SystemPolicyRepository(FilesPathHandler::getModernPolicyFileName()) {}
  explicit SystemPolicyRepository(std::string fileName) : fileName_(std::move(fileName)) {}

  // Replaces the file with the encrypted list.
  bool write(const std::vector<ModernPolicy>& records);
  bool write(const uint8_t* bytes, size_t length);
  // 1 when the file existed and was deleted, else 0.
  int clearContentFile();
  // The stored list; empty for a missing, short or unreadable file. Throws
  // PolicyStoreError for a corrupted or truncated store.
  std::vector<ModernPolicy> read();

  static size_t readFileContent(const std::string& path, std::vector<uint8_t>& content);
  // Each returns the length of its output, 0 on failure.
  static uint32_t encrypt(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);
  static uint32_t decrypt(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);
  static uint32_t calcEncSize(uint32_t length) { return ((length + 27) & ~15u) + 32; }
  // The stored total length when the data starts with the store tag, else 0.
  static uint32_t getPacketSize(const uint8_t* data, size_t length);

  const std::string& fileName() const { return fileName_; }
  const std::vector<ModernPolicy>& records() const { return records_; }

 private:
  std::vector<ModernPolicy> records_;
  std::string fileName_;
};
