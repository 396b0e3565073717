// The encrypted policy store as read from disk at start-up: the file read and
// decrypted, its records translated and filed into fresh tables, each record
// also turned back into a controller message.
//
// Input: a control byte, then the file. With bit 0 of the control byte the
// rest is the plaintext (length field, reserved bytes, records) and is
// encrypted into a valid store first, so the record layer is reached too.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/policy_store.h"
#include "fuzz_policy_context.h"
#include "fuzz_support.h"
#include "grpc/client_policy.h"
#include "grpc/modern_policy_adapter.h"
#include "vexa/policy/spad_tables.h"

namespace {

void PutLe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A store file around `plain` exactly as the repository writes one.
fuzz::Bytes Sealed(fuzz::Bytes plain) {
  const uint32_t length = static_cast<uint32_t>(plain.size());
  const uint32_t padded = (length + 15) & ~15u;
  plain.resize(padded + 16);
  fuzz::Bytes file(padded + 32);
  uint32_t produced = 0;
  SSCrypto crypto(SSCrypto::kPassPhrase);
  if (!crypto.encrypt(plain.data(), length, file.data(), produced, SSCrypto::kStoreTag)) return {};
  PutLe16(&file[8], SystemPolicyRepository::kFormatValue);
  PutLe32(&file[12], static_cast<uint32_t>(file.size()));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitCrypto();
  static fuzz::PolicyContext context;
  static const std::string path = fuzz::ScratchDir() + "/modern_policy.ini";
  fuzz::Input input(data, size);
  const bool sealed = (input.u8() & 1) != 0;
  const fuzz::Bytes file = sealed ? Sealed(input.restBytes()) : input.restBytes();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  try {
    SystemPolicyRepository repository(path);
    for (const ModernPolicy& record : repository.read()) {
      varnek::messages::ModernPolicy message;
      ModernPolicyAdapter::toModernPolicyMessage(record, message);
      ClientWizardPolicyQuadRouter::validate(record);
    }
  } catch (const PolicyStoreError&) {
  }

  // The engine's start-up: translation of what the store holds, then intake.
  const std::vector<GSPADItem> items = loadStoredClientPolicies(path, context.localAddresses());
  if (!items.empty()) {
    CSPADTables tables(context);
    tables.InsertGPol(static_cast<uint32_t>(items.size()), items.data(), false);
    tables.clearAll();
  }
  std::remove(path.c_str());
  return 0;
}
