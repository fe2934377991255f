// The JSON lines of --json, checked with an independent parser, and the
// reader with which the parent of several writes takes its children's events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/json.h"

namespace kaviro::cli {
namespace {

TEST(JsonLines, EscapeEveryTextSoThatAParserGetsItBack) {
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "line\nbreak\r\ttab",
      std::string("nul \0 bell \x07 esc \x1b del \x7f", 25),
      "ベリファイデータが異常です。(Address:0x00001000)\nsend:0x55  recv:0x54",
      "C:\\Users\\ロボ\\firmware.mot",
      "emoji \xF0\x9F\xA4\x96",
  };
  for (const std::string& text : texts) {
    const std::string line = JsonObject().Add("event", "status").Add("text", text).Text();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["text"].get<std::string>(), text);
    JsonFields fields;
    ASSERT_TRUE(ParseJsonFields(line, &fields)) << line;
    EXPECT_EQ(fields.Text("text"), text);
  }
}

TEST(JsonLines, ReplaceBytesThatAreNotUtf8) {
  const struct {
    std::string in, want;
  } rows[] = {
      {"/dev/tty\xFF", "/dev/tty\xEF\xBF\xBD"},                  // a stray byte
      {"a\xC3", "a\xEF\xBF\xBD"},                                // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE3\x83\x95", "\xE3\x83\x95"},                          // フ stays
  };
  for (const auto& row : rows) {
    const std::string line = JsonObject().Add("path", row.in).Text();
    EXPECT_EQ(nlohmann::json::parse(line)["path"].get<std::string>(), row.want);
  }
}

TEST(JsonLines, NumbersAndOrder) {
  const std::string line =
      JsonObject().Add("event", "progress").Add("range", 65536).Add("step", -1).Text();
  EXPECT_EQ(line, R"({"event":"progress","range":65536,"step":-1})");
}

TEST(JsonReader, TakesFlatObjectsOfStringsAndIntegers) {
  JsonFields fields;
  ASSERT_TRUE(ParseJsonFields(
      R"( { "event" : "status", "text":"\u30d5\ud83e\udd16\/\"", "n" : -12, "z":0 } )", &fields));
  EXPECT_EQ(fields.Text("event"), "status");
  EXPECT_EQ(fields.Text("text"), "フ\xF0\x9F\xA4\x96/\"");
  EXPECT_EQ(fields.Number("n"), -12);
  EXPECT_EQ(fields.Number("z", 7), 0);
  EXPECT_EQ(fields.Number("missing", 7), 7);
  ASSERT_TRUE(ParseJsonFields("{}", &fields));
  EXPECT_TRUE(fields.text.empty());
}

TEST(JsonReader, RefusesWhatNoEventLooksLike) {
  const char* rows[] = {
      "",
      "status",
      "{",
      R"({"a":"b")",
      R"({"a":"b"} x)",
      R"({"a":"b",})",
      R"({"a":1.5})",
      R"({"a":1e3})",
      R"({"a":01})",
      R"({"a":true})",
      R"({"a":null})",
      R"({"a":{"b":1}})",
      R"({"a":[1]})",
      R"({"a":"\x"})",
      R"({"a":"\ud800"})",
      "{\"a\":\"tab\tinside\"}",
      R"({a:"b"})",
      "{\"a\":\"\xFF\"}",
  };
  for (const char* row : rows) {
    JsonFields fields;
    fields.text["kept"] = "yes";
    EXPECT_FALSE(ParseJsonFields(row, &fields)) << row;
    EXPECT_EQ(fields.Text("kept"), "yes") << row;
  }
}

}  // namespace
}  // namespace kaviro::cli
