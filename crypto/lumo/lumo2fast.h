// "lumo2fast": a table-driven 128-bit-block, 256-bit-key cipher of the lumo2 family. Four
// lookup rounds over big-endian words followed by the family's Boolean layer. It does not
// produce the same ciphertext as "lumo2"; nothing in the system mixes the two.
#pragma once

#include <cstddef>
#include <cstdint>

// Big-endian conversion between bytes and 32-bit words; `n` counts words (4n bytes).
void ByteToDWordLumo2Fast(const uint8_t* bytes, uint32_t* words, size_t n);
void DWordToByteLumo2Fast(const uint32_t* words, uint8_t* bytes, size_t n);

class CLumo2Fast {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kRounds = 4;

  CLumo2Fast();
  virtual ~CLumo2Fast();

  void SetKey(const uint8_t key[kKeySize]);
  // One 16-byte block; in and out may be the same buffer.
  void EncBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const;
  void DecBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const;

 private:
  // ek_[0] is whitening, ek_[1..4] follow the four rounds. dk_[i] = the decryption form of
  // ek_[i] (inverse byte shuffle and inverse linear layer applied), i = 1..4.
  uint32_t ek_[kRounds + 1][4];
  uint32_t dk_[kRounds + 1][4];
};
