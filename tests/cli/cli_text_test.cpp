// What the console front end shows: the progress line, text widths, the
// choice of language.
#include <gtest/gtest.h>

#include "console/progress_bar.h"
#include "report/language.h"

namespace kaviro::cli {
namespace {

TEST(ProgressLine, ShowsBarBytesTimeLeftAndText) {
  const struct {
    BarView view;
    int columns;
    std::string want;
  } rows[] = {
      // No range yet: the text alone.
      {{"Loading.", 0, 0, 0, 0}, 80, "Loading."},
      // Attempts, not bytes; too early to guess the time left.
      {{"Sync (attempt 1)", 20, 1, 0, 500}, 80, "[#-------------------]   5%  Sync (attempt 1)"},
      // Kernel bytes, a second in: 256 of 1024 bytes took 1 s, 3 s to go.
      {{"Sending", 1024, 256, 1, 1000},
       80,
       "[#####---------------]  25%  256/1024 bytes  0:03 left  Sending"},
      // Blocks of 128 bytes; minutes and seconds.
      {{"Writing", 103, 3, 128, 10000},
       80,
       "[--------------------]   2%  384/13184 bytes  5:34 left  Writing"},
      // Done: no time left shown; a line break in a text becomes a blank.
      {{"a\nb", 4, 4, 0, 9000}, 80, "[####################] 100%  a b"},
      // Past the end stays at the end.
      {{"x", 4, 9, 0, 0}, 80, "[####################] 100%  x"},
      // Cut to the width, with a mark.
      {{"Writing the firmware.", 20, 10, 0, 0}, 40, "[##########----------]  50%  Writing th…"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RenderBar(row.view, row.columns), row.want) << row.view.text;
    EXPECT_LE(DisplayWidth(RenderBar(row.view, row.columns)), row.columns);
  }
}

TEST(ProgressLine, JapaneseTakesTwoColumnsACharacterAndIsCutWhole) {
  const std::string text = "ファームウェアの転送中です。(128/256 bytes)";
  EXPECT_EQ(DisplayWidth(text), 14 * 2 + 15);
  EXPECT_EQ(DisplayWidth("é"), 1);
  EXPECT_EQ(FitWidth(text, 100), text);
  // 9 columns: four wide characters and the mark; never half of a fifth.
  EXPECT_EQ(FitWidth(text, 9), "ファーム…");
  EXPECT_EQ(FitWidth(text, 10), "ファーム…");
  EXPECT_EQ(FitWidth(text, 0), "");
}

TEST(ProgressLine, CountsBytesOnlyWhereTheStageDoes) {
  BarModel bar(0x11C0);  // padded to 0x1200: 36 blocks
  bar.Reset(20, 1, 0);   // synchronisation attempts
  EXPECT_EQ(bar.View(0).unitBytes, 0);
  bar.Reset(0x412, 16, 0);  // the kernel in chunks
  EXPECT_EQ(bar.View(0).unitBytes, 1);
  bar.MoveTo(0x500);
  EXPECT_EQ(bar.View(0).position, 0x412);
  bar.Reset(36, 1, 100);  // the firmware's blocks
  bar.MoveTo(9);
  const BarView view = bar.View(2100);
  EXPECT_EQ(view.unitBytes, 128);
  EXPECT_EQ(view.position, 9);
  EXPECT_EQ(view.elapsedMs, 2000);
  // An exact multiple of 128 still gains a blank block.
  BarModel whole(0x1200);
  whole.Reset(37, 1, 0);
  EXPECT_EQ(whole.View(0).unitBytes, 128);
}

TEST(Language, FollowsTheLocaleVariablesInPosixOrder) {
  const struct {
    const char *lcAll, *lcMessages, *lang;
    Language want;
  } rows[] = {
      {nullptr, nullptr, nullptr, Language::kEnglish},
      {nullptr, nullptr, "ja_JP.UTF-8", Language::kJapanese},
      {nullptr, nullptr, "ja", Language::kJapanese},
      {nullptr, nullptr, "en_US.UTF-8", Language::kEnglish},
      {nullptr, nullptr, "C.UTF-8", Language::kEnglish},
      {"C", nullptr, "ja_JP.UTF-8", Language::kEnglish},       // LC_ALL rules
      {"", nullptr, "ja_JP.UTF-8", Language::kJapanese},       // empty counts as unset
      {nullptr, "ja_JP.eucJP", "en_GB", Language::kJapanese},  // then LC_MESSAGES
      {"ja_JP", "en_US", "en_US", Language::kJapanese},
      {nullptr, nullptr, "jv_ID", Language::kEnglish},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(LanguageFromLocale(row.lcAll, row.lcMessages, row.lang), row.want)
        << (row.lcAll ? row.lcAll : "-") << " " << (row.lcMessages ? row.lcMessages : "-") << " "
        << (row.lang ? row.lang : "-");
  }
  Language language = Language::kEnglish;
  EXPECT_TRUE(ParseLanguage("ja", &language));
  EXPECT_EQ(language, Language::kJapanese);
  EXPECT_FALSE(ParseLanguage("jp", &language));
  EXPECT_EQ(InLanguage(Say(texts::kAborted), Language::kEnglish), "The write was aborted.");
  EXPECT_EQ(InLanguage(Say(texts::kAborted), Language::kJapanese), "書き込みを中止しました。");
}

}  // namespace
}  // namespace kaviro::cli
