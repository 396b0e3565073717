// The encrypted store of modern policies: file layout, round trip, and every
// way a damaged file is rejected.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/policy_store.h"
#include "grpc/modern_policy_adapter.h"
#include "grpc_test_support.h"

namespace {

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty vector, because
// the stream yields no characters.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates and replaces the file. The tests use it to plant damaged or hand-made copies where the
// store will read them.
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian 32-bit read; for example, bytes E8 03 00 00 give 1000. The top byte is cast before
// its shift so that it does not reach the sign bit of int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One-shot MD5 through EVP_Digest. A failing ASSERT here returns only from this helper; the
// calling test keeps running.
void md5(const uint8_t* data, size_t length, uint8_t* digest) {
  ASSERT_EQ(EVP_Digest(data, length, digest, nullptr, EVP_md5(), nullptr), 1);
}

// The inverse of le32; for example, 1000 is stored as E8 03 00 00 at offsets at..at+3.
void setLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds n distinct records: policy ids 1..n and tunnel ids 200, 204, 208, and so on. Each goes
// through the adapter, so the bytes are exactly what the store is given.
std::vector<ModernPolicy> records(size_t n) {
  std::vector<ModernPolicy> out;
  for (size_t i = 0; i < n; ++i) {
    auto message = modernPolicy();
    message.set_policy_id(static_cast<uint32_t>(i + 1));
    message.set_tunnel_id(static_cast<uint32_t>(200 + 4 * i));
    out.push_back(ModernPolicyAdapter::toModernPolicy(message));
  }
  return out;
}

// The message a read of the file throws, or "" when it does not throw.
std::string readError(SystemPolicyRepository& store) {
  // Only PolicyStoreError is caught; any other exception escapes and fails the test.
  try {
    store.read();
  } catch (const PolicyStoreError& error) {
    return error.what();
  }
  return "";
}

// Members are initialized in declaration order, so the temporary directory exists before the path
// is built and before the store is bound to that path. Each test gets a fresh directory.
class PolicyStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("modern_policy.ini");
  SystemPolicyRepository store{path};
};

}  // namespace

// 0xCBF43926 is the standard CRC-32 check value for "123456789", so the store's checksum must
// equal its bitwise complement. Empty input gives all ones.
TEST(PolicyStoreChecksum, IsTheComplementOfTheUsualCrc32) {
  const char* text = "123456789";
  EXPECT_EQ(policyStoreChecksum(reinterpret_cast<const uint8_t*>(text), 9), ~0xCBF43926u);
  EXPECT_EQ(policyStoreChecksum(nullptr, 0), 0xFFFFFFFFu);
}

TEST_F(PolicyStoreTest, FileLayoutAndKnownHeaderBytes) {
  struct Case {
    size_t count;
    size_t size;
  };
  // Each record adds 944 bytes to a 48-byte file with no records. One record gives 992 bytes;
  // three give 944*3 + 48 = 2880.
  for (const Case c : {Case{0, 48}, Case{1, 992}, Case{3, 944 * 3 + 48}}) {
    ASSERT_TRUE(store.write(records(c.count)));
    const std::vector<uint8_t> file = readAll(path);
    ASSERT_EQ(file.size(), c.size) << c.count;
    // calcEncSize must predict, from the payload byte count alone, the same size that write
    // produced.
    EXPECT_EQ(SystemPolicyRepository::calcEncSize(static_cast<uint32_t>(944 * c.count)), c.size);
    EXPECT_EQ(std::memcmp(file.data(), "Tor9Bel\0", 8), 0);
    EXPECT_EQ(file[8], 0xBD);
    EXPECT_EQ(file[9], 0x02);
    // Header layout checked here: bytes 0-7 are the tag with its NUL, bytes 8-9 are fixed, bytes
    // 10-11 are the password check, and bytes 12-15 hold the file length in little-endian.
    EXPECT_EQ(le32(file, 12), c.size);
  }
  // The password check: the first two bytes of MD5(key), key = MD5(pass phrase) twice.
  const std::string phrase = SSCrypto::kPassPhrase;
  // The pass phrase length is pinned so that a change to the constant shows up here before the key
  // derivation below is trusted.
  ASSERT_EQ(phrase.size(), 30u);
  // The 32-byte key is the 16-byte digest written twice; keyHash is the MD5 of those 32 bytes.
  uint8_t digest[16], key[32], keyHash[16];
  md5(reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size(), digest);
  std::memcpy(key, digest, 16);
  std::memcpy(key + 16, digest, 16);
  md5(key, 32, keyHash);
  const std::vector<uint8_t> file = readAll(path);
  EXPECT_EQ(file[10], keyHash[0]);
  EXPECT_EQ(file[11], keyHash[1]);

  // SSCrypto's own derivation must reach the same 32 bytes as the manual one above. Here 1 is its
  // success result.
  SSCrypto crypto(SSCrypto::kPassPhrase);
  ASSERT_EQ(crypto.generateKeyAndKeyHash(), 1u);
  EXPECT_EQ(std::memcmp(crypto.key(), key, 32), 0);
}

