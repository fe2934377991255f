/*
 * Converts text between UTF-8 and wchar_t strings in both directions. The choice between UTF-16
 * surrogate pairs and one unit per code point is made at compile time from sizeof(wchar_t).
 * Decoding validates a whole sequence with Utf8SequenceLength before NextFromUtf8 assembles it, so
 * each bad byte is replaced on its own. Encoding always goes through AppendUtf8, which replaces
 * anything that is not a Unicode scalar value.
 */
#include "platform/wide_text.h"

#include <cstdint>
#include <type_traits>

namespace kaviro {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendWide(char32_t c, std::wstring* out) {
  // With 16-bit wchar_t a code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000
  // is 0xF600, giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      c -= 0x10000;
      *out += static_cast<wchar_t>(0xD800 + (c >> 10));
      *out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
      return;
    }
  }
  *out += static_cast<wchar_t>(c);
}

// The code point at text[*at] (UTF-8), moving *at past it; U+FFFD and one
// byte on where no sequence begins.
char32_t NextFromUtf8(std::string_view text, std::size_t* at) {
  // Only a sequence already accepted in full is decoded, so the loop below never reads past the
  // view or a bad continuation byte.
  const std::size_t length = Utf8SequenceLength(text, *at);
  if (length == 0) {
    ++*at;
    return kReplacement;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[*at + i]); };
  // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  char32_t value = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = value << 6 | (byte(i) & 0x3F);
  *at += length;
  return value;
}

}  // namespace

// at must index a byte of text, since the lead byte is read before any bounds check.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  char32_t value;
  // Leads 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0xF5 and above only values
  // past U+10FFFF, so both fall to the rejecting branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as none.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms decode to values too small for their length: E0 80 80 gives 0, below 0x800, and
  // is refused, as are encoded surrogates and anything past U+10FFFF.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | c >> 18);
    *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8FromWide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Each unit is read through the unsigned type so it becomes a non-negative value; one above
    // U+10FFFF is then replaced by AppendUtf8.
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate joins only with a following low one, e.g. D83D DE00 gives 0x1F600; a lone
      // surrogate passes on unchanged and AppendUtf8 turns it into U+FFFD.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
        const char32_t low = static_cast<char16_t>(wide[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    AppendUtf8(c, &out);
  }
  return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
  std::wstring out;
  // One wide unit per input byte is an upper bound: a sequence of n bytes yields at most two
  // units, and only when n is four.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) AppendWide(NextFromUtf8(utf8, &at), &out);
  return out;
}

}  // namespace kaviro
