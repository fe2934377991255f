// kaviro-version-reader FILE: prints the version resource of a Windows
// executable as Explorer's Details tab reads it (GetFileVersionInfoW), one
// line each, UTF-8:
//   fixed FILEVERSION PRODUCTVERSION      the binary numbers, a.b.c.d
//   LANG NAME VALUE                        every string of every translation
// Exit 1 when FILE has no version resource.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace {

std::string Quad(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
  return text;
}

// The strings looked up in every translation; names a file lacks are skipped.
constexpr const wchar_t* kNames[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                     L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                     L"ProductName",  L"ProductVersion"};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: kaviro-version-reader FILE\n", stderr);
    return 2;
  }
  DWORD ignored = 0;
  // A size of 0 means no resource or a failure; the error code is printed on the way to exit 1.
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<unsigned char> info(size);
  if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) {
    std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" returns the VS_FIXEDFILEINFO block.
  if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    std::printf("fixed %s %s\n", Quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                Quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
  }
  // Language and code page pairs of 4 bytes each. The query returns their length in bytes, hence
  // length / sizeof(Translation).
  struct Translation {
    WORD language, codePage;
  }* translations = nullptr;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length)) {
    // With no translation table the loop runs zero times and the program still exits 0.
    length = 0;
  }
  for (UINT i = 0; i < length / sizeof(Translation); ++i) {
    wchar_t block[64];
    // Four lower-case hex digits each: language 0x0409 with code page 0x04b0 gives
    // \StringFileInfo\040904b0\.
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translations[i].language,
             translations[i].codePage);
    for (const wchar_t* name : kNames) {
      wchar_t* value = nullptr;
      UINT chars = 0;
      const std::wstring query = std::wstring(block) + name;
      if (VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) &&
          value) {
        // Names and values are UTF-16 and are converted to UTF-8 for printing.
        std::printf("%04x %s %s\n", translations[i].language, kaviro::Utf8FromWide(name).c_str(),
                    kaviro::Utf8FromWide(value).c_str());
      }
    }
  }
  return 0;
}
