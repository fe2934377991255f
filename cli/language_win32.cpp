/*
 * Picks Japanese only when the Windows user's UI language has Japanese as its primary language.
 */
#include <windows.h>

#include "language.h"

namespace kaviro::cli {

Language SystemLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Language::kJapanese
                                                                    : Language::kEnglish;
}

}  // namespace kaviro::cli
