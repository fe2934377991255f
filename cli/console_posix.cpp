/*
 * On POSIX the arguments are taken as bytes and copied unchanged.
 */
#include "console.h"

namespace kaviro::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kaviro::cli