TEST_F(PolicyStoreTest, RoundTripAndEmptyCases) {
  const std::vector<ModernPolicy> written = records(3);
  ASSERT_TRUE(store.write(written));
  SystemPolicyRepository reader(path);
  const std::vector<ModernPolicy> read = reader.read();
  ASSERT_EQ(read.size(), 3u);
  // The records are compared as raw memory, so even bytes not covered by a field must match after
  // the round trip.
  EXPECT_EQ(std::memcmp(read.data(), written.data(), 3 * sizeof(ModernPolicy)), 0);

  // The decrypted header block: checksum of the payload and padding count 4.
  const std::vector<uint8_t> file = readAll(path);
  // The output buffer is the file size minus 16, which gives decrypt room for the full decrypted
  // content.
  std::vector<uint8_t> plain(file.size() - 16);
  uint32_t length = 0;
  SSCrypto crypto(SSCrypto::kPassPhrase);
  ASSERT_TRUE(crypto.decrypt(file.data(), static_cast<uint32_t>(file.size()), plain.data(), length, "Tor9Bel"));
  EXPECT_EQ(plain[4], 4);
  // The reported length is the payload plus a 12-byte header block: 3*944 + 12 = 2844. Since 944 =
  // 59*16, the padding of 4 always brings that to a multiple of 16; here 2848.
  EXPECT_EQ(length, 3 * 944u + 12);
  // Offset 16 of the decrypted data holds the payload byte count, 2832 for three records.
  EXPECT_EQ(le32(plain, 16), 3 * 944u);

  // An empty save still produces a readable file. clearContentFile reports 1 when it removed the
  // file and 0 when there was none, and a missing file reads as empty rather than throwing.
  ASSERT_TRUE(store.write({}));
  EXPECT_TRUE(reader.read().empty());
  EXPECT_EQ(store.clearContentFile(), 1);
  EXPECT_EQ(store.clearContentFile(), 0);
  EXPECT_TRUE(reader.read().empty());  // no file

  // Files too short to hold a header, and files without the tag, read as empty instead of raising
  // an error.
  writeAll(path, std::vector<uint8_t>(16, 0xAA));  // 16 bytes or less
  EXPECT_TRUE(reader.read().empty());
  writeAll(path, std::vector<uint8_t>(992, 0x00));  // no tag
  EXPECT_TRUE(reader.read().empty());
}

TEST_F(PolicyStoreTest, DamagedFilesAreRejectedWithTheirMessage) {
  // With two records the good file is 944*2 + 48 = 1936 bytes. The messages below are traced from
  // that size: 1936 + 16 = 1952, and a truncated file keeps reporting the header's 1936.
  ASSERT_TRUE(store.write(records(2)));
  const std::vector<uint8_t> good = readAll(path);

  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  };
  const Case cases[] = {
      {"length not a multiple of 16", [](std::vector<uint8_t>& f) { setLe32(f, 12, 1000); },
       "File length [1000] is incorrect."},
      {"length beyond the end of the file", [](std::vector<uint8_t>& f) { setLe32(f, 12, f.size() + 16); },
       "File length [1952] is incorrect."},
      {"truncated file", [](std::vector<uint8_t>& f) { f.resize(f.size() - 16); }, "File length [1936] is incorrect."},
      {"length too short for a payload", [](std::vector<uint8_t>& f) { setLe32(f, 12, 32); },
       "File length [32] is incorrect."},
      {"password check", [](std::vector<uint8_t>& f) { f[10] ^= 0x01; }, "The password is incorrect."},
      {"payload byte", [](std::vector<uint8_t>& f) { f[f.size() - 1] ^= 0x40; }, "Integrity Error"},
      {"payload byte in the first block", [](std::vector<uint8_t>& f) { f[40] ^= 0x01; }, "Integrity Error"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.damage(file);
    writeAll(path, file);
    EXPECT_EQ(readError(store), c.message) << c.name;
    // A rejected read must leave no records behind from the damaged file.
    EXPECT_TRUE(store.records().empty()) << c.name;
  }

  // A changed header block garbles its padding count or its checksum.
  bool sawPadding = false;
  // Byte 20 is flipped with every non-zero mask. Each variant must fail with one of the two
  // messages, and at least one must garble the padding count.
  for (int x = 1; x < 256; ++x) {
    std::vector<uint8_t> file = good;
    file[20] ^= static_cast<uint8_t>(x);
    writeAll(path, file);
    const std::string error = readError(store);
    ASSERT_TRUE(error == "Invalid Padding Length." || error == "Integrity Error") << error;
    sawPadding = sawPadding || error == "Invalid Padding Length.";
  }
  EXPECT_TRUE(sawPadding);

  // Another tag never reaches the decryption through the repository, only directly.
  std::vector<uint8_t> plain(good.size());
  uint32_t length = 0;
  SSCrypto crypto(SSCrypto::kPassPhrase);
  EXPECT_THROW(
      {
        try {
          crypto.decrypt(good.data(), static_cast<uint32_t>(good.size()), plain.data(), length, "Other01");
        } catch (const PolicyStoreError& error) {
          EXPECT_STREQ(error.what(), "Database information was corrupted.");
          throw;
        }
      },
      PolicyStoreError);
}

