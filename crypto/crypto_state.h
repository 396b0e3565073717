// Library internals: the library record, the handle record, the handle list and the
// per-handle accessors behind CryptoControl.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "crypto/crypto_algorithm.h"

struct CryptoPluginInfo {
  uint32_t kind;  // 4
  char name[32];  // "CryptoLibrary"
  CryptoAlgorithm* algorithms;  // list head, most recently registered first
};

struct CryptoState {
  CryptoState* next;
  CryptoState* previous;
  CryptoAlgorithm* algorithm;
  CryptoContext context;
};

inline constexpr uint32_t CRYPTO_LIB_VERSION = 402;
inline constexpr uint32_t CRYPTO_DEFAULT_KEYSTORE_SIZE = 4096;
inline constexpr uint32_t CRYPTO_LFSR_SEED_LENGTH = 16;

extern CryptoPluginInfo* pCryptoPluginInfo;
extern CryptoState* pheader_state_list;
extern sem_t al_sem;
extern sem_t state_sem;
extern const uint32_t g_ulLFSRCo[4];
extern const char subkey_name[6][100];

// Holds al_sem for a scope (list walks and changes).
class AlgListLock {
 public:
  AlgListLock() {
    while (sem_wait(&al_sem) != 0) {
    }
  }
  ~AlgListLock() { sem_post(&al_sem); }
  AlgListLock(const AlgListLock&) = delete;
  AlgListLock& operator=(const AlgListLock&) = delete;
};

// ---- handle list and records ---------------------------------------------------------------
uint32_t CryptoStateCreate(CryptoHandle* handle, const char* name);
uint32_t CryptoStateAdd(CryptoHandle* handle, const char* name);
uint32_t CryptoAddToStateList(CryptoHandle handle);
uint32_t CryptoRemoveFromStateList(CryptoHandle handle);
uint32_t CryptoStateFree(CryptoHandle handle);
uint32_t CryptoStateRemove(CryptoHandle handle);
uint32_t CryptoStateAvailable(CryptoHandle handle);

// ---- accessors: 1 on success, 0 when the handle's category does not accept them -----------
uint32_t CryptoStateGetKeyLen(CryptoHandle h, int32_t* value);
uint32_t CryptoStateSetKeyLen(CryptoHandle h, int32_t value);
uint32_t CryptoStateGetBlockLen(CryptoHandle h, int32_t* value);
uint32_t CryptoStateSetBlockLen(CryptoHandle h, int32_t value);
uint32_t CryptoStateGetOutputLen(CryptoHandle h, uint32_t* value);
uint32_t CryptoStateSetOutputLen(CryptoHandle h, uint32_t value);
uint32_t CryptoStateGetMode(CryptoHandle h, uint32_t* value);
uint32_t CryptoStateSetMode(CryptoHandle h, uint32_t mode);
uint32_t CryptoStateGetFunction(CryptoHandle h, uint32_t* value);
uint32_t CryptoStateSetFunction(CryptoHandle h, uint32_t function);
uint32_t CryptoStateGetResolutionBit(CryptoHandle h, uint32_t* value);
uint32_t CryptoStateGetIV(CryptoHandle h, unsigned char* iv, uint32_t* length);
uint32_t CryptoStateSetIV(CryptoHandle h, const unsigned char* iv, uint32_t length);
uint32_t CryptoStateSetKey(CryptoHandle h, const unsigned char* key, uint32_t length);
uint32_t CryptoStateSetKeyStore(CryptoHandle h, const unsigned char* keystore);
uint32_t CryptoStateSetKeystoreSize(CryptoHandle h, uint32_t size);
uint32_t CryptoStateSetSeed(CryptoHandle h, const unsigned char seed[16]);
uint32_t CryptoStateGetSeed(CryptoHandle h, unsigned char seed[16]);
uint32_t CryptoStateSetChainBits(CryptoHandle h, uint32_t chain);
uint32_t CryptoRazGetKey(CryptoHandle h, unsigned char* out);

// One clock of the 128-bit Galois LFSR (w[0] least significant word).
void LFSRClock(uint32_t w[4]);

// Largest digest any final entry point may write; finals go through a scratch this big.
inline constexpr uint32_t CRYPTO_MAX_DIGEST_LENGTH = 256;
