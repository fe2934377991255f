// printf conversions read at compile time: the two twins of a text must
// take the same arguments, and every call must give arguments that fit
// them. A mismatch stops the build, as -Wformat would for a literal format.
#pragma once

#include <cstddef>
#include <type_traits>

namespace kaviro::text_format {

// One conversion of a format: its length modifier ('\0', 'h', 'H' for hh,
// 'l', 'L' for ll, 'z') and its letter.
struct Conversion {
  char length = '\0';
  char letter = '\0';
  constexpr bool operator==(const Conversion&) const = default;
};

// The conversion at or after format[*at]; moves *at past it. False at the
// end of the format. %% is no conversion.
constexpr bool Next(const char* format, std::size_t* at, Conversion* conversion) {
  for (std::size_t i = *at; format[i]; ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (format[i] == '%') continue;
    while (format[i] == '-' || format[i] == '+' || format[i] == ' ' || format[i] == '#' ||
           format[i] == '0') {
      ++i;
    }
    while (format[i] >= '0' && format[i] <= '9') ++i;
    if (format[i] == '.') {
      ++i;
      while (format[i] >= '0' && format[i] <= '9') ++i;
    }
    Conversion found;
    if (format[i] == 'h' || format[i] == 'l') {
      found.length = format[i++];
      if (format[i] == found.length) {
        found.length = found.length == 'h' ? 'H' : 'L';
        ++i;
      }
    } else if (format[i] == 'z') {
      found.length = format[i++];
    }
    found.letter = format[i];
    *at = format[i] ? i + 1 : i;
    *conversion = found;
    return true;
  }
  return false;
}

constexpr int Count(const char* format) {
  std::size_t at = 0;
  Conversion conversion;
  int count = 0;
  while (Next(format, &at, &conversion)) ++count;
  return count;
}

// The same conversions in the same order.
constexpr bool SameConversions(const char* a, const char* b) {
  std::size_t atA = 0, atB = 0;
  Conversion ca, cb;
  for (;;) {
    const bool moreA = Next(a, &atA, &ca);
    const bool moreB = Next(b, &atB, &cb);
    if (moreA != moreB) return false;
    if (!moreA) return true;
    if (!(ca == cb)) return false;
  }
}

// Whether an argument of type T fits conversion c, as printf reads it.
template <typename T>
constexpr bool Fits(const Conversion& c) {
  using U = std::remove_cv_t<T>;
  constexpr std::size_t size = sizeof(U);
  switch (c.letter) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c':
      if constexpr (!std::is_integral_v<U> || std::is_same_v<U, bool>) {
        return false;
      } else {
        switch (c.length) {
          case '\0':
          case 'h':
          case 'H':
            return size <= sizeof(int);  // promoted to int
          case 'l':
            return size == sizeof(long);
          case 'L':
            return size == sizeof(long long);
          case 'z':
            return size == sizeof(std::size_t);
          default:
            return false;
        }
      }
    case 's':
      return c.length == '\0' && (std::is_same_v<U, const char*> || std::is_same_v<U, char*>);
    case 'f':
    case 'g':
    case 'e':
      return c.length == '\0' && std::is_floating_point_v<U>;
    case 'p':
      return std::is_pointer_v<U>;
    default:
      return false;
  }
}

template <typename... Args>
constexpr bool ArgumentsFit(const char* format) {
  if (Count(format) != static_cast<int>(sizeof...(Args))) return false;
  std::size_t at = 0;
  bool fit = true;
  Conversion conversion;
  ((Next(format, &at, &conversion), fit = fit && Fits<Args>(conversion)), ...);
  return fit;
}

// Called only when a check fails: not constexpr, so the build stops here.
inline void TwinsTakeDifferentArguments() {}
inline void ArgumentsDoNotFitTheText() {}

}  // namespace kaviro::text_format
