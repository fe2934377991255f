// libFuzzer target: any bytes as an S-record file. The loader must neither
// crash nor misread (checked by ASan and UBSan), and must agree byte for byte
// with the literal reference, in success, length, content and the address it
// reports for a byte out of range.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/image.h"
#include "reference_loader.h"

namespace {

std::string scratch;  // the file every input is written to

void RemoveScratch() { std::remove(scratch.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  scratch = std::string(dir) + "/kaviro-loader-fuzz-" + std::to_string(getpid()) + ".mot";
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FILE* file = std::fopen(scratch.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

  std::int32_t length = -1;
  kaviro::MotLoadError error;
  const kaviro::ImageBytes image = kaviro::LoadMotImage(scratch, &length, &error);
  const kaviro::fuzz::ReferenceResult want =
      kaviro::fuzz::ReferenceLoad(std::string(reinterpret_cast<const char*>(data), size));

  if (!want.ok) {
    if (image || length != -1 || error.kind != kaviro::MotLoadError::Kind::kAddressOutOfRange ||
        error.address != want.badAddress) {
      std::fprintf(stderr, "want failure at 0x%X, got %s (address 0x%X)\n", want.badAddress,
                   image ? "an image" : "another failure", error.address);
      std::abort();
    }
    return 0;
  }
  if (!image || length != static_cast<std::int32_t>(want.image.size())) {
    std::fprintf(stderr, "want %zu bytes, got %s, length %d\n", want.image.size(),
                 image ? "an image" : "no image", length);
    std::abort();
  }
  if (length > 0 && std::memcmp(image.get(), want.image.data(), want.image.size()) != 0) {
    std::fprintf(stderr, "image content differs\n");
    std::abort();
  }
  return 0;
}
