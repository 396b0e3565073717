/*
 * Keeps the process-wide doubly linked list of algorithm descriptors, loads plug-in shared objects
 * named in a "key = value" list file, and checks a plug-in file against a stored 16-byte
 * signature. Every public walk or change of the list takes AlgListLock, while the *Locked
 * functions expect the caller to hold it already. CryptoAlgLoad resolves a name through the list
 * file, opens the object, asks its factory for a descriptor and links it with no open handles.
 * CryptoAlgUnload unlinks a descriptor and closes its object. The list-file path and library
 * prefix are globals that CryptoSetPluginPaths can redirect.
 */
#include "crypto/crypto_registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/constant_time.h"
#include "crypto/crypto_state.h"

namespace {

const char* const kDefaultListFile = "/etc/crlib.conf";
const char* const kDefaultLibraryPrefix = "/usr/lib/";

std::string g_listFile = kDefaultListFile;
std::string g_libraryPrefix = kDefaultLibraryPrefix;

}  // namespace

// Pushes at the head, so later additions are found first. A descriptor already linked is refused
// by pointer, but two distinct descriptors with the same name can both be linked.
uint32_t CryptoAddToAlgList(CryptoAlgorithm* descriptor) {
  if (descriptor == nullptr || pCryptoPluginInfo == nullptr) return 0;
  AlgListLock lock;
  // Pushing a descriptor that is already linked would turn the list into a cycle.
  for (const CryptoAlgorithm* d = pCryptoPluginInfo->algorithms; d != nullptr; d = d->next) {
    if (d == descriptor) return 0;
  }
  descriptor->previous = nullptr;
  descriptor->next = pCryptoPluginInfo->algorithms;
  if (descriptor->next != nullptr) descriptor->next->previous = descriptor;
  pCryptoPluginInfo->algorithms = descriptor;
  return 1;
}

uint32_t CryptoAlgRegister(CryptoAlgorithm* descriptor) { return CryptoAddToAlgList(descriptor); }

// The caller must hold the list lock. Clearing both links afterwards means a second unlink of the
// same descriptor changes nothing.
void CryptoUnlinkAlgLocked(CryptoAlgorithm* descriptor) {
  if (descriptor->previous != nullptr) {
    descriptor->previous->next = descriptor->next;
  } else if (pCryptoPluginInfo->algorithms == descriptor) {
    pCryptoPluginInfo->algorithms = descriptor->next;
  }
  if (descriptor->next != nullptr) descriptor->next->previous = descriptor->previous;
  descriptor->next = nullptr;
  descriptor->previous = nullptr;
}

// Returns 1 for any non-null descriptor, whether or not it was in the list.
uint32_t CryptoRemoveFromAlgList(CryptoAlgorithm* descriptor) {
  if (descriptor == nullptr || pCryptoPluginInfo == nullptr) return 0;
  AlgListLock lock;
  CryptoUnlinkAlgLocked(descriptor);
  return 1;
}

// The caller must hold the lock and pass a non-null name. A name of CRYPTO_NAME_LENGTH characters
// or more never matches. The first match wins, which is the most recently added descriptor of that
// name.
CryptoAlgorithm* CryptoFindAlgLocked(const char* name) {
  if (std::strlen(name) >= CRYPTO_NAME_LENGTH) return nullptr;
  for (CryptoAlgorithm* d = pCryptoPluginInfo->algorithms; d != nullptr; d = d->next) {
    if (std::strncmp(d->name, name, sizeof(d->name)) == 0) return d;
  }
  return nullptr;
}

uint32_t CryptoAlgGet(CryptoAlgorithm** descriptor, const char* name) {
  // The output is cleared up front, so callers see null on every failure path.
  if (descriptor != nullptr) *descriptor = nullptr;
  if (descriptor == nullptr || name == nullptr || pCryptoPluginInfo == nullptr) return 0;
  AlgListLock lock;
  *descriptor = CryptoFindAlgLocked(name);
  return *descriptor != nullptr ? 1 : 0;
}

uint32_t CryptoAlgLoaded(const char* name) {
  CryptoAlgorithm* d = nullptr;
  return CryptoAlgGet(&d, name);
}

uint32_t CryptoAlgRegistered(const char* name) {
  std::string file;
  // Registered means the list file has a file line for this name, not that the algorithm is
  // loaded.
  return CryptoGetAlgFileLinuxApp(name, file);
}

