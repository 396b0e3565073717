/*
 * Checks packet encapsulation and decapsulation against an independent rebuild and against
 * tampered or malformed input. The parameterized fixture seals random inner packets with
 * EncapsulateVEXAPacket for each cipher and digest suite. It compares each result byte for byte
 * with sealWithOracle, then opens it with DecapsulateVEXAPacket on the pair's inbound association.
 * The fixed-case fixture wraps those two calls in seal and open. Its tests cover length rounding,
 * single-bit tampering, authentic but malformed bodies, truncation, missing handles, short
 * buffers, keying errors and algorithm lookups.
 */
#include "vexa/tunnel/tunnel_packet.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tunnel_oracle.h"
#include "vexa/tunnel/alg_names.h"

using namespace tunnel_test;

namespace {

class TunnelPacketOracle : public CryptoLibrary, public ::testing::WithParamInterface<Suite> {};

// Every packet the sender builds equals the one rebuilt from the layout with
// OpenSSL, and the receiver returns exactly the inner packet. Each keyed pair
// carries several packets on both workers' handles, so no state may leak from
// one packet into the next.
TEST_P(TunnelPacketOracle, MatchesIndependentBuildAndRoundTrips) {
  const Suite s = GetParam();
  // A suite whose cipher oracleCipher cannot map is skipped rather than failed; the null-cipher
  // suites always run.
  if (s.cipher != nullptr && oracleCipher(s.cipher) == nullptr) GTEST_SKIP() << "no oracle for " << s.cipher;
  // The seed depends only on the length of the suite name, so each run is reproducible, and suites
  // with equally long names draw the same sequence.
  std::mt19937 rng(0x5eed + static_cast<unsigned>(suiteName(s).size()));
  std::unique_ptr<KeyedPair> keyed;
  for (int round = 0; round < 32; ++round) {
    // New random keys every eight rounds give four keyings per suite, each carrying eight packets,
    // so anything left over from one packet would show in the next. A null cipher gets a
    // zero-length cipher key.
    if (round % 8 == 0) {
      keyed = std::make_unique<KeyedPair>(s, randomBytes(rng, s.cipher ? keyLength(s.cipher) : 0),
                                          randomBytes(rng, keyLength(s.digest)));
      ASSERT_TRUE(keyed->ok()) << keyed->rcOut << " " << keyed->rcIn;
    }
    KeyedPair& pair = *keyed;
    // Rounds 0, 1 and 2 force inner lengths 0, 1 and 2 so the smallest bodies are always tried;
    // later rounds draw 0..1400.
    const size_t innerLength = round < 3 ? static_cast<size_t>(round) : rng() % 1401;
    const Bytes inner = randomBytes(rng, innerLength);
    const uint32_t sequence = rng();
    // Every fifth round uses SPI 7. The sender then writes packet type 3, and the receiver must
    // refuse it with VEXA_INVALID_PAYLOAD_TYPE. special is derived from spi, not from round,
    // because a random SPI can also come out as 7.
    const uint32_t spi = round % 5 == 0 ? 7 : rng();
    const bool special = spi == 7;
    // Odd rounds carry a random 16-bit uncompressed length and even rounds carry 0, so the header
    // field is checked with both.
    const uint16_t uncompressed = static_cast<uint16_t>(round % 2 ? rng() : 0);
    // The worker index switches every three rounds: rounds 0-2 use 0, rounds 3-5 use 1, and so on,
    // so both handles see consecutive packets.
    const unsigned worker = (round / 3) % 2;
    pair.out.spi = spi;
    pair.out.sequence = sequence;

    // The 2000-byte buffer is larger than any packet built here. Shrinking it to the reported
    // length leaves exactly the bytes the call claims to have written for the comparison.
    Bytes packet(2000, 0xEE);
    unsigned length = 0;
    ASSERT_EQ(EncapsulateVEXAPacket(&pair.out, inner.data(), static_cast<unsigned>(inner.size()), packet.data(),
                                    static_cast<unsigned>(packet.size()), &length, worker, uncompressed, special),
              VEXA_SUCCESS);
    packet.resize(length);

    // The no-cipher suites pass a block length of 1 to plainBody.
    const size_t block = s.cipher ? blockLength(s.cipher) : 1;
    // The expected packet uses the same header fields the sender was given, with type 3 for the
    // special SPI and 1 otherwise, sealed with the pair's own keys.
    const Bytes expected = sealWithOracle(s, pair.cipherKey, pair.macKey,
                                          header(special ? 3 : 1, uncompressed, spi, sequence), plainBody(inner, block));
    ASSERT_EQ(packet, expected) << "inner length " << innerLength;

    Bytes opened(1600, 0);
    unsigned openedLength = 0;
    // The special packet is opened too, so the receiver's rejection of type 3 is checked on every
    // fifth round.
    ASSERT_EQ(DecapsulateVEXAPacket(&pair.in, packet.data(), length, opened.data(),
                                    static_cast<unsigned>(opened.size()), &openedLength, worker),
              special ? VEXA_INVALID_PAYLOAD_TYPE : VEXA_SUCCESS);
    if (special) continue;
    opened.resize(openedLength);
    EXPECT_EQ(opened, inner);
    // These accessors read the fields directly from the sealed bytes, independently of the
    // decapsulation path.
    EXPECT_EQ(VexaPacketSpi(packet.data()), spi);
    EXPECT_EQ(VexaPacketSequence(packet.data()), sequence);
    EXPECT_EQ(VexaPacketUncompressedLength(packet.data()), uncompressed);
  }
}

INSTANTIATE_TEST_SUITE_P(Suites, TunnelPacketOracle,
                         ::testing::Values(Suite{nullptr, "md5"}, Suite{nullptr, "sha1"}, Suite{nullptr, "sha256"},
                                           Suite{"aes", "md5"}, Suite{"aes", "sha1"}, Suite{"aes", "sha256"},
                                           Suite{"aes256", "sha1"}, Suite{"aes256", "sha256"},
                                           Suite{"3des", "md5"}, Suite{"3des", "sha1"}, Suite{"des", "sha256"}),
                         [](const auto& info) { return suiteName(info.param); });

class TunnelPacket : public CryptoLibrary {
 protected:
  // Always seals with uncompressed length 0 and the non-special type. A failure is recorded with
  // EXPECT, so the test goes on with whatever length came back.
  static Bytes seal(KeyedPair& pair, const Bytes& inner, unsigned worker = 0) {
    Bytes packet(2000);
    unsigned length = 0;
    EXPECT_EQ(EncapsulateVEXAPacket(&pair.out, inner.data(), static_cast<unsigned>(inner.size()), packet.data(),
                                    static_cast<unsigned>(packet.size()), &length, worker, 0, false),
              VEXA_SUCCESS);
    packet.resize(length);
    return packet;
  }
  // length is preset to 12345 so later checks that it comes back as 0 or as the real length prove
  // that the call wrote it. A capacity of 0 still allocates one byte so data() points at storage,
  // while the call is told the capacity is 0.
  static E_VEXA_ERROR open(KeyedPair& pair, const Bytes& packet, unsigned* length, unsigned capacity = 1600) {
    Bytes out(capacity ? capacity : 1);
    *length = 12345;
    return DecapsulateVEXAPacket(&pair.in, packet.data(), static_cast<unsigned>(packet.size()), out.data(), capacity,
                                 length, 0);
  }
};

TEST_F(TunnelPacket, LengthsFollowBlockRounding) {
  // total is 12 header bytes plus the body plus the ICV (20 for sha1, 16 for md5, 32 for sha256).
  // With aes (16-byte blocks), 60 inner bytes plus the 2 trailer bytes make 62, rounded up to 64.
  // An inner length of 62 makes exactly 64, and 63 makes 65, which rounds up to 80. With 3des
  // (8-byte blocks), 6 + 2 = 8.
  struct Case {
    Suite suite;
    size_t inner;
    unsigned total;
  } cases[] = {
      {{"aes", "sha1"}, 60, 12 + 64 + 20},      // two pad bytes
      {{"aes", "sha1"}, 62, 12 + 64 + 20},      // length + 2 already whole blocks: no padding
      {{"aes", "sha1"}, 63, 12 + 80 + 20},      // a full block of padding but one
      {{"3des", "md5"}, 6, 12 + 8 + 16},
      {{nullptr, "sha256"}, 60, 12 + 62 + 32},  // no cipher: no padding at all
  };
  for (const auto& c : cases) {
    KeyedPair pair(c.suite, Bytes(32, 0x21), Bytes(32, 0x42));
    ASSERT_TRUE(pair.ok());
    const Bytes packet = seal(pair, Bytes(c.inner, 0xA5));
    EXPECT_EQ(packet.size(), c.total) << suiteName(c.suite) << " " << c.inner;
  }
}

TEST_F(TunnelPacket, AnyFlippedBitIsRejected) {
  // One block-cipher suite and one suite without a cipher, so tampering is caught whether or not
  // the body is encrypted.
  for (const Suite s : {Suite{"aes", "sha1"}, Suite{nullptr, "sha256"}}) {
    KeyedPair pair(s, Bytes(16, 0x13), Bytes(32, 0x37));
    ASSERT_TRUE(pair.ok());
    pair.out.spi = 0x0A0B0C0D;
    pair.out.sequence = 0x01020304;
    const Bytes good = seal(pair, Bytes(60, 0x5A));
    // Every bit of the packet, header and ICV included, is flipped once. Bits 0-3 are the low four
    // bits of byte 0, the packet type.
    for (size_t bit = 0; bit < good.size() * 8; ++bit) {
      Bytes bad = good;
      bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      unsigned length = 0;
      // The low four bits of the packet type are screened before the ICV.
      const E_VEXA_ERROR want = bit < 4 ? VEXA_INVALID_PAYLOAD_TYPE : VEXA_INTEGRITY_ERR;
      ASSERT_EQ(open(pair, bad, &length), want) << suiteName(s) << " bit " << bit;
      // The output length must be zeroed on every rejection, overwriting the 12345 that open
      // preset.
      ASSERT_EQ(length, 0u);
    }
  }
}

// Packets that carry a valid ICV (built by the oracle with the right keys) but
// whose body is malformed: the receiver must refuse them without reading or
// writing outside its buffers.
TEST_F(TunnelPacket, AuthenticButMalformedBodiesAreRejected) {
  const Suite aes{"aes", "sha1"};
  const Suite plain{nullptr, "sha1"};
  // Builds total bytes of 0x77 ending in tail, so the last byte is the next header and the one
  // before it is the pad length.
  auto body = [](std::initializer_list<unsigned char> tail, size_t total) {
    Bytes b(total, 0x77);
    std::copy(tail.begin(), tail.end(), b.end() - static_cast<long>(tail.size()));
    return b;
  };
  // In "non-zero padding", a pad length of 3 covers the bytes 0, 1, 0 and the 1 is refused.
  // "longer than the body" needs 15 + 2 = 17 bytes in a 16-byte body. Plain bodies must have a pad
  // length of 0.
  struct Case {
    const char* name;
    Suite suite;
    Bytes plaintext;  // before encryption
    E_VEXA_ERROR want;
  } cases[] = {
      {"next header not 4", aes, body({0, 5}, 32), VEXA_INVALID_NEXT_HEADER},
      {"pad length of a whole block", aes, body({16, 4}, 32), VEXA_INVALID_PAD_LEN},
      {"pad length longer than the body", aes, body({15, 4}, 16), VEXA_INVALID_PAD_LEN},
      {"non-zero padding", aes, body({0, 1, 0, 3, 4}, 32), VEXA_INVALID_PAD_BYTE_CONTENT},
      {"plain next header not 4", plain, body({0, 9}, 20), VEXA_INVALID_NEXT_HEADER},
      {"plain pad length not 0", plain, body({1, 4}, 20), VEXA_INVALID_PAD_LEN},
  };
  for (const auto& c : cases) {
    KeyedPair pair(c.suite, Bytes(16, 0x66), Bytes(16, 0x99));
    ASSERT_TRUE(pair.ok());
    // Only the body differs from a valid packet. The header is type 1, SPI 9, sequence 3, and the
    // ICV is computed with the pair's own MAC key.
    const Bytes packet = sealWithOracle(c.suite, pair.cipherKey, pair.macKey, header(1, 0, 9, 3), c.plaintext);
    unsigned length = 0;
    EXPECT_EQ(open(pair, packet, &length), c.want) << c.name;
    EXPECT_EQ(length, 0u) << c.name;
  }
}

TEST_F(TunnelPacket, TruncatedOrRaggedPacketsAreRejectedSafely) {
  KeyedPair pair({"aes", "sha256"}, Bytes(16, 1), Bytes(32, 2));
  ASSERT_TRUE(pair.ok());
  const Bytes good = seal(pair, Bytes(100, 3));
  // Shorter than header + trailer + ICV: nothing may be read past the end.
  for (size_t n : {0, 1, 12, 13, 12 + 2 + 32 - 1}) {
    // 12 + 2 + 32 - 1 = 45 is one byte below header, trailer and sha256 ICV. Copying into a fresh
    // vector and shrinking it requests storage that ends where the data does, so a memory checker
    // can flag any read past the end.
    Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    cut.shrink_to_fit();
    unsigned length = 0;
    EXPECT_EQ(open(pair, cut, &length), VEXA_INVALID_PAYLOAD_LENGTH) << n;
    EXPECT_EQ(length, 0u);
  }
  // A body that is not whole cipher blocks, yet authentic.
  const Bytes ragged = sealWithOracle({nullptr, "sha256"}, {}, pair.macKey, header(1, 0, 0, 1), Bytes(21, 0));
  unsigned length = 0;
  // 21 is not a multiple of the 16-byte aes block. The body must therefore be refused on length
  // even though its ICV was made with the pair's MAC key.
  EXPECT_EQ(open(pair, ragged, &length), VEXA_INVALID_PAYLOAD_LENGTH);
}

TEST_F(TunnelPacket, MissingHandlesAndSmallBuffersFail) {
  // The fourth argument 2 makes worker index 2 out of range, as the VEXA_INVALID_HASHKEY_HANDLE
  // checks below expect.
  KeyedPair pair({"aes", "sha1"}, Bytes(16, 1), Bytes(16, 2), 2);
  ASSERT_TRUE(pair.ok());
  const Bytes inner(60, 0x11);
  unsigned length = 99;
  unsigned char out[200];

  // A null association is refused before anything else, and the output length is still reset from
  // 99 to 0.
  EXPECT_EQ(EncapsulateVEXAPacket(nullptr, inner.data(), 60, out, sizeof(out), &length, 0, 0, false),
            VEXA_INVALID_CRYPTO_HANDLE);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(EncapsulateVEXAPacket(&pair.out, inner.data(), 60, out, sizeof(out), &length, 2, 0, false),
            VEXA_INVALID_HASHKEY_HANDLE);
  EXPECT_EQ(DecapsulateVEXAPacket(nullptr, out, 96, out, sizeof(out), &length, 0), VEXA_INVALID_CRYPTO_HANDLE);
  EXPECT_EQ(DecapsulateVEXAPacket(&pair.in, out, 96, out, sizeof(out), &length, 7), VEXA_INVALID_HASHKEY_HANDLE);

  // One byte short of the 96-byte packet: refused, and no byte written past the capacity.
  Bytes guarded(96 + 8, 0xCC);
  // 96 = 12 + 64 + 20 for 60 inner bytes under aes/sha1, so a capacity of 95 is one byte short.
  // Every byte from index 95 on must keep its 0xCC.
  EXPECT_EQ(EncapsulateVEXAPacket(&pair.out, inner.data(), 60, guarded.data(), 95, &length, 0, 0, false),
            VEXA_BUFFER_NOT_ENOUGH);
  for (size_t i = 95; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0xCC) << i;
  // A capacity of 5 is smaller than the header itself; even byte 0 must stay untouched.
  EXPECT_EQ(EncapsulateVEXAPacket(&pair.out, inner.data(), 60, guarded.data(), 5, &length, 0, 0, false),
            VEXA_BUFFER_NOT_ENOUGH);
  EXPECT_EQ(guarded[0], 0xCC);

  const Bytes packet = seal(pair, inner);
  // The receiver needs room for the whole 64-byte decrypted body, not just the 60-byte inner
  // packet. That is why 63 fails while 64 succeeds and reports 60.
  EXPECT_EQ(open(pair, packet, &length, 63), VEXA_BUFFER_NOT_ENOUGH);  // ciphertext is 64 bytes
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(open(pair, packet, &length, 64), VEXA_SUCCESS);
  EXPECT_EQ(length, 60u);
}

TEST_F(TunnelPacket, KeyingFailuresReportTheLibraryCode) {
  S_BSAD sa;
  // A null or empty digest name is a parameter error. CloseSAD follows each failure because
  // InitSAD may have opened handles before failing.
  EXPECT_EQ(InitSAD(&sa, "aes", Bytes(16).data(), nullptr, Bytes(16).data(), 2), CRYPTO_INVALID_PARAMETER);
  CloseSAD(&sa);
  EXPECT_EQ(InitSAD(&sa, "aes", Bytes(16).data(), "", Bytes(16).data(), 2), CRYPTO_INVALID_PARAMETER);
  CloseSAD(&sa);
  // Algorithm names are matched case-sensitively, so "AES" is not found.
  EXPECT_EQ(InitSAD(&sa, "AES", Bytes(16).data(), "sha1", Bytes(16).data(), 2), CRYPTO_ALG_NOT_IN_LIBRARY);
  EXPECT_NE(sa.macHandles[0], nullptr);  // opened before the failure, left for the caller to close
  CloseSAD(&sa);
  // CloseSAD frees the MAC handle array and sets the pointer back to null.
  EXPECT_EQ(sa.macHandles, nullptr);

  // Keyed associations carry the algorithms' lengths.
  ASSERT_EQ(InitDSAD(&sa, "3des", Bytes(24, 1).data(), "sha256", Bytes(32, 2).data(), 3), CRYPTO_SUCCESS);
  EXPECT_EQ(sa.blockLength, 8u);
  EXPECT_EQ(sa.icvLength, 32u);
  EXPECT_EQ(sa.handleCount, 3u);
  CloseSAD(&sa);
}

TEST_F(TunnelPacket, AlgorithmIdsAndNames) {
  char name[CRYPTO_ALG_NAME_SIZE] = "unchanged";
  // Lookups by ID return the library's names, ID 0 means no cipher, and code lookup is
  // case-sensitive and returns 0 for an unknown or null name.
  EXPECT_STREQ(GetEncAlgName(4100, name), "aes");
  EXPECT_STREQ(GetHashAlgName(20485, name), "sha1");
  EXPECT_EQ(GetEncAlgName(0, name), nullptr);  // no cipher
  EXPECT_EQ(GetHashAlgCode("sha256"), 20493u);
  EXPECT_EQ(GetHashAlgCode("SHA256"), 0u);
  EXPECT_EQ(GetHashAlgCode(nullptr), 0u);
}

}  // namespace
