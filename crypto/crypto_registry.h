// Algorithm registry and plug-in loading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/crypto_algorithm.h"

extern const unsigned char mac_key[16];

// Registry (each holds al_sem while it walks or changes the list).
uint32_t CryptoAlgRegister(CryptoAlgorithm* descriptor);
uint32_t CryptoAddToAlgList(CryptoAlgorithm* descriptor);
uint32_t CryptoRemoveFromAlgList(CryptoAlgorithm* descriptor);
uint32_t CryptoAlgGet(CryptoAlgorithm** descriptor, const char* name);
// For callers that already hold al_sem.
CryptoAlgorithm* CryptoFindAlgLocked(const char* name);
void CryptoUnlinkAlgLocked(CryptoAlgorithm* descriptor);
uint32_t CryptoAlgLoaded(const char* name);
uint32_t CryptoAlgRegistered(const char* name);
uint32_t CryptoAlgAuthenticated(const char* name);
uint32_t CryptoAlgLoad(const char* name);
uint32_t CryptoAlgUnload(CryptoAlgorithm* descriptor);
void CryptoGetDynamicAlgs(uint32_t category, char* out, size_t outSize);

// Plug-in list file and signature. The paths default to "/etc/crlib.conf" and "/usr/lib/";
// tests point them elsewhere. A null argument restores the default.
void CryptoSetPluginPaths(const char* listFile, const char* libraryPrefix);
const std::string& CryptoPluginListFile();
const std::string& CryptoPluginLibraryPrefix();

// Cuts `key` at the first category suffix found in it; 1 if one was found.
uint32_t GetNameofAlg(const std::string& key, std::string& name);
uint32_t CryptoGetAlgFileLinuxApp(const char* name, std::string& file);
uint32_t CryptoGetAlgSignLinuxApp(const char* name, unsigned char signature[16]);
// Converts pairs of hex digits; at most `outSize` bytes. False on a non-hex pair.
bool HexToBinary(const char* text, unsigned char* out, size_t outSize, size_t* written = nullptr);
// Space-separated keys of the list file (signature keys left out); *list is malloc'ed.
uint32_t CryptoGetAlgListLinuxApp(char** list);
uint32_t CryptoPluginInitLinuxApp(char** list);
// HMAC-MD5 of the data under the fixed plug-in key block; 16 bytes into mac.
void CryptoAuthenticGetHMAC(const unsigned char* data, size_t length, unsigned char mac[16]);