TEST_F(PolicyStoreTest, OtherPassPhraseFailsThePasswordOrTheChecksum) {
  // Payload buffer: (944 + 12 + 15) / 16 * 16 = 960 bytes. The output is 32 bytes larger, 992,
  // which is also the size encrypt must report.
  std::vector<uint8_t> payload(((944 + 12 + 15) / 16) * 16, 0);
  std::vector<uint8_t> out(payload.size() + 32);
  uint32_t length = 0;
  SSCrypto other("another pass phrase");
  ASSERT_TRUE(other.encrypt(payload.data(), 944 + 12, out.data(), length, "Tor9Bel"));
  ASSERT_EQ(length, out.size());
  setLe32(out, 12, static_cast<uint32_t>(out.size()));
  writeAll(path, out);
  const std::string error = readError(store);
  // Either failure is accepted, because a two-byte password check can match by chance and leave
  // the checksum to catch the wrong key.
  EXPECT_TRUE(error == "The password is incorrect." || error == "Integrity Error") << error;
}

// The store holds tunnel keys: it is owner-only whatever the umask, and its
// temporary file is never opened through a link planted at its path. A regular
// file left there by a crash does not block the next save.
TEST_F(PolicyStoreTest, TemporaryFileIsCreatedAfreshAndTheStoreIsOwnerOnly) {
  const std::string temporary = path + ".tmp";
  // umask 0 means a 0600 result can only come from the store's own mode. The old mask is restored
  // before any ASSERT, so a failure cannot leave the process with umask 0.
  const mode_t previous = ::umask(0);
  const bool written = store.write(records(1));
  ::umask(previous);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // After a successful save, no temporary file remains at its path.
  EXPECT_NE(::access(temporary.c_str(), F_OK), 0);

  // A regular file left at the temporary path must not block the save, and it must be gone
  // afterwards.
  writeAll(temporary, std::vector<uint8_t>(10, 0x11));  // stale, from a crash
  ASSERT_TRUE(store.write(records(2)));
  EXPECT_EQ(SystemPolicyRepository(path).read().size(), 2u);
  EXPECT_NE(::access(temporary.c_str(), F_OK), 0);

  // A 0644 file is put behind a link at the temporary path. The save must fail and leave the
  // target's bytes and mode, the link itself, and the previous store all unchanged.
  const std::string victim = dir.file("victim");
  writeAll(victim, {'k', 'e', 'e', 'p'});
  ::chmod(victim.c_str(), 0644);
  ASSERT_EQ(::symlink(victim.c_str(), temporary.c_str()), 0);
  EXPECT_FALSE(store.write(records(1)));
  EXPECT_EQ(readAll(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // The refused save keeps what was stored before.
  EXPECT_EQ(SystemPolicyRepository(path).read().size(), 2u);
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::lstat(temporary.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A dangling link is refused the same way: nothing is created at its target.
  const std::string nowhere = dir.file("nowhere");
  ASSERT_EQ(::unlink(temporary.c_str()), 0);
  ASSERT_EQ(::symlink(nowhere.c_str(), temporary.c_str()), 0);
  EXPECT_FALSE(store.write(records(1)));
  EXPECT_NE(::access(nowhere.c_str(), F_OK), 0);
}
