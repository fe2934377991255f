/*
 * Takes the language from the POSIX locale variables, passing null for unset ones.
 */
#include <stdlib.h>

#include "report/language.h"

namespace kaviro::cli {

Language SystemLanguage() {
  return LanguageFromEnvironment(getenv("LANGUAGE"), getenv("LC_ALL"), getenv("LC_MESSAGES"),
                                 getenv("LANG"));
}

}  // namespace kaviro::cli
