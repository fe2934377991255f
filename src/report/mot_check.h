// The strict reading of an S-record file, before the command line or the
// web page writes it. The loader that the dialog uses reads any file it can
// make bytes of (a letter as a digit, a cut record as far as it goes, no
// checksum); a damaged file then writes a program that was never built.
// This check finds the first line that is not a sound record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>

namespace kaviro::cli {

struct MotDamage {
  enum class Kind {
    kNone,
    kNotARecord,     // a line that does not start with 'S'
    kUnknownType,    // S4, or 'S' and no digit
    kNotHex,         // a character that is no hexadecimal digit (column, character)
    kCutShort,       // the file ends inside the record (count, present)
    kCountMismatch,  // the count does not fit the line (count, present in digits)
    kCountTooSmall,  // the count leaves no room for the address and checksum (count, minimum)
    kChecksum,       // the checksum does not add up (found, expected)
    kNoEnd,          // no S7, S8 or S9 record closes the data (line: the last record's)
    kCountRecord,    // no end record, and the count record last counts otherwise (count, present)
    kAfterEnd,       // a record after the end record without a new S0 header (end: its line)
    kUnreadable,     // the file could not be read again
  };
  Kind kind = Kind::kNone;
  std::int64_t line = 0;  // 1-based
  int column = 0;         // 1-based, of a character that is no digit
  unsigned char character = 0;
  int count = 0;  // the record's count
  int present = 0;
  int minimum = 0;
  unsigned found = 0;
  unsigned expected = 0;
  std::int64_t end = 0;  // the line of the end record
};

// Reads S-records from in, line by line: a line feed or CR LF ends a line,
// blank lines and blanks at the end of a line do not count, digits of
// either case are accepted. S0 (header) and S5/S6 (count) records are
// checked as records and otherwise skipped, as the loader skips them.
// The data must be closed by an end record (S7, S8, S9), or by a count
// record last that counts every data record (srec_cat writes no end record
// when it knows no start address). After an end record only blank lines may
// follow, or an S0 header that begins the next file of files joined by
// `cat`. With ignoreChecksums a wrong checksum is accepted, nothing else.
MotDamage CheckMotRecords(std::istream& in, bool ignoreChecksums);
MotDamage CheckMotFile(const std::filesystem::path& file, bool ignoreChecksums);

}  // namespace kaviro::cli
