/*
 * Chooses between a message's English and Japanese texts, and decides the language from a
 * command-line name or from the locale variables, consulting the LANGUAGE list only when the
 * locale is not C or POSIX.
 */
#include "report/language.h"

#include <algorithm>

namespace kaviro::cli {

const std::string& InLanguage(const Message& message, Language language) {
  // Returns a reference into message, which stays valid only while message lives.
  return language == Language::kJapanese ? message.ja : message.en;
}

bool ParseLanguage(const std::string& name, Language* language) {
  if (name == "ja") {
    *language = Language::kJapanese;
  } else if (name == "en") {
    *language = Language::kEnglish;
  } else {
    // On failure *language is left unchanged.
    return false;
  }
  return true;
}

const char* LanguageName(Language language) {
  return language == Language::kJapanese ? "ja" : "en";
}

Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) {
      // Only the first set variable is looked at: LC_ALL=C with LANG=ja_JP.UTF-8 gives English.
      return value[0] == 'j' && value[1] == 'a' ? Language::kJapanese : Language::kEnglish;
    }
  }
  return Language::kEnglish;
}

}  // namespace kaviro::cli

namespace kaviro::cli {

Language LanguageFromEnvironment(const char* languageList, const char* lcAll,
                                 const char* lcMessages, const char* lang) {
  const char* locale = nullptr;
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) {
      locale = value;
      break;
    }
  }
  // When no locale variable is set it counts as C, so LANGUAGE is then ignored.
  const std::string effective = locale ? locale : "C";
  const bool plain = effective == "C" || effective == "POSIX" || effective.rfind("C.", 0) == 0;
  if (languageList && *languageList && !plain) {
    std::string list = languageList;
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      const std::string entry = list.substr(start, end - start);
      // Entries that are neither, such as fr in "fr:ja:en", are skipped, so that list gives
      // Japanese.
      if (entry.rfind("ja", 0) == 0) return Language::kJapanese;
      if (entry.rfind("en", 0) == 0 || entry == "C") return Language::kEnglish;
      start = end + 1;
    }
  }
  return LanguageFromLocale(lcAll, lcMessages, lang);
}

}  // namespace kaviro::cli
