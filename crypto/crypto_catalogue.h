// Built-in algorithm descriptors and their registration.
#pragma once

#include <cstdint>

#include "crypto/crypto_algorithm.h"

// The initializers store these ids in each descriptor's id field. CryptoGetAlgName and
// CryptoGetAlgID map between them and names.
inline constexpr uint32_t CRYPTO_ID_DES = 0x1002;
inline constexpr uint32_t CRYPTO_ID_3DES = 0x1003;
inline constexpr uint32_t CRYPTO_ID_AES = 0x1004;
inline constexpr uint32_t CRYPTO_ID_AES256 = 0x1006;
inline constexpr uint32_t CRYPTO_ID_LUMO2 = 0x1105;
inline constexpr uint32_t CRYPTO_ID_LUMO = 0x1108;
inline constexpr uint32_t CRYPTO_ID_LUMO2FAST = 0x1119;
inline constexpr uint32_t CRYPTO_ID_MD5 = 0x5004;
inline constexpr uint32_t CRYPTO_ID_SHA1 = 0x5005;
inline constexpr uint32_t CRYPTO_ID_SHA256 = 0x500D;

// Each initializer refills one static descriptor and returns its address, never null.
CryptoAlgorithm* initialize_des();
CryptoAlgorithm* initialize_3des();
CryptoAlgorithm* initialize_aes();
CryptoAlgorithm* initialize_aes256();
CryptoAlgorithm* initialize_md5();
CryptoAlgorithm* initialize_sha1();
CryptoAlgorithm* initialize_sha256();
// The in-house ciphers; null while their implementation is not part of the build.
CryptoAlgorithm* initialize_lumo128();
CryptoAlgorithm* initialize_lumo2();
CryptoAlgorithm* initialize_Lumo2Fast();

// Registers each non-null descriptor in a fixed order. Returns the first failing result, or
// otherwise the last one.
uint32_t CryptoAddStaticAlgorithms();
