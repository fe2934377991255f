/*
 * Holds a small hand-written JSON reader and writer. Reader parses one flat object whose values
 * are strings or whole numbers into JsonFields, which keeps the two kinds in separate key maps,
 * and ParseJsonFields runs it over a line. JsonQuote escapes text into a JSON string literal, and
 * JsonObject builds an object by appending quoted members to one text buffer.
 */
#include "report/json.h"

#include <cstdio>

#include "platform/wide_text.h"

namespace kaviro::cli {

namespace {

// A single forward cursor at_ moves over text_; each parse step returns false at the first byte it
// rejects, and Object stops there.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Object(JsonFields* fields) {
    Space();
    if (!Take('{')) return false;
    Space();
    // An empty object is accepted; End then requires nothing but whitespace after the brace.
    if (Take('}')) return End();
    for (;;) {
      std::string key;
      Space();
      if (!String(&key)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      // A value is a string or an integer; true, false, null, arrays and nested objects fall
      // through to Integer and fail.
      if (Peek() == '"') {
        std::string value;
        if (!String(&value)) return false;
        // A repeated key keeps its last value; a key given once as text and once as a number lands
        // in both maps.
        fields->text[key] = std::move(value);
      } else {
        std::int64_t value;
        if (!Integer(&value)) return false;
        fields->number[key] = value;
      }
      Space();
      if (Take('}')) return End();
      if (!Take(',')) return false;
    }
  }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool Take(char c) {
    // Peek gives '\0' past the end, so the size test keeps Take('\0') from succeeding there.
    if (Peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void Space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  bool End() {
    Space();
    return at_ == text_.size();
  }

  bool Hex4(std::uint32_t* value) {
    if (at_ + 4 > text_.size()) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      *value = *value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control characters must be escaped in JSON, so they fail here.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // Other bytes are copied one whole UTF-8 sequence at a time; a length of 0 marks bytes
        // that begin no character and fails the string.
        const std::size_t length = Utf8SequenceLength(text_, at_);
        if (length == 0) return false;
        out->append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      const char escape = Peek();
      ++at_;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          *out += escape;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          std::uint32_t value;
          if (!Hex4(&value)) return false;
          // A low surrogate with no high one before it fails.
          if (value >= 0xDC00 && value <= 0xDFFF) return false;
          if (value >= 0xD800 && value <= 0xDBFF) {
            std::uint32_t low;
            if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(value, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool Integer(std::int64_t* value) {
    const bool negative = Take('-');
    if (Peek() < '0' || Peek() > '9') return false;
    // A 0 followed by another digit fails; 0 alone and -0 (read as 0) pass.
    if (Peek() == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9') {
      return false;  // no leading zeros in JSON
    }
    std::uint64_t magnitude = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
      if (magnitude > (std::uint64_t{1} << 62)) return false;
    }
    // Fractions and exponents fail rather than being cut to their whole part.
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') return false;
    *value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, at);
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that begins no character
        ++at;
        continue;
      }
      out.append(text.substr(at, length));
      at += length;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++at;
  }
  return out + "\"";
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  if (!members_.empty()) members_ += ',';
  members_ += JsonQuote(key) + ':' + JsonQuote(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
  if (!members_.empty()) members_ += ',';
  members_ += JsonQuote(key) + ':' + std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(const JsonObject& more) {
  // The comma goes in only when both sides have members, so adding an empty object changes
  // nothing.
  if (!members_.empty() && !more.members_.empty()) members_ += ',';
  members_ += more.members_;
  return *this;
}

std::string JsonObject::Text() const { return '{' + members_ + '}'; }

std::string JsonFields::Text(const std::string& key) const {
  const auto found = text.find(key);
  // A missing key and an empty string both give "".
  return found == text.end() ? std::string() : found->second;
}

std::int64_t JsonFields::Number(const std::string& key, std::int64_t otherwise) const {
  const auto found = number.find(key);
  return found == number.end() ? otherwise : found->second;
}

bool ParseJsonFields(std::string_view line, JsonFields* fields) {
  JsonFields parsed;
  // Parses into a local copy, so on failure *fields is left as it was.
  if (!Reader(line).Object(&parsed)) return false;
  *fields = std::move(parsed);
  return true;
}

}  // namespace kaviro::cli
