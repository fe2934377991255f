// Windows' own hash provider (CNG), so the program needs no DLL of ours.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdio>

#include "platform/win32_handle.h"
#include "several/file_hash.h"

namespace kaviro::cli {

namespace {

// Traits for win32::UniqueHandle: the empty value, its validity test and how a CNG algorithm
// provider is closed.
struct AlgorithmTraits {
  using Value = BCRYPT_ALG_HANDLE;
  static inline const Value kEmpty = nullptr;
  static bool Valid(Value value) { return value != nullptr; }
  static void Close(Value value) { BCryptCloseAlgorithmProvider(value, 0); }
};
struct HashTraits {
  using Value = BCRYPT_HASH_HANDLE;
  static inline const Value kEmpty = nullptr;
  static bool Valid(Value value) { return value != nullptr; }
  static void Close(Value value) { BCryptDestroyHash(value); }
};

}  // namespace

std::string Sha256Hex(const std::string& data) {
  win32::UniqueHandle<AlgorithmTraits> algorithm;
  // Any nonzero status is a failure, and then the caller gets an empty string instead of 64 hex
  // digits.
  if (BCryptOpenAlgorithmProvider(algorithm.out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return {};
  }
  // Declared after algorithm, so it is destroyed first, before the provider it was created from is
  // closed.
  win32::UniqueHandle<HashTraits> hash;
  if (BCryptCreateHash(algorithm.get(), hash.out(), nullptr, 0, nullptr, 0, 0) != 0) return {};
  // SHA-256 digests are 32 bytes, and BCryptFinishHash wants a buffer of exactly the hash's
  // length.
  UCHAR digest[32];
  // The API's input parameter is non-const; the const_cast only passes the string's bytes to it.
  if (BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                     static_cast<ULONG>(data.size()), 0) != 0 ||
      BCryptFinishHash(hash.get(), digest, sizeof digest, 0) != 0) {
    return {};
  }
  std::string hex;
  for (UCHAR byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

}  // namespace kaviro::cli
