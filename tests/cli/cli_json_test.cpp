// The JSON lines of --json (report/json_line.h), checked with a parser of
// their own: every text comes back, bytes that are not UTF-8 are replaced
// as before, keys keep their order, and the reader of a child's events
// takes only objects.
#include <gtest/gtest.h>

#include "report/json_line.h"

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
    const std::string line = JsonLine({{"event", "status"}, {"text", text}});
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const Json parsed = ParseJsonLine(line);
    EXPECT_EQ(JsonText(parsed, "text"), text) << line;
  }
  // Non-ASCII stays as it is, not as \u escapes.
  EXPECT_EQ(JsonLine({{"path", "ロボ"}}), "{\"path\":\"ロボ\"}");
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
    const std::string line = JsonLine({{"path", row.in}});
    EXPECT_EQ(line, "{\"path\":\"" + row.want + "\"}");
    EXPECT_EQ(JsonText(ParseJsonLine(line), "path"), row.want);
  }
}

TEST(JsonLines, NumbersAndOrder) {
  EXPECT_EQ(JsonLine({{"event", "progress"}, {"range", 65536}, {"step", -1}}),
            R"({"event":"progress","range":65536,"step":-1})");
}

TEST(JsonReader, TakesObjectsAndNothingElse) {
  const Json event =
      ParseJsonLine(R"( { "event" : "status", "text":"\u30d5\ud83e\udd16\/\"", "n" : -12 } )");
  EXPECT_EQ(JsonText(event, "event"), "status");
  EXPECT_EQ(JsonText(event, "text"), "フ\xF0\x9F\xA4\x96/\"");
  EXPECT_EQ(JsonNumber(event, "n"), -12);
  EXPECT_EQ(JsonNumber(event, "missing", 7), 7);
  EXPECT_EQ(JsonNumber(event, "text", 7), 7);  // a member of another kind is no number
  EXPECT_EQ(JsonText(event, "n"), "");
  const char* rows[] = {
      "",           "status",           "{",  R"({"a":"b")",       R"({"a":"b"} x)",
      R"([1, 2])",  R"("text")",        "12", R"({"a":"\ud800"})", "{\"a\":\"tab\tinside\"}",
      R"({a:"b"})", "{\"a\":\"\xFF\"}",
  };
  for (const char* row : rows) {
    const Json parsed = ParseJsonLine(row);
    EXPECT_FALSE(parsed.is_object()) << row;
    EXPECT_EQ(JsonText(parsed, "a"), "") << row;
  }
}

}  // namespace
}  // namespace kaviro::cli
