/*
 * Computes the 16-byte plug-in signature as an HMAC-style MD5: mac_key fills the last 16 bytes of
 * a zeroed 64-byte block, which is XORed with 0x36 for the inner pass over the data and with 0x5c
 * for the outer pass over the inner digest. The key block, pad and inner digest are wiped when the
 * function returns.
 */
#include <cstring>

#include "crypto/crypto_registry.h"
#include "crypto/md5.h"
#include "crypto/secure_wipe.h"

// Installation secret of the plug-in signatures.
const unsigned char mac_key[16] = {0x5a, 0x17, 0xc3, 0x88, 0x0e, 0x91, 0x4d, 0xb2,
                                   0x6f, 0x23, 0xe8, 0x7c, 0x30, 0xa5, 0x19, 0xd4};

void CryptoAuthenticGetHMAC(const unsigned char* data, size_t length, unsigned char mac[16]) {
  unsigned char block[64] = {};
  std::memcpy(block + 48, mac_key, sizeof(mac_key));
  unsigned char pad[64];
  unsigned char inner[16];
  Md5Context ctx;  // wipes itself
  WipeOnExit wipeBlock(block);
  WipeOnExit wipePad(pad);
  WipeOnExit wipeInner(inner);

  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  sign_md5_init(&ctx);
  sign_md5_update(&ctx, pad, sizeof(pad));
  // Feed in 32-bit pieces so files of any size are covered.
  while (length > 0) {
    // Each call takes at most 0x40000000 bytes, so a file of 0x90000000 bytes is fed in three
    // calls: two full pieces and one of 0x10000000.
    const uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    sign_md5_update(&ctx, data, piece);
    data += piece;
    length -= piece;
  }
  sign_md5_final(&ctx, inner);

  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  sign_md5_init(&ctx);
  sign_md5_update(&ctx, pad, sizeof(pad));
  sign_md5_update(&ctx, inner, sizeof(inner));
  sign_md5_final(&ctx, mac);
}
