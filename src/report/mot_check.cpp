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

// The value in the address field of a sound record (an S5/S6 record's count).
std::uint32_t AddressField(const std::string& line) {
  std::uint32_t value = 0;
  const std::size_t digits = 2 * static_cast<std::size_t>(AddressBytes(line[1]));
  for (std::size_t i = 4; i < 4 + digits; ++i) {
    value = 16 * value + static_cast<std::uint32_t>(HexValue(line[i]));
  }
  return value;
}

// Whether the records since the last header are closed: by an end record,
// or (srec_cat writes none without a start address) by a count record last
// that counts them all.
class Closure {
 public:
  // Takes the next sound record; a damage when it may not come here.
  MotDamage Take(const std::string& line, std::int64_t number) {
    MotDamage damage;
    const char type = line[1];
    if (endLine_ > 0 && type != '0') {
      damage.kind = MotDamage::Kind::kAfterEnd;
      damage.end = endLine_;
      return damage;
    }
    if (type == '0') {
      // A header after data begins the next of files joined together; the
      // one before it must have been closed.
      if (data_ > 0 && endLine_ == 0 && !CountedAll()) return Open();
      Reset();
    } else if (type == '5' || type == '6') {
      count_ = static_cast<std::int64_t>(AddressField(line));
      countLine_ = number;
    } else if (IsEnd(type)) {
      endLine_ = number;
    } else {
      ++data_;
      countLine_ = 0;
    }
    last_ = number;
    return damage;
  }

  // At the end of the file.
  MotDamage Finish() const {
    if (data_ == 0 || endLine_ > 0 || CountedAll()) return {};
    return Open();
  }

 private:
  bool CountedAll() const { return countLine_ > 0 && count_ == data_; }

  MotDamage Open() const {
    MotDamage damage;
    if (countLine_ > 0) {
      // A count record last that counts other than the records before it.
      damage.kind = MotDamage::Kind::kCountRecord;
      damage.line = countLine_;
      damage.count = static_cast<int>(count_);
      damage.present = static_cast<int>(data_);
    } else {
      damage.kind = MotDamage::Kind::kNoEnd;
      damage.line = last_;
    }
    return damage;
  }

  void Reset() {
    data_ = 0;
    endLine_ = 0;
    countLine_ = 0;
  }

  std::int64_t data_ = 0;       // data records since the last header
  std::int64_t endLine_ = 0;    // the end record's line, 0 while open
  std::int64_t countLine_ = 0;  // a count record's line while it is the last record
  std::int64_t count_ = 0;
  std::int64_t last_ = 0;  // the last record's line
};

}  // namespace

MotDamage CheckMotRecords(std::istream& in, bool ignoreChecksums) {
  std::string line;
  std::int64_t number = 0;
  Closure closure;
  while (std::getline(in, line)) {
    ++number;
    TrimEnd(&line);
    if (line.empty()) continue;
    MotDamage damage = CheckRecord(line, ignoreChecksums, in);
    if (damage.kind == MotDamage::Kind::kNone) damage = closure.Take(line, number);
    if (damage.kind != MotDamage::Kind::kNone) {
      if (damage.line == 0) damage.line = number;
      return damage;
    }
  }
  if (in.bad()) {
    MotDamage damage;
    damage.kind = MotDamage::Kind::kUnreadable;
    return damage;
  }
  return closure.Finish();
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