uint32_t CryptoAlgAuthenticated(const char* name) {
  unsigned char signature[16];
  if (CryptoGetAlgSignLinuxApp(name, signature) != 1) return 0;
  std::string file;
  if (CryptoGetAlgFileLinuxApp(name, file) != 1) return 0;
  // Only the authentication check prefixes the library path. The whole file is read into memory
  // before hashing.
  const std::string path = g_libraryPrefix + file;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  unsigned char mac[16];
  CryptoAuthenticGetHMAC(bytes.data(), bytes.size(), mac);
  // Whole length, no early exit: the time must not tell how many leading bytes match.
  return ConstantTimeEqual(mac, signature, sizeof(mac)) ? 1 : 0;
}

uint32_t CryptoAlgLoad(const char* name) {
  if (name == nullptr || pCryptoPluginInfo == nullptr) return 0;
  // Already available (loaded before, or built in): loading again would register it twice.
  if (CryptoAlgLoaded(name) == 1) return 1;
  std::string file;
  if (CryptoGetAlgFileLinuxApp(name, file) != 1) return 0;
  // The file name from the list is passed as written. RTLD_NOW resolves every symbol here, so a
  // broken object fails now rather than at the first call.
  void* library = dlopen(file.c_str(), RTLD_NOW);
  if (library == nullptr) return 0;
  // The same shared object already serves another name: asking it for a descriptor again
  // could rewrite the one that is linked into the list.
  bool inUse = false;
  {
    AlgListLock lock;
    for (const CryptoAlgorithm* d = pCryptoPluginInfo->algorithms; d != nullptr; d = d->next) {
      inUse = inUse || d->libraryHandle == library;
    }
  }
  if (inUse) {
    // dlopen on an object that is already open returns the same handle with its count raised, so
    // this close balances that.
    dlclose(library);
    return 0;
  }
  auto create = reinterpret_cast<CryptoCreateInstanceFn>(dlsym(library, CRYPTO_PLUGIN_FACTORY));
  CryptoAlgorithm* d = (create != nullptr) ? create() : nullptr;
  CryptoAlgorithm* existing = nullptr;
  // A plug-in whose descriptor names another registered algorithm must not shadow it.
  if (d == nullptr || CryptoAlgGet(&existing, d->name) == 1) {
    dlclose(library);
    return 0;
  }
  d->libraryHandle = library;
  // A count of 0 means no open handles. CryptoStateFree closes the object when the last handle
  // drops the count back to 0, and CryptoPluginFini closes any plug-in that was never opened.
  d->referenceCount = 0;
  return CryptoAlgRegister(d);
}

uint32_t CryptoAlgUnload(CryptoAlgorithm* descriptor) {
  if (descriptor == nullptr) return 0;
  CryptoRemoveFromAlgList(descriptor);
  // Only plug-ins are closed; a built-in descriptor is just unlinked. Returns 1 whether or not the
  // descriptor was listed.
  void* library = descriptor->libraryHandle;
  // The descriptor may live inside the shared object: nothing touches it after dlclose.
  if (library != nullptr) dlclose(library);
  return 1;
}

void CryptoGetDynamicAlgs(uint32_t, char* out, size_t outSize) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
}

void CryptoSetPluginPaths(const char* listFile, const char* libraryPrefix) {
  // A null argument restores that path's default.
  g_listFile = listFile != nullptr ? listFile : kDefaultListFile;
  g_libraryPrefix = libraryPrefix != nullptr ? libraryPrefix : kDefaultLibraryPrefix;
}

const std::string& CryptoPluginListFile() { return g_listFile; }
const std::string& CryptoPluginLibraryPrefix() { return g_libraryPrefix; }

// ---- the list file ------------------------------------------------------------------------

