#include <cstdio>
#include <fstream>

#include "commands.h"
#include "console.h"
#include "image/image.h"

namespace kaviro::cli {

namespace {

constexpr char kImageUsage[] =
    "usage: kaviro-cli image FILE [-o OUT]\n"
    "\n"
    "Loads an S-record firmware file as a write would, prints its length and\n"
    "the address ranges that hold data (bytes other than 0xFF), and with -o\n"
    "writes the image's bytes to OUT (gaps as 0xFF).\n";

}  // namespace

int ImageCommand(const std::vector<std::string>& args) {
  std::string file, out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      std::fputs(kImageUsage, stdout);
      return 0;
    } else if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
      file = args[i];
    } else {
      std::fprintf(stderr, "kaviro-cli image: unexpected argument '%s'\n%s", args[i].c_str(),
                   kImageUsage);
      return kExitUsage;
    }
  }
  if (file.empty()) {
    std::fputs(kImageUsage, stderr);
    return kExitUsage;
  }
  std::int32_t length = 0;
  MotLoadError error;
  ImageBytes image = LoadMotImage(PathFromUtf8(file), &length, &error);
  if (!image) {
    std::fprintf(stderr, "kaviro-cli: cannot read '%s': %s\n", file.c_str(),
                 MotLoadErrorText(error).c_str());
    return kExitUsage;
  }
  std::printf("%s: %d bytes (0x%X)\n", file.c_str(), length, static_cast<unsigned>(length));
  int blocks = 0;
  for (std::int32_t a = 0; a < length;) {
    if (image[a] == 0xFF) {
      ++a;
      continue;
    }
    std::int32_t end = a;
    while (end < length && image[end] != 0xFF) ++end;
    std::printf("  0x%06X-0x%06X  %d bytes\n", static_cast<unsigned>(a),
                static_cast<unsigned>(end - 1), end - a);
    ++blocks;
    a = end;
  }
  if (blocks == 0) std::printf("  no data\n");
  if (!out.empty()) {
    std::ofstream stream(PathFromUtf8(out), std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(image.get()), length);
    stream.close();
    if (!stream) {
      std::fprintf(stderr, "kaviro-cli: cannot write '%s'\n", out.c_str());
      return kExitUsage;
    }
  }
  return 0;
}

}  // namespace kaviro::cli
