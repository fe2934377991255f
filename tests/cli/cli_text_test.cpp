// What the console front end shows: the progress line, text widths, the
// choice of language.
#include <gtest/gtest.h>

#include "console/progress_bar.h"
#include "report/language.h"

namespace kaviro::cli {
namespace {

BarView View(std::string text, std::int32_t range, std::int32_t position, std::int64_t totalBytes,
             std::int64_t doneBytes, bool estimate, std::int64_t elapsedMs, bool failed = false,
             Language language = Language::kEnglish) {
  BarView view;
  view.text = std::move(text);
  view.range = range;
  view.position = position;
  view.totalBytes = totalBytes;
  view.doneBytes = doneBytes;
  view.estimate = estimate;
  view.elapsedMs = elapsedMs;
  view.failed = failed;
  view.language = language;
  return view;
}

TEST(ProgressLine, ShowsTextFirstThenBarBytesAndTimeLeft) {
  const struct {
    BarView view;
    int columns;
    std::string want;
  } rows[] = {
      // No range yet: the text alone.
      {View("Loading.", 0, 0, 0, 0, false, 0), 80, "Loading."},
      // Attempts, not bytes, and no time left before the firmware's pass.
      {View("Sync (attempt 1)", 20, 1, 0, 0, false, 5000), 80,
       "Sync (attempt 1)  [#-------------------]   5%"},
      // Kernel bytes: counted, but no time left guessed.
      {View("Sending", 1024, 256, 1024, 256, false, 1000), 80,
       "Sending  [#####---------------]  25%  256/1024 bytes"},
      // The firmware: bar and numbers one count; minutes and seconds left.
      {View("Writing", 103, 30, 6144, 384, true, 10000), 80,
       "Writing  [#-------------------]   6%  384/6144 bytes  2:30 left"},
      // A second in is too early to guess.
      {View("Writing", 103, 30, 6144, 384, true, 900), 80,
       "Writing  [#-------------------]   6%  384/6144 bytes"},
      // Done: no time left shown; a line break in a text becomes a blank.
      {View("a\nb", 4, 4, 0, 0, false, 9000), 80, "a b  [####################] 100%"},
      // Past the end stays at the end.
      {View("x", 4, 9, 0, 0, false, 0), 80, "x  [####################] 100%"},
      // A failed bar says so and guesses nothing.
      {View("Writing", 103, 30, 6144, 384, true, 10000, true), 80,
       "Writing  [#-------------------]   6%  384/6144 bytes  failed"},
      // Japanese throughout.
      {View("書き込み中", 103, 30, 6144, 384, true, 10000, false, Language::kJapanese), 80,
       "書き込み中  [#-------------------]   6%  384/6144 バイト  残り 2:30"},
      // The text is cut first, with a mark, so that the bar stays whole.
      {View("Writing the firmware.", 20, 10, 0, 0, false, 0), 40,
       "Writing th…  [##########----------]  50%"},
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

TEST(ProgressLine, CountsTheBytesToWriteOnlyWhereTheStageDoes) {
  BarModel bar(0x11C0);  // padded to 0x1200: 36 blocks
  bar.Reset(20, 1, 0);   // synchronisation attempts
  EXPECT_EQ(bar.View(0).totalBytes, 0);
  bar.Reset(0x412, 16, 0);  // the kernel in chunks
  EXPECT_EQ(bar.View(0).totalBytes, 0x412);
  EXPECT_FALSE(bar.View(0).estimate);
  bar.MoveTo(0x500);
  EXPECT_EQ(bar.View(0).doneBytes, 0x412);
  bar.Reset(36, 1, 100);  // the firmware's blocks, every one counted without a plan
  bar.MoveTo(9);
  BarView view = bar.View(2100);
  EXPECT_EQ(view.totalBytes, 36 * 128);
  EXPECT_EQ(view.doneBytes, 9 * 128);
  EXPECT_TRUE(view.estimate);
  EXPECT_EQ(view.elapsedMs, 2000);
  // With the plan, blank blocks count nothing: blocks 0-3 and 20-23 are
  // written, so ten blocks in is half the bytes, as the summary counts them.
  ImagePlan plan;
  plan.ranges = {{0, 4 * 128}, {20 * 128, 24 * 128}};
  bar.SetPlan(plan);
  view = bar.View(2100);
  EXPECT_EQ(view.totalBytes, 8 * 128);
  EXPECT_EQ(view.doneBytes, 4 * 128);
  EXPECT_EQ(bar.Tenth(), 5);
  // Stopped (an abort on its way, or failed): nothing more is guessed.
  bar.Stop(false);
  EXPECT_FALSE(bar.View(2100).estimate);
  EXPECT_FALSE(bar.View(2100).failed);
  bar.Stop(true);
  EXPECT_TRUE(bar.View(2100).failed);
  // An exact multiple of 128 still gains a blank block.
  BarModel whole(0x1200);
  whole.Reset(37, 1, 0);
  EXPECT_EQ(whole.View(0).totalBytes, 37 * 128);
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
