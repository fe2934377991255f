/*
 * Checks LoadMotImage by writing S-record text to a scratch file, loading it and comparing the
 * returned bytes with an expected image. The expected image is built from spans laid over a 0xFF
 * background. Each load case is run with three line-end styles. Separate tests cover addresses
 * past the space (kind, address and message of the error), files that do not open (length left as
 * it was), a large shuffled random file, and the lenient digit rule of HexDigitValue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "temp_dir.h"

namespace kaviro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Strict hex, for building fixtures and expectations.
int Nibble(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Takes digit pairs high first, so "A5" gives 16*10+5 = 0xA5; a trailing odd digit is dropped
// because the loop needs i+1 inside the text. Nibble only reads 0-9 and upper-case A-F.
Bytes Hex(std::string_view digits) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(16 * Nibble(digits[i]) + Nibble(digits[i + 1])));
  return bytes;
}

// Inverse of Hex: two upper-case digits per byte, high nibble first, so 0xA5 gives "A5".
std::string HexText(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// One well-formed S1, S2 or S3 line: right count, right checksum, LF.
std::string Rec(int type, std::uint32_t address, std::string_view data) {
  // Address width in bytes: 2 for S1, 3 for S2, 4 for S3.
  const int w = type + 1;
  // The count covers the address, data and checksum bytes: Rec(1, 0, k16) gives 2+16+1 = 0x13.
  Bytes fields{static_cast<std::uint8_t>(w + data.size() / 2 + 1)};
  // Writes the address big-endian and keeps only its low w bytes, so an S1 address above 0xFFFF
  // would be cut.
  for (int k = w - 1; k >= 0; --k) fields.push_back(static_cast<std::uint8_t>(address >> (8 * k)));
  for (std::uint8_t b : Hex(data)) fields.push_back(b);
  unsigned sum = 0;
  for (std::uint8_t b : fields) sum += b;
  // The checksum is the ones' complement of the low byte of the sum of the count, address and data
  // bytes.
  fields.push_back(static_cast<std::uint8_t>(~sum));
  std::string line{'S', static_cast<char>('0' + type)};
  line += HexText(fields);
  line += '\n';
  return line;
}

std::string Repeat(std::string_view unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// Fills with 'X' up to size, or cuts the text down to it.
std::string PadTo(std::string text, size_t size) {
  text.resize(size, 'X');
  return text;
}

// The first address at which two images differ, or -1.
long FirstDifference(const std::uint8_t* got, const Bytes& want) {
  // Reads want.size() bytes from got, so the image must hold at least that many.
  const auto at = std::mismatch(want.begin(), want.end(), got);
  return at.first == want.end() ? -1 : static_cast<long>(at.first - want.begin());
}

// Written into length before each load so a test can tell whether the loader set it.
constexpr std::int32_t kUntouched = 0x5EED;
const std::string k16 = "00112233445566778899AABBCCDDEEFF";

struct Span {
  std::uint32_t address;
  std::string hex;
};

struct LoadCase {
  const char* name;
  std::string text;
  std::int32_t length;
  std::vector<Span> data;  // later spans win; every other byte is 0xFF
};

// One line of five pieces as one read at a time delivers them (3999
// characters each): the first two begin with records, the third ends with
// the 'S' whose "1..." falls into the fourth, which is therefore no record.
std::string LineReadInPieces() {
  // The pieces are 3999, 3999, 3999, 3999 characters, then the rest. The expected data shows
  // pieces one, two and five loading, at 0, 0x200 and 0x300. The fourth piece, whose text would
  // put AAAA at 0x400, does not load.
  return PadTo("S1050000ABCD", 3999) + PadTo("S1050200EF01", 3999) + PadTo("", 3998) + "S" +
         PadTo("1050400AAAA", 3999) + "S104030056\n";
}

// clang-format off
std::vector<LoadCase> LoadCases() {
  // Worked digits: "000a" gives address 0x0A, so that length is 0x0C. "0G00" gives 16*256 =
  // 0x1000. "G0000000" gives 16*16^7 = 2^32, which wraps to 0. "S113010012" claims 16 data bytes
  // but holds one, so the other fifteen read as 00. LastAddressOfSpace ends at exactly 0xFFFF0+16
  // = 0x100000 and still loads.
  return {
      {"S1Count13StoresSixteenBytes", Rec(1, 0x0000, k16), 16, {{0x0000, k16}}},
      {"S2TwentyFourBitAddress", Rec(2, 0x0ABCDE, "DEADBEEF"), 0x0ABCE2, {{0x0ABCDE, "DEADBEEF"}}},
      {"S3AtKernelBase", Rec(3, 0xF780, "0102030405"), 0xF785, {{0xF780, "0102030405"}}},
      {"GapsReadFF", Rec(1, 0x0000, k16) + Rec(1, 0x0100, k16), 0x110, {{0, k16}, {0x100, k16}}},
      {"RecordsInAnyOrder", Rec(3, 0x200, "AA") + Rec(1, 0x10, "BB"), 0x201,
       {{0x10, "BB"}, {0x200, "AA"}}},
      {"LaterLineWins", Rec(1, 0, "11223344") + Rec(2, 2, "AA") + Rec(1, 0, "55"), 4,
       {{0, "1122AA44"}, {0, "55"}}},
      {"LowerCaseDigits", "S105000aaBcD00\n", 0x0C, {{0x0A, "ABCD"}}},
      // Data "1G", "G0", " 7": 16 + 16, 256 cut to 8 bits, blank as 0.
      {"DigitsOutsideHex", "S10600001GG0 700\n", 3, {{0, "200007"}}},
      {"AddressDigitGCarries", "S1040G00AB00\n", 0x1001, {{0x1000, "AB"}}},
      {"S3AddressWrapsIn32Bits", "S306G00000005A00\n", 1, {{0, "5A"}}},
      {"WrongChecksumLoads", "S1050000ABCD00\n", 2, {{0, "ABCD"}}},
      {"ShortCountsStoreNothing",
       "S1000000AB\nS1020000AB\nS1030000AB\nS2040000FFAB\nS30500000000AB\nS305FFFFFFFFAB\n", 0, {}},
      {"OnlyS0S5S9", "S00F000068656C6C6F202020202000003C\nS5030001FB\nS9030000FC\n", 0, {}},
      {"EmptyFile", "", 0, {}},
      {"LinesThatAreNotRecords",
       "s1050000ABCD00\n S1050000ABCD00\n\nS4050000ABCD00\nS705000000AB00\nS8040000AB00\n"
       "S9030000FC\nX\nS\nS1\n", 0, {}},
      // A reader that kept its line buffer would take the AAs of line one,
      // one that read on would take the line after.
      {"ShortLineReadsZeroPastItsEnd",
       Rec(1, 0, Repeat("AA", 16)) + "S113010012\n" + Rec(1, 0x200, "BB"), 0x201,
       {{0, Repeat("AA", 16)}, {0x100, "12" + Repeat("00", 15)}, {0x200, "BB"}}},
      {"LongLineReadInPieces", LineReadInPieces(), 0x301,
       {{0, "ABCD"}, {0x200, "EF01"}, {0x300, "56"}}},
      {"LastAddressOfSpace", Rec(2, 0xFFFF0, k16), 0x100000, {{0xFFFF0, k16}}},
  };
}
// clang-format on

// Names, not bytes, in test listings.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// kNoFinalLf removes only the last LF of the text.
enum class LineEnd { kLf, kCrLf, kNoFinalLf };
void PrintTo(LineEnd end, std::ostream* os) { *os << static_cast<int>(end); }

std::string WithLineEnd(const std::string& text, LineEnd end) {
  std::string out;
  for (char c : text) {
    if (c == '\n' && end == LineEnd::kCrLf) out += '\r';
    out += c;
  }
  // An empty text, or one not ending in LF, passes through unchanged.
  if (end == LineEnd::kNoFinalLf && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each parameter pairs one LoadCase with one LineEnd.
class LoadTest : public ::testing::TestWithParam<std::tuple<LoadCase, LineEnd>> {};

TEST_P(LoadTest, GivesTheImage) {
  const auto& [c, end] = GetParam();
  testing::TempDir dir;
  std::int32_t length = kUntouched;
  MotLoadError error;
  const ImageBytes image =
      LoadMotImage(dir.Write("case.mot", WithLineEnd(c.text, end)), &length, &error);
  ASSERT_NE(image, nullptr) << MotLoadErrorText(error);
  EXPECT_EQ(error.kind, MotLoadError::Kind::kNone);
  ASSERT_EQ(length, c.length);
  // Spans are copied in order, so later ones overwrite earlier ones: LaterLineWins gives 55 22 AA
  // 44.
  Bytes want(static_cast<size_t>(c.length), 0xFF);
  for (const Span& span : c.data) {
    const Bytes bytes = Hex(span.hex);
    std::copy(bytes.begin(), bytes.end(), want.begin() + span.address);
  }
  const long at = FirstDifference(image.get(), want);
  if (at >= 0) {
    // int{} makes the bytes print as numbers rather than characters.
    ADD_FAILURE() << std::hex << "at 0x" << at << ": got 0x" << int{image[at]} << ", want 0x"
                  << int{want[at]};
  }
}

// Gives names such as GapsReadFF_CrLf; kEnds is indexed by the enum value, so it must follow the
// order of LineEnd.
std::string LoadCaseName(const ::testing::TestParamInfo<LoadTest::ParamType>& info) {
  static const char* const kEnds[] = {"Lf", "CrLf", "NoFinalLf"};
  return std::string(std::get<0>(info.param).name) + "_" +
         kEnds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Records, LoadTest,
                         ::testing::Combine(::testing::ValuesIn(LoadCases()),
                                            ::testing::Values(LineEnd::kLf, LineEnd::kCrLf,
                                                              LineEnd::kNoFinalLf)),
                         LoadCaseName);

struct RangeCase {
  const char* name;
  std::string text;
  std::uint32_t address;  // the first byte that does not fit
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class OutOfRangeTest : public ::testing::TestWithParam<RangeCase> {};

// A failed load must leave length at the sentinel, report the first byte that does not fit, and
// name that address in the message.
TEST_P(OutOfRangeTest, FailsTheLoad) {
  const RangeCase& c = GetParam();
  testing::TempDir dir;
  std::int32_t length = kUntouched;
  MotLoadError error;
  EXPECT_EQ(LoadMotImage(dir.Write("case.mot", c.text), &length, &error), nullptr);
  EXPECT_EQ(length, kUntouched);
  EXPECT_EQ(error.kind, MotLoadError::Kind::kAddressOutOfRange);
  EXPECT_EQ(error.address, c.address);
  char hex[16];
  // Formats the address as the message must show it: 0x100000 gives "0x100000".
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(c.address));
  EXPECT_NE(MotLoadErrorText(error).find(hex), std::string::npos) << MotLoadErrorText(error);
}

// "0ZZZZZ" adds up digit by digit, 35*(16^4+16^3+16^2+16+1) = 0x255553. 0xFFFFE plus three bytes
// first fails at 0x100000. 0xFFFFFFF8 plus 16 bytes is reported at its start, not wrapped to 8.
// Good records before a bad one do not save the load.
INSTANTIATE_TEST_SUITE_P(
    Records, OutOfRangeTest,
    ::testing::Values(RangeCase{"S2AtSpaceEnd", Rec(2, 0x100000, "00"), 0x100000},
                      RangeCase{"RecordCrossingSpaceEnd", Rec(2, 0xFFFFE, "010203"), 0x100000},
                      RangeCase{"S3FarAbove", Rec(3, 0x12345678, "00"), 0x12345678},
                      RangeCase{"S3WouldWrapToZero", Rec(3, 0xFFFFFFF8, k16), 0xFFFFFFF8},
                      RangeCase{"AddressFromDigitsBeyondF", "S2050ZZZZZAB00\n", 0x255553},
                      RangeCase{"AfterGoodRecords",
                                Rec(1, 0, k16) + Rec(3, 0x200000, "BB") + Rec(1, 0x10, "CC"),
                                0x200000}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file reports kOpen with a nonzero system error and a message.
TEST(LoadMotImage, MissingFileGivesNullAndLeavesLengthUntouched) {
  testing::TempDir dir;
  std::int32_t length = kUntouched;
  MotLoadError error;
  EXPECT_EQ(LoadMotImage(dir.path() / "absent.mot", &length, &error), nullptr);
  EXPECT_EQ(length, kUntouched);
  EXPECT_EQ(error.kind, MotLoadError::Kind::kOpen);
  EXPECT_NE(error.sysError, 0);
  EXPECT_FALSE(MotLoadErrorText(error).empty());
}

// Both a directory, even one holding a file, and an empty path report kOpen.
TEST(LoadMotImage, DirectoryAndEmptyPathDoNotOpen) {
  testing::TempDir dir;
  dir.Write("inside.mot", Rec(1, 0, k16));
  for (const std::filesystem::path& path : {dir.path(), std::filesystem::path()}) {
    std::int32_t length = kUntouched;
    MotLoadError error;
    EXPECT_EQ(LoadMotImage(path, &length, &error), nullptr) << path;
    EXPECT_EQ(length, kUntouched);
    EXPECT_EQ(error.kind, MotLoadError::Kind::kOpen);
  }
}

// The length pointer and the error argument may both be left out. Bytes before address 2 read
// 0xFF.
TEST(LoadMotImage, NullLengthStillGivesTheImage) {
  testing::TempDir dir;
  const ImageBytes image = LoadMotImage(dir.Write("a.mot", Rec(1, 2, "A55A")), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Bytes(image.get(), image.get() + 4), (Bytes{0xFF, 0xFF, 0xA5, 0x5A}));
}

TEST(LoadMotImage, RelativePathResolvesAgainstCurrentDirectory) {
  testing::TempDir dir;
  dir.Write("rel.mot", Rec(1, 0, "77"));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::int32_t length = 0;
  const ImageBytes image = LoadMotImage("rel.mot", &length);
  // The old directory is restored before the asserts, so a failure cannot leave the process inside
  // the scratch directory that is about to be removed.
  std::filesystem::current_path(previous);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(image[0], 0x77);
}

// A whole 1 MiB program, larger than one read of the file: records of every
// type and size in shuffled order, LF and CR LF mixed, long non-record lines
// between them, and a few overwrites at the end.
TEST(LoadMotImage, LargeFileGivesTheGeneratedImage) {
  // A fixed seed makes the generated file the same on every run.
  std::mt19937 random(20100628);
  auto Below = [&random](size_t n) { return static_cast<unsigned>(random() % n); };
  Bytes want(MOT_SPACE_SIZE, 0xFF);
  std::int32_t wantLength = 0;
  std::vector<std::string> lines;
  auto Add = [&](std::uint32_t address, unsigned size) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::copy(data.begin(), data.end(), want.begin() + address);
    wantLength = std::max(wantLength, static_cast<std::int32_t>(address + size));
    // S1 is only used when the record ends within 0x10000, because Rec keeps only two address
    // bytes for S1. Other records use S2 or S3.
    const unsigned type = address + size <= 0x10000 ? 1 + Below(3) : 2 + Below(2);
    lines.push_back(Rec(static_cast<int>(type), address, HexText(data)));
  };
  // Walks the space in steps of 1 to 64 bytes, stopping 0x1000 short of its end. About one step in
  // eight is left as a gap.
  for (std::uint32_t address = 0; address < MOT_SPACE_SIZE - 0x1000;) {
    const unsigned size = 1 + Below(64);
    if (Below(8) != 0) Add(address, size);  // else a gap
    address += size;
  }
  std::shuffle(lines.begin(), lines.end(), random);
  for (int i = 0; i < 40; ++i)
    lines.insert(lines.begin() + Below(lines.size()), std::string(1 + Below(9000), 'X') + "\n");
  // Keeps each overwrite inside the space: address below MOT_SPACE_SIZE-64 plus at most 64 bytes.
  for (int i = 0; i < 20; ++i) Add(Below(MOT_SPACE_SIZE - 64), 1 + Below(64));
  std::string text;
  for (const std::string& line : lines) text += Below(2) ? WithLineEnd(line, LineEnd::kCrLf) : line;
  // More than 2 MiB of text.
  ASSERT_GT(text.size(), 2u << 20);

  testing::TempDir dir;
  std::int32_t length = 0;
  const ImageBytes image = LoadMotImage(dir.Write("big.mot", text), &length);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(length, wantLength);
  // The image only holds length bytes, so the expectation is cut to the same size.
  want.resize(static_cast<size_t>(wantLength));
  EXPECT_EQ(FirstDifference(image.get(), want), -1);
}

// 0-9 read as 0 to 9, and letters of either case read as 10 to 35, so 'G' gives 16. Every other
// byte reads as 0, 0xFF included.
TEST(HexDigitValue, FollowsTheLenientRule) {
  struct {
    int ch, value;
  } const kCases[] = {
      {'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'G', 16}, {'Z', 35}, {'a', 10},
      {'f', 15}, {'g', 16}, {'z', 35}, {' ', 0},  {'\n', 0}, {'\r', 0}, {'\0', 0},
      {'/', 0},  {':', 0},  {'@', 0},  {'[', 0},  {'`', 0},  {'{', 0},  {0xFF, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(HexDigitValue(c.ch), c.value) << "ch " << c.ch;
}

}  // namespace
}  // namespace kaviro
