/*
 * Maps a Language to its two-letter name and back, picks a message's English or Japanese text, and
 * derives the language from locale variables. Anything that is not Japanese falls back to English.
 */
#include "language.h"

namespace kaviro::cli {

const std::string& InLanguage(const Message& message, Language language) {
  return language == Language::kJapanese ? message.ja : message.en;
}

bool ParseLanguage(const std::string& name, Language* language) {
  if (name == "ja") {
    *language = Language::kJapanese;
  } else if (name == "en") {
    *language = Language::kEnglish;
  } else {
    return false;
  }
  return true;
}

const char* LanguageName(Language language) {
  return language == Language::kJapanese ? "ja" : "en";
}

// The first non-empty of the three values decides, in argument order, and later ones are then
// ignored. Only a value starting with "ja" gives Japanese: "ja_JP.UTF-8" does, "C" or "jp" does
// not. Three null or empty values give English.
Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) {
      return value[0] == 'j' && value[1] == 'a' ? Language::kJapanese : Language::kEnglish;
    }
  }
  return Language::kEnglish;
}

}  // namespace kaviro::cli
