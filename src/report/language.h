// Which twin of the write's texts the command line shows.
#pragma once

#include <string>

#include "job/texts.h"

namespace kaviro::cli {

enum class Language { kEnglish, kJapanese };

// The twin of message in language.
const std::string& InLanguage(const Message& message, Language language);

// "ja" or "en"; false for anything else.
bool ParseLanguage(const std::string& name, Language* language);
const char* LanguageName(Language language);

// The POSIX rule: the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty decides; Japanese when it starts with "ja". Null means unset.
Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);

// GNU's rule: LANGUAGE, a list such as "ja:en", comes first unless the
// locale above is C or POSIX; its first entry in Japanese or English
// decides. Otherwise the locale variables do.
Language LanguageFromEnvironment(const char* languageList, const char* lcAll,
                                 const char* lcMessages, const char* lang);

// The user's language: on Windows the user interface language, elsewhere
// the variables above.
Language SystemLanguage();

}  // namespace kaviro::cli
