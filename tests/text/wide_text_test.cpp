// Text between UTF-8 and the systems' wide strings, for either size of
// wchar_t: what Japanese paths and texts need, and what broken input gives.
#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace kaviro {
namespace {

TEST(WideText, RoundTripsJapaneseAndBeyondTheBasicPlane) {
  const char* const texts[] = {
      "",
      "plain ASCII",
      "ファームウェアの書き込みが終了しました。",
      "C:\\ロボット\\firmware.mot",
      "\xF0\x9F\xA4\x96 robot",  // U+1F916: a surrogate pair in UTF-16
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::wstring wide = WideFromUtf8(text);
    EXPECT_EQ(Utf8FromWide(wide), text);
  }
  EXPECT_EQ(WideFromUtf8("\xE3\x83\xAD").size(), 1u);  // ロ: one wide character
  EXPECT_EQ(WideFromUtf8("\xF0\x9F\xA4\x96").size(), sizeof(wchar_t) == 2 ? 2u : 1u);
  EXPECT_EQ(Utf8FromWide(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(WideText, BrokenInputBecomesTheReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string utf8;
    std::string back;
  } rows[] = {
      {"a lone continuation byte", "a\x80z", "a" + replacement + "z"},
      {"a cut sequence", "a\xE3\x83", "a" + replacement + replacement},
      {"an overlong slash", "\xC0\xAF", replacement + replacement},
      // One U+FFFD a byte where no sequence can begin, as Unicode recommends.
      {"an encoded surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       replacement + replacement + replacement + replacement},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(row.utf8)), row.back);
  }
  if constexpr (sizeof(wchar_t) == 2) {
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(Utf8FromWide(lone), "a" + replacement + "b");
  }
}

}  // namespace
}  // namespace kaviro
