/*
 * Gets the running executable's path and cuts it back to its directory, keeping the trailing
 * slash, in one static buffer that every call rewrites.
 */
#include <limits.h>
#include <string.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "image/image.h"

namespace kaviro {

namespace {

char moduleDirectory[PATH_MAX];

// The running executable's full path into buf; its length, or -1.
long ExecutablePath(char* buf, size_t size) {
#if defined(__APPLE__)
  uint32_t n = static_cast<uint32_t>(size);
  if (_NSGetExecutablePath(buf, &n) != 0) return -1;
  buf[size - 1] = '\0';
  return static_cast<long>(strlen(buf));
#else
  const ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n < 0) return -1;
  // readlink adds no terminator, and reading at most size - 1 bytes leaves room for this one.
  buf[n] = '\0';
  return n;
#endif
}

}  // namespace

const char* ModuleDirectory() {
  long end = ExecutablePath(moduleDirectory, sizeof moduleDirectory);
  if (end < 0) end = 0;
  moduleDirectory[end] = '\0';
  while (end > 0 && moduleDirectory[end - 1] != '/') moduleDirectory[--end] = '\0';
  return moduleDirectory;
}

}  // namespace kaviro