namespace {

// Category suffixes in the order they are tried.
constexpr const char* kSuffixes[] = {"_blci", "_di", "_comp", "_pubkey", "_ran", "_stci", "_sign"};

// Lines are at most 100 characters; longer ones are read in pieces that never match a key.
constexpr size_t kLineBuffer = 128;
// %s stops only at whitespace, so the key needs whitespace before '='. "md5_di = lib.so" and
// "md5_di =lib.so" parse, but "md5_di= lib.so" does not. Each token is capped at 100 characters to
// fit the 101-byte arrays.
constexpr const char* kKeyValueFormat = "%100s = %100s";

// Calls visit(key, value) for every "key = value" line until it returns true.
template <typename Visit>
bool forEachEntry(Visit visit) {
  // The file is reopened on every lookup. A missing file counts as no match, and lines that do not
  // yield two tokens are skipped.
  FILE* f = std::fopen(g_listFile.c_str(), "r");
  if (f == nullptr) return false;
  char line[kLineBuffer];
  bool found = false;
  while (!found && std::fgets(line, sizeof(line), f) != nullptr) {
    char key[101] = {};
    char value[101] = {};
    if (std::sscanf(line, kKeyValueFormat, key, value) != 2) continue;
    found = visit(std::string(key), std::string(value));
  }
  std::fclose(f);
  return found;
}

// Keys containing "_sign" anywhere are dropped. Each key is followed by a space, so the result
// ends in one, as in "aes_blci md5_di ". With no keys, *list stays null and 0 is returned. The
// caller frees the list with free.
uint32_t listKeys(char** list) {
  if (list == nullptr) return 0;
  *list = nullptr;
  FILE* f = std::fopen(g_listFile.c_str(), "r");
  if (f == nullptr) return 0;
  std::string keys;
  char line[kLineBuffer];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    char key[101] = {};
    if (std::sscanf(line, "%100s =", key) != 1) continue;
    if (std::strstr(key, "_sign") != nullptr) continue;
    keys += key;
    keys += ' ';
  }
  std::fclose(f);
  if (keys.empty()) return 0;
  char* out = static_cast<char*>(std::malloc(keys.size() + 1));
  if (out == nullptr) return 0;
  std::memcpy(out, keys.c_str(), keys.size() + 1);
  *list = out;
  return 1;
}

}  // namespace

uint32_t GetNameofAlg(const std::string& key, std::string& name) {
  name = key;
  // Suffixes are tried in table order, and the first one found decides the cut, not the earliest
  // position. For "x_di_blci", "_blci" is tried first and found at offset 4, giving "x_di".
  // Without a suffix, name stays the whole key and 0 is returned.
  for (const char* suffix : kSuffixes) {
    const size_t at = key.find(suffix);
    if (at != std::string::npos) {
      name = key.substr(0, at);
      return 1;
    }
  }
  return 0;
}

uint32_t CryptoGetAlgFileLinuxApp(const char* name, std::string& file) {
  if (name == nullptr) return 0;
  const std::string wanted = name;
  // The first key that cuts down to exactly the name wins. A key with no suffix matches when it
  // equals the name itself.
  return forEachEntry([&](const std::string& key, const std::string& value) {
           // Signature lines also cut down to the name; they never name the file.
           if (key.find("_sign") != std::string::npos) return false;
           std::string algName;
           GetNameofAlg(key, algName);
           if (algName != wanted) return false;
           file = value;
           return true;
         })
             ? 1
             : 0;
}

bool HexToBinary(const char* text, unsigned char* out, size_t outSize, size_t* written) {
  if (written != nullptr) *written = 0;
  if (text == nullptr || out == nullptr) return false;
  // A trailing odd digit is ignored. Conversion stops after outSize bytes and still succeeds, so
  // "0aff" gives {0x0a, 0xff} with written 2.
  const size_t pairs = std::strlen(text) / 2;
  for (size_t i = 0; i < pairs && i < outSize; ++i) {
    unsigned value = 0;
    char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    char* end = nullptr;
    value = static_cast<unsigned>(std::strtoul(pair, &end, 16));
    // Each pair must be consumed whole by strtoul, so "0g" stops the conversion with false.
    // written keeps the count of bytes converted before the failure.
    if (end != pair + 2) return false;
    out[i] = static_cast<unsigned char>(value);
    if (written != nullptr) *written = i + 1;
  }
  return true;
}

uint32_t CryptoGetAlgSignLinuxApp(const char* name, unsigned char signature[16]) {
  if (name == nullptr || signature == nullptr) return 0;
  const std::string wanted = std::string(name) + "_sign";
  bool converted = false;
  forEachEntry([&](const std::string& key, const std::string& value) {
    // Only the first line whose key is exactly name plus "_sign" is used. Digits beyond 32 are
    // ignored, and on failure signature may already be partly overwritten.
    if (key != wanted) return false;
    size_t written = 0;
    // A signature shorter than 16 bytes or with non-hex digits authenticates nothing.
    converted = HexToBinary(value.c_str(), signature, 16, &written) && written == 16;
    return true;
  });
  return converted ? 1 : 0;
}

// Both entry points return the same key list.
uint32_t CryptoGetAlgListLinuxApp(char** list) { return listKeys(list); }
uint32_t CryptoPluginInitLinuxApp(char** list) { return listKeys(list); }
