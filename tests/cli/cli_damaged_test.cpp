// Damaged .mot files: the command line refuses them before the port is
// opened and names the line; the dialog's loader still reads them as it
// always has; good files in every spelling still write.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "cli_fixture.h"

namespace kaviro::testing {
namespace {

std::vector<std::string> SampleLines() {
  std::ifstream in(KAVIRO_SAMPLE_FIRMWARE, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the sample has CR LF
    lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

struct Damage {
  const char* name;
  std::string text;
  int line;           // the line the refusal names
  const char* words;  // what it says of it (English)
};

std::vector<Damage> Damages() {
  const std::vector<std::string> good = SampleLines();
  const std::string whole = Joined(good);
  std::vector<Damage> cases;

  // head -c 9000: cut in the middle of a record, no end record.
  const std::string cut = whole.substr(0, 9000);
  cases.push_back({"cut mid-record", cut,
                   static_cast<int>(std::count(cut.begin(), cut.end(), '\n')) + 1,
                   "ends in the middle of the record"});

  std::vector<std::string> lines = good;
  lines[99].back() = lines[99].back() == '0' ? '1' : '0';
  cases.push_back({"wrong checksum", Joined(lines), 100, "checksum"});

  lines = good;
  lines[49][4] = 'G';  // S1130G…: a letter the loader reads as 16
  cases.push_back({"not hex", Joined(lines), 50, "column 5: 'G' is not a hexadecimal digit"});

  lines = good;
  lines[119].replace(2, 2, "12");
  cases.push_back({"count does not fit", Joined(lines), 120, "its count says 18 bytes"});

  lines = good;
  lines.pop_back();
  cases.push_back({"no end record", Joined(lines), static_cast<int>(lines.size()),
                   "no end record (S7, S8 or S9)"});

  // As srec_cat writes a file without a start address: a count record in
  // place of the end record, here with a record lost before it.
  lines = good;
  lines.pop_back();
  lines.erase(lines.begin() + 10);
  lines.push_back("S50301807B");  // 384 data records
  cases.push_back({"count record short of records", Joined(lines), 385,
                   "the count record on line 385 says 384 data records where 383 came before it"});

  lines = good;
  lines.push_back(good[1]);
  cases.push_back({"data after the end record", Joined(lines), static_cast<int>(lines.size()),
                   "after the end record on line 386"});
  return cases;
}

class CliDamagedTest : public CliTest {
 protected:
  fs::path Save(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// write and image refuse each damage with exit 2 and firmware-damaged,
// naming the file and the line; the robot sees not a byte.
TEST_F(CliDamagedTest, DamagedFilesAreRefusedBeforeThePortIsOpened) {
  const std::string port = StartSim();
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.name);
    const std::string file = Save("damaged.mot", damage.text).string();
    const std::string where = "line " + std::to_string(damage.line);

    EXPECT_EQ(Run({"write", file, "-p", port, "--kernel-dir", (dir_ / "kernels").string(), "--lang",
                   "en", "--json"}),
              2)
        << Err();
    const std::vector<nlohmann::json> events = Events(Out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["reason"], "firmware-damaged") << Out();
    EXPECT_TRUE(Contains(Err(), "'" + file + "' is damaged")) << Err();
    EXPECT_TRUE(Contains(Err(), where)) << Err();
    EXPECT_TRUE(Contains(Err(), damage.words)) << Err();
    EXPECT_TRUE(Contains(Err(), "The robot was not touched.")) << Err();

    EXPECT_EQ(Run({"image", file, "--lang", "en"}), 2) << Err();
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(Contains(Err(), where)) << Err();
    EXPECT_TRUE(Contains(Err(), damage.words)) << Err();

    // The same in Japanese, with the line.
    EXPECT_EQ(Run({"image", file, "--lang", "ja"}), 2);
    EXPECT_TRUE(Contains(Err(), "は壊れています")) << Err();
    EXPECT_TRUE(Contains(Err(), std::to_string(damage.line) + " 行目")) << Err();
  }
  sims_[0]->Stop();
  EXPECT_EQ(JsonNumbers(sims_[0]->RecordJson(), "serialBytes"), std::vector<long long>{0});
}

// --ignore-checksums lets a wrong checksum through, and nothing else.
TEST_F(CliDamagedTest, IgnoreChecksumsWritesOnlyTheChecksumCase) {
  const std::vector<Damage> damages = Damages();
  for (const Damage& damage : damages) {
    if (std::string(damage.name) == "wrong checksum") continue;
    SCOPED_TRACE(damage.name);
    const std::string file = Save("damaged.mot", damage.text).string();
    EXPECT_EQ(Run({"image", file, "--ignore-checksums", "--lang", "en"}), 2);
    EXPECT_TRUE(Contains(Err(), damage.words)) << Err();
  }
  const std::string checksum = Save("checksum.mot", damages[1].text).string();
  EXPECT_EQ(Run({"image", checksum, "--lang", "en"}), 2);
  EXPECT_TRUE(Contains(Err(), "--ignore-checksums")) << Err();

  firmware_ = checksum;
  const std::string port = StartSim();
  ASSERT_EQ(Run(Write({"-p", port, "--ignore-checksums", "--lang", "en"}), 120000), 0) << Err();
  ExpectWritten(0);
}

// The loader the dialog uses reads every damaged file as it did before: an
// image, the bytes it can make of the records.
TEST(DialogLoader, StillLoadsDamagedFiles) {
  char pattern[] = "/tmp/kaviro-damaged.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path file = fs::path(pattern) / "damaged.mot";
  std::int32_t good = 0;
  ASSERT_TRUE(LoadMotImage(KAVIRO_SAMPLE_FIRMWARE, &good));
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damage.text;
    std::int32_t length = 0;
    EXPECT_TRUE(LoadMotImage(file, &length));
    EXPECT_GT(length, 0);
  }
  fs::remove_all(pattern);
}

// Good files as other tools write them: CR LF, lower-case digits, blank
// lines at the end, two files joined by cat, a count record in place of the
// end record. Each gives the sample's bytes.
TEST_F(CliDamagedTest, GoodFilesInEverySpellingStillLoad) {
  const std::vector<std::string> lines = SampleLines();
  std::string lower = Joined(lines);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c == 'S' ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  // The first half, then the header and the second half: as cat joins two files.
  const auto half = static_cast<std::ptrdiff_t>(lines.size() / 2);
  std::vector<std::string> joined(lines.begin(), lines.begin() + half);
  joined.push_back(lines.back());
  joined.push_back(lines.front());
  joined.insert(joined.end(), lines.begin() + half, lines.end());
  std::vector<std::string> counted(lines.begin(), lines.end() - 1);
  counted.push_back("S50301807B");
  const std::vector<std::pair<const char*, std::string>> files = {
      {"crlf.mot", Joined(lines, "\r\n") + "\r\n\r\n"},
      {"lower.mot", lower + "\n\n"},
      {"joined.mot", Joined(joined)},
      {"counted.mot", Joined(counted)},  // srec_cat's ending without a start address
  };
  std::int32_t length = 0;
  const ImageBytes want = LoadMotImage(KAVIRO_SAMPLE_FIRMWARE, &length);
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    const fs::path out = dir_ / (std::string(name) + ".bin");
    EXPECT_EQ(Run({"image", Save(name, text).string(), "-o", out.string()}), 0) << Err();
    std::ifstream in(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(want.get()),
                               static_cast<std::size_t>(length)));
  }
}

}  // namespace
}  // namespace kaviro::testing
