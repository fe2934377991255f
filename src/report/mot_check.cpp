#include "report/mot_check.h"

#include <fstream>
#include <string>

namespace kaviro::cli {

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f'; }

// The line without the blanks (and the CR of a CR LF) at its end.
void TrimEnd(std::string* line) {
  std::size_t size = line->size();
  while (size > 0 && IsBlank((*line)[size - 1])) --size;
  line->resize(size);
}

// Address bytes of each record type; 0 for a type that does not exist.
int AddressBytes(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
      return 2;
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 0;
  }
}

bool IsEnd(char type) { return type == '7' || type == '8' || type == '9'; }

// Whether the rest of in holds anything but blank lines.
bool MoreRecordsFollow(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    TrimEnd(&line);
    if (!line.empty()) return true;
  }
  return false;
}

// One non-blank line, checked as a record of its own.
MotDamage CheckRecord(const std::string& line, bool ignoreChecksums, std::istream& rest) {
  MotDamage damage;
  if (line[0] != 'S') {
    damage.kind = MotDamage::Kind::kNotARecord;
    return damage;
  }
  const char type = line.size() > 1 ? line[1] : '\0';
  const int addressBytes = AddressBytes(type);
  if (addressBytes == 0) {
    damage.kind = type == '\0' ? MotDamage::Kind::kCutShort : MotDamage::Kind::kUnknownType;
    damage.character = static_cast<unsigned char>(type);
    if (type == '\0' && MoreRecordsFollow(rest)) damage.kind = MotDamage::Kind::kNotARecord;
    return damage;
  }
  for (std::size_t i = 2; i < line.size(); ++i) {
    if (HexValue(line[i]) < 0) {
      damage.kind = MotDamage::Kind::kNotHex;
      damage.column = static_cast<int>(i) + 1;
      damage.character = static_cast<unsigned char>(line[i]);
      return damage;
    }
  }
  const std::size_t digits = line.size() - 2;
  if (digits < 2) {
    damage.kind = MotDamage::Kind::kCutShort;
    if (MoreRecordsFollow(rest)) damage.kind = MotDamage::Kind::kCountMismatch;
    damage.present = static_cast<int>(digits);
    return damage;
  }
  const int count = 16 * HexValue(line[2]) + HexValue(line[3]);
  damage.count = count;
  if (count < addressBytes + 1) {
    damage.kind = MotDamage::Kind::kCountTooSmall;
    damage.minimum = addressBytes + 1;
    return damage;
  }
  const std::size_t want = 2 * static_cast<std::size_t>(count);
  const std::size_t present = digits - 2;
  if (present != want) {
    // Shorter than its count, and the last line: the file was cut off here.
    damage.kind = present < want && !MoreRecordsFollow(rest) ? MotDamage::Kind::kCutShort
                                                             : MotDamage::Kind::kCountMismatch;
    damage.present = static_cast<int>(present);
    return damage;
  }
  unsigned sum = 0;
  for (std::size_t i = 2; i + 2 < line.size(); i += 2) {
    sum += static_cast<unsigned>(16 * HexValue(line[i]) + HexValue(line[i + 1]));
  }
  const unsigned expected = ~sum & 0xFFu;
  const auto found =
      static_cast<unsigned>(16 * HexValue(line[line.size() - 2]) + HexValue(line[line.size() - 1]));
  if (found != expected && !ignoreChecksums) {
    damage.kind = MotDamage::Kind::kChecksum;
    damage.found = found;
    damage.expected = expected;
  }
  return damage;
}

}  // namespace

MotDamage CheckMotRecords(std::istream& in, bool ignoreChecksums) {
  std::string line;
  std::int64_t number = 0;
  std::int64_t endLine = 0;  // the end record that closed the last data, 0 while open
  std::int64_t lastLine = 0;
  bool records = false;
  while (std::getline(in, line)) {
    ++number;
    TrimEnd(&line);
    if (line.empty()) continue;
    lastLine = number;
    MotDamage damage = CheckRecord(line, ignoreChecksums, in);
    if (damage.kind == MotDamage::Kind::kNone && endLine > 0 && line[1] != '0') {
      damage.kind = MotDamage::Kind::kAfterEnd;
      damage.end = endLine;
    }
    if (damage.kind != MotDamage::Kind::kNone) {
      damage.line = number;
      return damage;
    }
    records = true;
    if (IsEnd(line[1])) {
      endLine = number;
    } else if (line[1] == '0') {
      endLine = 0;  // the header of the next of several files joined together
    }
  }
  MotDamage damage;
  if (in.bad()) {
    damage.kind = MotDamage::Kind::kUnreadable;
  } else if (records && endLine == 0) {
    damage.kind = MotDamage::Kind::kNoEnd;
    damage.line = lastLine;
  }
  return damage;
}

MotDamage CheckMotFile(const std::filesystem::path& file, bool ignoreChecksums) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    MotDamage damage;
    damage.kind = MotDamage::Kind::kUnreadable;
    return damage;
  }
  return CheckMotRecords(in, ignoreChecksums);
}

}  // namespace kaviro::cli
