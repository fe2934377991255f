/*
 * Chooses Japanese when the user's interface language is Japanese in any sublanguage, English
 * otherwise.
 */
#include <windows.h>

#include "report/language.h"

namespace kaviro::cli {

Language SystemLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Language::kJapanese
                                                                    : Language::kEnglish;
}

}  // namespace kaviro::cli
