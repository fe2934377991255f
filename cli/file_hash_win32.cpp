// Windows' own hash provider (CNG), so the program needs no DLL of ours.
#include <bcrypt.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "file_hash.h"

namespace kaviro::cli {

namespace {

struct CloseAlgorithm {
  void operator()(void* handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
struct DestroyHash {
  void operator()(void* handle) const { BCryptDestroyHash(handle); }
};

}  // namespace

// SHA-256 of data as 64 lowercase hex digits, or an empty string when any CNG step fails; the
// unique_ptrs close the hash and the provider on each return.
std::string Sha256Hex(const std::string& data) {
  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return {};
  }
  std::unique_ptr<void, CloseAlgorithm> algorithm(rawAlgorithm);
  BCRYPT_HASH_HANDLE rawHash = nullptr;
  if (BCryptCreateHash(rawAlgorithm, &rawHash, nullptr, 0, nullptr, 0, 0) != 0) return {};
  // Declared after the provider's guard, so it is destroyed first: the hash goes before its
  // provider.
  std::unique_ptr<void, DestroyHash> hash(rawHash);
  UCHAR digest[32];
  if (BCryptHashData(rawHash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                     static_cast<ULONG>(data.size()), 0) != 0 ||
      BCryptFinishHash(rawHash, digest, sizeof digest, 0) != 0) {
    return {};
  }
  std::string hex;
  for (UCHAR byte : digest) {
    char two[3];
    // Three bytes: two digits and the terminating null; e.g. byte 10 becomes "0a".
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

}  // namespace kaviro::cli
