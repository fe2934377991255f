// The one-line JSON objects of `--json`: writing them for scripts, and
// reading a child's events back in the parent of a write to several robots.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kaviro::cli {

// text as a JSON string with its quotes. Bytes that are not UTF-8 become
// U+FFFD, so the line stays valid JSON whatever a path holds.
std::string JsonQuote(std::string_view text);

// Builds one object, keys in the order added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, std::int64_t number);
  JsonObject& Add(std::string_view key, int number) { return Add(key, std::int64_t{number}); }
  // The members of more, after these.
  JsonObject& Add(const JsonObject& more);
  // The object on one line, without a line end.
  std::string Text() const;

 private:
  std::string members_;
};

// A flat object of strings and integers, as every event is.
struct JsonFields {
  std::map<std::string, std::string> text;
  std::map<std::string, std::int64_t> number;

  std::string Text(const std::string& key) const;
  std::int64_t Number(const std::string& key, std::int64_t otherwise = 0) const;
};

// Reads one such object (whitespace around it allowed). False for anything
// else: nested values, fractions, true/false/null, trailing text.
bool ParseJsonFields(std::string_view line, JsonFields* fields);

}  // namespace kaviro::cli
