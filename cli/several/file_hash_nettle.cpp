/*
 * Hashes the whole buffer with Nettle in one pass and spells the 32-byte SHA-256 digest as
 * lowercase hex.
 */
#include <nettle/sha2.h>

#include <cstdio>

#include "several/file_hash.h"

namespace kaviro::cli {

std::string Sha256Hex(const std::string& data) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  std::string hex;
  for (std::uint8_t byte : digest) {
    char two[3];
    // Two hex digits and the terminator fill the three chars exactly.
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

}  // namespace kaviro::cli
