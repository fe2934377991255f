// What web/core/core.cpp still builds its objects with, until it uses
// report/json_line.h (Json and JsonLine) as everything else does; then
// this header goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/json_line.h"

namespace kaviro::cli {

class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text) {
    object_[std::string(key)] = text;
    return *this;
  }
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, std::int64_t number) {
    object_[std::string(key)] = number;
    return *this;
  }
  JsonObject& Add(std::string_view key, int number) { return Add(key, std::int64_t{number}); }
  std::string Text() const { return JsonLine(object_); }

 private:
  Json object_ = Json::object();
};

}  // namespace kaviro::cli
