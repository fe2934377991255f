// Text between UTF-8, which Kaviro carries inside, and the wide strings of
// the systems it talks to: UTF-16 at the Win32 boundary, UTF-32 in hidapi's
// strings on Linux and macOS. Written once for both sizes of wchar_t.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kaviro {

// Malformed input (a lone surrogate, a broken UTF-8 sequence) becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view utf8);

// The length of the UTF-8 sequence at text[at], or 0 when none begins
// there (overlong forms, surrogates and values above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// Appends code point c in UTF-8; a surrogate or a value above U+10FFFF
// becomes U+FFFD.
void AppendUtf8(char32_t c, std::string* out);

// A null pointer reads as an empty string.
inline std::string Utf8FromWide(const wchar_t* wide) {
  return wide ? Utf8FromWide(std::wstring_view(wide)) : std::string();
}

}  // namespace kaviro
