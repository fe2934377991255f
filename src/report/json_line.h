// The one-line JSON objects of `--json` (nlohmann-json): written for
// scripts, and read back by the parent of a write to several robots.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kaviro::cli {

// Keys stay in the order added: scripts and the docs show them that way.
using Json = nlohmann::ordered_json;

// The object on one line, without a line end. Non-ASCII text stays UTF-8;
// bytes that are not UTF-8 become U+FFFD, so the line stays valid JSON
// whatever a path holds.
inline std::string JsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One line read as an object; anything else (broken JSON, an array, a
// number, text that is not UTF-8) gives a value that is not an object.
inline Json ParseJsonLine(std::string_view line) {
  Json value = Json::parse(line, nullptr, false);
  return value.is_object() ? value : Json();
}

// A member of an object read from outside, never throwing: its text, or
// "" when it is missing or no string.
inline std::string JsonText(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Its whole number, or otherwise when it is missing or none.
inline std::int64_t JsonNumber(const Json& object, const char* key, std::int64_t otherwise = 0) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>()
                                                             : otherwise;
}

}  // namespace kaviro::cli
