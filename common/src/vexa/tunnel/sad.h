#pragma once
// The security association carried by every "apply" policy entry, and its keying.
#include <cstdint>

struct CryptoState;  // crypto library handle target (crypto/crypto_api.h)
namespace vexa::crypto {
class HmacPads;  // crypto/inplace.h
}

// Outer IPv4 addresses, network byte order, copied into the outer header as held.
struct S_IPPARAM {
  uint32_t source = 0;
  uint32_t destination = 0;
};

// Outer UDP ports, network byte order, copied into the outer header as held.
struct S_UDPPARAM {
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
};

// A plain value: the outbound path copies it per packet. The handle arrays and
// the HMAC pad states are shared by all copies and released once, by whoever
// removes the policy entry (CloseSAD). Concurrent updates of `sequence` go through std::atomic_ref.
struct S_BSAD {
  uint32_t spi = 0;
  // Outbound: last sequence number sent. Inbound: highest accepted.
  uint32_t sequence = 0;
  // One handle per worker; entries are null without a cipher.
  CryptoState** cipherHandles = nullptr;
  // One HMAC handle per worker.
  CryptoState** macHandles = nullptr;
  uint32_t blockLength = 0;
  uint32_t icvLength = 0;
  S_IPPARAM ipParam;
  S_UDPPARAM udpParam;
  // Number of entries in each handle array; a worker index at or above it has
  // no handles.
  uint32_t handleCount = 0;
  // The HMAC's keyed inner and outer states, absorbed once when the association
  // is keyed; read-only, so all workers share them. Null for a digest without
  // precomputable states: the MAC handles are used instead.
  const vexa::crypto::HmacPads* macPads = nullptr;
};

// Keys `sa` for `count` workers: one HMAC handle (macName, macKey) and, when
// cipherName is neither null nor empty, one CBC cipher handle per worker.
// Keys are read for the algorithms' own key lengths. Returns the crypto
// library's result code (1 = success, 7 = no digest name, else the first
// failing call's code; handles opened so far stay in the arrays).
// `sa` must not hold handle arrays yet.
uint32_t InitSAD(S_BSAD* sa, const char* cipherName, const unsigned char* cipherKey, const char* macName,
                 const unsigned char* macKey, unsigned count);
// Outbound (encrypting) association; same as InitSAD.
uint32_t InitESAD(S_BSAD* sa, const char* cipherName, const unsigned char* cipherKey, const char* macName,
                  const unsigned char* macKey, unsigned count);
// Inbound (decrypting) association: InitSAD, then every cipher handle decrypts.
uint32_t InitDSAD(S_BSAD* sa, const char* cipherName, const unsigned char* cipherKey, const char* macName,
                  const unsigned char* macKey, unsigned count);

// Closes every handle of `sa`, releases both arrays and the pad states and sets
// them to null with handleCount 0. Safe on an association that was never keyed.
void CloseSAD(S_BSAD* sa);
