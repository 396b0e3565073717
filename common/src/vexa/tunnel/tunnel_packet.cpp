#include "vexa/tunnel/tunnel_packet.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "crypto/crypto_api.h"
#include "crypto/inplace.h"

namespace {

// Largest cipher block the IV buffer holds, and largest ICV checked.
constexpr unsigned kMaxBlockLength = 64;
constexpr unsigned kMaxIcvLength = 64;
// Header, pad length and next header: the smallest body carries no inner bytes.
constexpr unsigned kTrailerLength = 2;

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using LibraryBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

void putLe16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void putLe32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getLe32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

CryptoHandle macHandle(const S_BSAD* sa, unsigned worker) {
  if (sa->macHandles == nullptr || worker >= sa->handleCount) return nullptr;
  return sa->macHandles[worker];
}

CryptoHandle cipherHandle(const S_BSAD* sa, unsigned worker) {
  if (sa->cipherHandles == nullptr || worker >= sa->handleCount) return nullptr;
  return sa->cipherHandles[worker];
}

// IV: the four sequence bytes as they stand in the header, then zeros.
void buildIv(const unsigned char* header, uint32_t blockLength, unsigned char* iv) {
  std::memset(iv, 0, blockLength);
  std::memcpy(iv, header + VEXA_OFFSET_SEQUENCE, blockLength < 4 ? blockLength : 4);
}

// CBC in place over the body with the worker's keyed handle; the chaining value
// stays on the stack.
E_VEXA_ERROR cbcInPlace(CryptoHandle cipher, const unsigned char* header, uint32_t blockLength, unsigned char* body,
                        uint32_t length, bool encrypt, E_VEXA_ERROR failure) {
  if (blockLength > kMaxBlockLength) return VEXA_SET_IV_ERR;
  unsigned char iv[kMaxBlockLength];
  buildIv(header, blockLength, iv);
  const std::span<const uint8_t> ivSpan(iv, blockLength);
  const std::span<uint8_t> data(body, length);
  const uint32_t rc =
      encrypt ? vexa::crypto::CbcEncrypt(cipher, ivSpan, data) : vexa::crypto::CbcDecrypt(cipher, ivSpan, data);
  return rc == CRYPTO_SUCCESS ? VEXA_SUCCESS : failure;
}

// HMAC through the flat interface: one data call, then the length-0 call that
// yields the MAC. Only for digests without precomputed pad states.
bool flatMac(CryptoHandle mac, const unsigned char* data, uint32_t length, uint32_t icvLength, unsigned char* icv) {
  unsigned char* raw = nullptr;
  uint32_t produced = 0;
  uint32_t rc = CryptoTransform(mac, data, length, &raw, &produced);
  LibraryBuffer ignored(raw);
  if (rc != CRYPTO_SUCCESS) return false;
  raw = nullptr;
  produced = 0;
  rc = CryptoTransform(mac, nullptr, 0, &raw, &produced);
  LibraryBuffer result(raw);
  if (rc != CRYPTO_SUCCESS || produced < icvLength || (icvLength != 0 && !result)) return false;
  std::memcpy(icv, result.get(), icvLength);
  return true;
}

// The association's ICV over `length` bytes into `icv` (icvLength bytes): from
// the shared pad states when it has them, else with the worker's handle.
bool computeMac(const S_BSAD* sa, CryptoHandle mac, const unsigned char* data, uint32_t length, unsigned char* icv) {
  if (sa->macPads != nullptr && sa->macPads->outputLength() == sa->icvLength)
    return sa->macPads->Compute(std::span<const uint8_t>(data, length), std::span<uint8_t>(icv, sa->icvLength));
  return flatMac(mac, data, length, sa->icvLength, icv);
}

bool sameBytes(const unsigned char* a, const unsigned char* b, unsigned length) {
  unsigned char diff = 0;  // no early exit: timing does not reveal the mismatch position
  for (unsigned i = 0; i < length; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

uint32_t VexaPacketSpi(const unsigned char* packet) { return getLe32(packet + VEXA_OFFSET_SPI); }
uint32_t VexaPacketSequence(const unsigned char* packet) { return getLe32(packet + VEXA_OFFSET_SEQUENCE); }
uint16_t VexaPacketUncompressedLength(const unsigned char* packet) {
  return static_cast<uint16_t>(packet[VEXA_OFFSET_UNCOMPRESSED_LENGTH] |
                               packet[VEXA_OFFSET_UNCOMPRESSED_LENGTH + 1] << 8);
}

E_VEXA_ERROR EncapsulateVEXAPacket(S_BSAD* sa, const unsigned char* inner, unsigned innerLength, unsigned char* out,
                                   unsigned outCapacity, unsigned* outLength, unsigned worker,
                                   unsigned short uncompressedLength, bool specialType) {
  if (outLength != nullptr) *outLength = 0;
  if (sa == nullptr) return VEXA_INVALID_CRYPTO_HANDLE;
  CryptoHandle mac = macHandle(sa, worker);
  if (mac == nullptr) return VEXA_INVALID_HASHKEY_HANDLE;
  if (out == nullptr || outLength == nullptr || (inner == nullptr && innerLength != 0)) return VEXA_BUFFER_NOT_ENOUGH;

  CryptoHandle cipher = cipherHandle(sa, worker);
  const uint64_t blockLength = sa->blockLength;
  if (cipher != nullptr && blockLength == 0) return VEXA_ENCRYPT_ERR;
  uint64_t body = uint64_t{innerLength} + kTrailerLength;
  if (cipher != nullptr) body = (body + blockLength - 1) / blockLength * blockLength;
  // Checked before the header is written, so a small buffer is never overrun.
  if (VEXA_HEADER_LENGTH + body + sa->icvLength > outCapacity) return VEXA_BUFFER_NOT_ENOUGH;
  const uint32_t bodyLength = static_cast<uint32_t>(body);

  // The body first: `inner` may lie in the same buffer just in front of it.
  unsigned char* bodyStart = out + VEXA_HEADER_LENGTH;
  const uint32_t padLength = bodyLength - innerLength - kTrailerLength;
  if (innerLength != 0) std::memmove(bodyStart, inner, innerLength);
  std::memset(bodyStart + innerLength, 0, padLength);
  bodyStart[bodyLength - 2] = static_cast<unsigned char>(padLength);
  bodyStart[bodyLength - 1] = VEXA_NEXT_HEADER;

  out[VEXA_OFFSET_TYPE] = specialType ? VEXA_PACKET_TYPE_SPECIAL : VEXA_PACKET_TYPE;
  putLe16(out + VEXA_OFFSET_UNCOMPRESSED_LENGTH, uncompressedLength);
  out[3] = 0;
  putLe32(out + VEXA_OFFSET_SPI, sa->spi);
  putLe32(out + VEXA_OFFSET_SEQUENCE, sa->sequence);

  if (cipher != nullptr) {
    const E_VEXA_ERROR rc = cbcInPlace(cipher, out, sa->blockLength, bodyStart, bodyLength, true, VEXA_ENCRYPT_ERR);
    if (rc != VEXA_SUCCESS) return rc;
  }

  const uint32_t signedLength = VEXA_HEADER_LENGTH + bodyLength;
  if (!computeMac(sa, mac, out, signedLength, out + signedLength)) return VEXA_ENCRYPT_HMAC_ERR;
  *outLength = signedLength + sa->icvLength;
  return VEXA_SUCCESS;
}

E_VEXA_ERROR DecapsulateVEXAPacket(S_BSAD* sa, const unsigned char* packet, unsigned length, unsigned char* out,
                                   unsigned outCapacity, unsigned* outLength, unsigned worker) {
  if (outLength != nullptr) *outLength = 0;
  if (sa == nullptr) return VEXA_INVALID_CRYPTO_HANDLE;
  CryptoHandle mac = macHandle(sa, worker);
  if (mac == nullptr) return VEXA_INVALID_HASHKEY_HANDLE;
  // Header, the two trailer bytes and the ICV must all be there before any
  // of them is read.
  if (uint64_t{length} < uint64_t{VEXA_HEADER_LENGTH} + kTrailerLength + sa->icvLength)
    return VEXA_INVALID_PAYLOAD_LENGTH;
  if (packet == nullptr || out == nullptr || outLength == nullptr) return VEXA_BUFFER_NOT_ENOUGH;
  if ((packet[VEXA_OFFSET_TYPE] & 0x0F) != VEXA_PACKET_TYPE) return VEXA_INVALID_PAYLOAD_TYPE;

  const uint32_t signedLength = length - sa->icvLength;
  unsigned char expected[kMaxIcvLength];
  if (sa->icvLength > sizeof(expected)) return VEXA_ENCRYPT_HMAC_ERR;
  if (!computeMac(sa, mac, packet, signedLength, expected)) return VEXA_ENCRYPT_HMAC_ERR;
  if (!sameBytes(expected, packet + signedLength, sa->icvLength)) return VEXA_INTEGRITY_ERR;

  const unsigned char* body = packet + VEXA_HEADER_LENGTH;
  const uint32_t bodyLength = signedLength - VEXA_HEADER_LENGTH;

  if (CryptoHandle cipher = cipherHandle(sa, worker); cipher != nullptr) {
    const uint32_t blockLength = sa->blockLength;
    // CBC needs whole blocks; the sender never produces anything else.
    if (blockLength == 0 || bodyLength % blockLength != 0) return VEXA_INVALID_PAYLOAD_LENGTH;
    if (bodyLength > outCapacity) return VEXA_BUFFER_NOT_ENOUGH;
    std::memmove(out, body, bodyLength);  // the caller may open the packet where it lies
    const E_VEXA_ERROR rc = cbcInPlace(cipher, packet, blockLength, out, bodyLength, false, VEXA_DECRYPT_ERR);
    if (rc != VEXA_SUCCESS) return rc;
    if (out[bodyLength - 1] != VEXA_NEXT_HEADER) return VEXA_INVALID_NEXT_HEADER;
    const uint32_t padLength = out[bodyLength - 2];
    // The padding must also fit inside the body in front of the trailer.
    if (padLength >= blockLength || padLength + kTrailerLength > bodyLength) return VEXA_INVALID_PAD_LEN;
    const uint32_t innerLength = bodyLength - kTrailerLength - padLength;
    for (uint32_t i = innerLength; i < innerLength + padLength; ++i)
      if (out[i] != 0) return VEXA_INVALID_PAD_BYTE_CONTENT;
    *outLength = innerLength;
    return VEXA_SUCCESS;
  }

  if (body[bodyLength - 1] != VEXA_NEXT_HEADER) return VEXA_INVALID_NEXT_HEADER;
  if (body[bodyLength - 2] != 0) return VEXA_INVALID_PAD_LEN;
  const uint32_t innerLength = bodyLength - kTrailerLength;
  if (innerLength > outCapacity) return VEXA_BUFFER_NOT_ENOUGH;
  if (innerLength != 0) std::memcpy(out, body, innerLength);
  *outLength = innerLength;
  return VEXA_SUCCESS;
}
