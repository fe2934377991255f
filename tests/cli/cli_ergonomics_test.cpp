// kaviro-cli as people type it and read it: the output of a write on a
// log and with -q, the image checked against the flash before the robot is
// touched, what `image` shows, where the kernel files are found, and the
// arguments in the forms other flashing tools accept.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cli_fixture.h"

namespace kaviro::testing {
namespace {

// An S-record file with S2 records of 32 bytes holding data at address 0 on.
void WriteMot(const fs::path& path, const std::vector<std::uint8_t>& data, std::uint32_t base = 0) {
  std::ofstream out(path);
  for (std::size_t at = 0; at < data.size(); at += 32) {
    const std::size_t n = std::min<std::size_t>(32, data.size() - at);
    const std::uint32_t address = base + static_cast<std::uint32_t>(at);
    unsigned sum = static_cast<unsigned>(n + 4) + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) +
                   (address & 0xFF);
    char head[16];
    std::snprintf(head, sizeof head, "S2%02X%06X", static_cast<unsigned>(n + 4), address);
    out << head;
    for (std::size_t i = 0; i < n; ++i) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02X", data[at + i]);
      out << byte;
      sum += data[at + i];
    }
    char check[3];
    std::snprintf(check, sizeof check, "%02X", ~sum & 0xFF);
    out << check << "\n";
  }
  out << "S804000000FB\n";  // the end record
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
  return data;
}

class CliErgonomicsTest : public CliTest {};

// A 24 KiB write into a log, at the line's real speed: a line per stage,
// a few progress lines for the long one, and the summary last.
TEST_F(CliErgonomicsTest, APipedWriteIsAShortLogEndingWithTheSummary) {
  const fs::path firmware = dir_ / "24k.mot";
  WriteMot(firmware, Pattern(24 * 1024));
  const std::string port = StartSimWith({"--pace"});
  ASSERT_EQ(Run({"write", firmware.string(), "-p", port, "--kernel-dir",
                 (dir_ / "kernels").string(), "--lang", "en"},
                120000),
            0)
      << Err();
  const std::vector<std::string> out = Lines(Out());
  EXPECT_LE(out.size(), 20u) << Out();
  EXPECT_GE(out.size(), 9u) << Out();  // a line for each stage at least
  int progress = 0;
  for (const std::string& line : out) progress += line.ends_with("%");
  EXPECT_GE(progress, 1) << Out();  // the write pass takes seconds: it shows progress
  EXPECT_TRUE(out.back().starts_with(port +
                                     ": wrote and verified 24576 bytes (192 blocks of 128 bytes), "
                                     "skipped 1 blank blocks, in "))
      << out.back();
  EXPECT_TRUE(out.back().ends_with(" s.")) << out.back();
  EXPECT_EQ(Err(), "");
  // The same log in Japanese, from a robot that does not keep to the line's
  // speed.
  const std::string fast = StartSim();
  ASSERT_EQ(Run({"write", firmware.string(), "-p", fast, "--kernel-dir",
                 (dir_ / "kernels").string(), "--lang", "ja"}),
            0)
      << Err();
  const std::vector<std::string> ja = Lines(Out());
  EXPECT_LE(ja.size(), 20u) << Out();
  EXPECT_GE(ja.size(), 9u) << Out();
  EXPECT_TRUE(
      ja.back().starts_with(fast +
                            ": 24576バイト(128バイトのブロック192個)を書き込んでベリファイしま"
                            "した。空白ブロック1個は省略。"))
      << ja.back();
  EXPECT_EQ(Err(), "");
}

// -q: errors and the final line only, in either language.
TEST_F(CliErgonomicsTest, QuietPrintsOneLine) {
  const std::string port = StartSim();
  ASSERT_EQ(Run(Write({"-p", port, "-q", "--lang", "ja"})), 0) << Err();
  const std::vector<std::string> out = Lines(Out());
  ASSERT_EQ(out.size(), 1u) << Out();
  EXPECT_TRUE(
      out[0].starts_with(port +
                         ": 6144バイト(128バイトのブロック48個)を書き込んでベリファイしました。"
                         "空白ブロック55個は省略。"))
      << out[0];
  EXPECT_EQ(Err(), "");
  ASSERT_EQ(Run(Write({"-p", port, "-q", "--lang", "en"})), 0) << Err();
  ASSERT_EQ(Lines(Out()).size(), 1u) << Out();
  EXPECT_TRUE(Out().starts_with(port + ": wrote and verified 6144 bytes (48 blocks of 128 bytes), "
                                       "skipped 55 blank blocks, in "))
      << Out();
  // A failure with -q: the final line only, the explanation (state, next step).
  const std::string bad = StartSim({"write-fail=0x400"});
  EXPECT_EQ(Run(Write({"-p", bad, "-q", "--lang", "en"})), 1);
  EXPECT_EQ(Out(), "");
  ASSERT_EQ(Lines(Err()).size(), 1u) << Err();
  EXPECT_TRUE(Err().starts_with("kaviro-cli: writing at 0x000400: ")) << Err();
}

// An image with data beyond the flash is refused before the port is opened.
TEST_F(CliErgonomicsTest, AnImageBeyondTheFlashStopsBeforeThePort) {
  const fs::path big = dir_ / "57600.mot";  // 0xE100 bytes: beyond the robot's 0xE000
  WriteMot(big, Pattern(57600));
  const fs::path beyondKernel = dir_ / "high.mot";  // data where the kernel goes
  WriteMot(beyondKernel, Pattern(64), 0xF780);
  const std::string port = StartSim();
  const std::string kernels = (dir_ / "kernels").string();
  EXPECT_EQ(Run({"write", big.string(), "-p", port, "--kernel-dir", kernels, "--flash-size",
                 "0xE000", "--lang", "en"}),
            2);
  EXPECT_EQ(Lines(Err()).front(),
            "kaviro-cli: The image does not fit the flash: it holds data at 0x00e000, and the "
            "flash ends at 0x00e000. The check keeps a write from erasing the robot and then "
            "stopping at its flash's end; raise --flash-size only for a robot whose flash is "
            "larger.");
  EXPECT_EQ(Lines(Err()).back(), "kaviro-cli: The robot was not touched.");
  EXPECT_EQ(Run({"write", beyondKernel.string(), "-p", port, "--kernel-dir", kernels, "--json",
                 "--lang", "ja"}),
            2);
  const nlohmann::json end = Events(Out()).back();
  // At the default, where the RAM begins, no flash size would help: none is advised.
  EXPECT_TRUE(Contains(Err(), "0x00f780 から上は H8 の RAM")) << Err();
  EXPECT_FALSE(Contains(Err(), "--flash-size")) << Err();
  EXPECT_EQ(end.value("reason", ""), "image-too-big");
  EXPECT_EQ(end.value("address", 0), 0xF780);
  EXPECT_EQ(end.value("limit", 0), 0xF780);  // the default: where the writing program goes
  EXPECT_EQ(end.value("robot", ""), "untouched");
  sims_[0]->Stop();
  const std::string record = sims_[0]->RecordJson();
  EXPECT_EQ(JsonNumbers(record, "serialBytes"), std::vector<long long>{0});
  EXPECT_EQ(JsonNumbers(record, "bootResets"), std::vector<long long>{0});
}

// What a write of the sample would send, in one screen.
TEST_F(CliErgonomicsTest, ImageShowsTheBlocksAWriteSends) {
  ASSERT_EQ(Run({"image", firmware_, "--lang", "en"}), 0) << Err();
  EXPECT_EQ(Lines(Out()), (std::vector<std::string>{
                              firmware_ + ": end address 0x003300; 6144 data bytes in 384 records",
                              "103 blocks of 128 bytes: 48 written, 55 skipped as blank",
                              "written blocks:",
                              "  0x000000-0x0000FF  2 blocks",
                              "  0x000400-0x0017FF  40 blocks",
                              "  0x003000-0x0032FF  6 blocks",
                              "fits the flash (0x00F780 bytes)",
                          }));
  // The size in hex or in decimal alike.
  for (const char* size : {"0x3000", "12288"}) {
    ASSERT_EQ(Run({"--lang", "ja", "image", firmware_, "--flash-size", size}), 1) << size;
    EXPECT_EQ(
        Lines(Out()).back(),
        "イメージがフラッシュに収まりません: 0x003000 にデータがありますが、フラッシュは 0x003000 "
        "までです。この確認は、ロボットを消去してからフラッシュの終わりで書き込みが止まるのを防ぎま"
        "す。--flash-size "
        "を上げるのは、フラッシュがもっと大きいロボットのときだけにしてください。");
  }
  // Many ranges are cut to fit a screen.
  std::vector<std::uint8_t> sparse(128 * 200, 0xFF);
  for (std::size_t block = 0; block < 200; block += 2) sparse[block * 128] = 0;
  const fs::path file = dir_ / "sparse.mot";
  WriteMot(file, sparse);
  ASSERT_EQ(Run({"image", file.string(), "--lang", "en"}), 0) << Err();
  const std::vector<std::string> out = Lines(Out());
  EXPECT_LE(out.size(), 25u);
  EXPECT_NE(std::find(out.begin(), out.end(), "  ... 84 more ranges (84 blocks) ..."), out.end())
      << Out();
  ASSERT_EQ(Run({"image", firmware_, "--json"}), 0);
  const nlohmann::json image = nlohmann::json::parse(Out());
  EXPECT_EQ(image["written_blocks"], 48);
  EXPECT_EQ(image["ranges"].size(), 3u);
  EXPECT_EQ(image["ranges"][1], (nlohmann::json{{"begin", 0x400}, {"end", 0x1800}}));
}

// Kernel files where a user of the .deb puts them, and none anywhere.
TEST_F(CliErgonomicsTest, KernelFilesAreFoundInTheUsersDataFolder) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data / "kaviro");
  fs::copy(dir_ / "kernels", data / "kaviro");
  ScopedEnv xdg("XDG_DATA_HOME", data.string()), noKernelDir("KAVIRO_KERNEL_DIR", "");
  const std::string port = StartSim();
  EXPECT_EQ(Run({"write", firmware_, "-p", port, "-q", "--lang", "en"}), 0) << Err();
  // ports says where they were found.
  EXPECT_EQ(Run({"ports"}), 0) << Err();
  for (const char* name : {"write_19200_20100922.bin", "write_20100628.bin"}) {
    EXPECT_TRUE(Contains(
        Out(), std::string("\n  ") + name + ": " + (data / "kaviro" / name).string() + "\n"))
        << Out();
  }
  {
    // $KAVIRO_KERNEL_DIR comes before the data folder: a broken kernel file
    // there is the one read.
    const fs::path mine = dir_ / "mine";
    fs::create_directories(mine);
    std::ofstream(mine / "write_19200_20100922.bin") << "not a kernel\n";
    ScopedEnv kernelDir("KAVIRO_KERNEL_DIR", mine.string());
    EXPECT_EQ(Run({"write", firmware_, "-p", port, "--lang", "en"}), 2) << Err();
    EXPECT_TRUE(Contains(Err(), (mine / "write_19200_20100922.bin").string())) << Err();
  }
  ExpectWritten(0);

  fs::remove_all(data / "kaviro");
  if (fs::exists("/usr/share/kaviro/write_19200_20100922.bin") ||
      fs::exists("/usr/local/share/kaviro/write_19200_20100922.bin")) {
    GTEST_SKIP() << "kernel files are installed on this machine";
  }
  EXPECT_EQ(Run({"write", firmware_, "-p", port, "--lang", "en"}), 2);
  const std::string err = Err();
  EXPECT_TRUE(Contains(err,
                       "kaviro-cli: Could not read the writing program file "
                       "'write_19200_20100922.bin'.\n"))
      << err;
  for (const std::string& folder :
       {(data / "kaviro").string(), std::string("/usr/local/share/kaviro"),
        std::string("/usr/share/kaviro"), fs::path(KAVIRO_CLI_PROGRAM).parent_path().string()}) {
    EXPECT_TRUE(Contains(err, "\n  " + folder + "\n")) << folder << "\n" << err;
  }
  EXPECT_TRUE(Contains(err, "mkdir -p \"" + (data / "kaviro").string() + "\"")) << err;
  // The same in Japanese, the folders as they are.
  EXPECT_EQ(Run({"write", firmware_, "-p", port, "--lang", "ja"}), 2);
  const std::string ja = Err();
  EXPECT_TRUE(Contains(ja,
                       "kaviro-cli: 書き込み用プログラムファイル 'write_19200_20100922.bin' "
                       "が見つかりません。探した場所:\n  " +
                           fs::path(KAVIRO_CLI_PROGRAM).parent_path().string() + "\n"))
      << ja;
  EXPECT_TRUE(Contains(ja, "\n  " + (data / "kaviro").string() + "\n")) << ja;
  EXPECT_TRUE(Contains(ja,
                       "このファイルはロボットに付属しています。上のどれかのフォルダに置いてく"
                       "ださい。例: mkdir -p \"" +
                           (data / "kaviro").string() + "\""))
      << ja;
  EXPECT_TRUE(Contains(ja, "kaviro-cli: ロボットには何もしていません。")) << ja;
  EXPECT_EQ(Run({"ports"}), 0) << Err();
  EXPECT_TRUE(Contains(Out(), "\n  write_19200_20100922.bin: not found\n")) << Out();
}

// Arguments as people type them, and one line that names what is wrong.
TEST_F(CliErgonomicsTest, ArgumentsInTheUsualForms) {
  const std::string port = StartSim();
  const std::string kernels = (dir_ / "kernels").string();
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string err;  // the whole of stderr, when the run is refused
  } rows[] = {
      {{"write", firmware_, "--port=" + port, "--kernel-dir=" + kernels, "-q"}, 0, ""},
      {{"--lang", "en", "--json", "write", firmware_, "-p", port, "--kernel-dir", kernels}, 0, ""},
      {{"write", firmware_, "--port"},
       2,
       "kaviro-cli write: --port needs a value\nsee kaviro-cli write --help\n"},
      {{"write", firmware_, "--port", "--hid"},
       2,
       "kaviro-cli write: --port needs a value\nsee kaviro-cli write --help\n"},
      {{"write", firmware_, "--hid", "--port", port},
       2,
       "kaviro-cli write: --hid and --port exclude each other\nsee kaviro-cli write --help\n"},
      {{"write", firmware_, "-p", port, "-q", "-v"},
       2,
       "kaviro-cli write: --quiet and --verbose exclude each other\nsee kaviro-cli write "
       "--help\n"},
      {{"wrte", firmware_},
       2,
       "kaviro-cli: unknown command 'wrte'; did you mean write?\nsee kaviro-cli --help\n"},
      {{"write", firmware_, "--prot", port},
       2,
       "kaviro-cli write: unknown option '--prot'; did you mean --port?\nsee kaviro-cli write "
       "--help\n"},
      {{"write", firmware_, "-p", port, "--lang", "fr"},
       2,
       "kaviro-cli write: --lang takes ja or en, not 'fr'\nsee kaviro-cli write --help\n"},
      {{"image", firmware_, "--flash-size", "big"},
       2,
       "kaviro-cli image: --flash-size takes a number of bytes from 1 to 0x1000000 (decimal, or "
       "hex after 0x), not 'big'\nsee kaviro-cli image --help\n"},
      {{"write", "-p", port},
       2,
       "kaviro-cli write: no firmware file given\nsee kaviro-cli write --help\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(Run(row.args), row.exit) << Err();
    if (row.exit == 2) {
      EXPECT_EQ(Err(), row.err);
    }
  }
  EXPECT_EQ(Run({"-V"}), 0);
  EXPECT_TRUE(Out().starts_with("kaviro-cli ")) << Out();
  EXPECT_EQ(Run({"write", "-h"}), 0);
  EXPECT_TRUE(Out().starts_with("usage: kaviro-cli write FILE")) << Out();
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_TRUE(Out().starts_with("usage: kaviro-cli [--lang ja|en] [--json] COMMAND")) << Out();
}

// Under a Japanese locale (or --lang ja) the help and the usage errors are
// Japanese; the English ones above stay as they are.
TEST_F(CliErgonomicsTest, HelpAndUsageErrorsInJapanese) {
  ScopedEnv lang("LANG", "ja_JP.UTF-8"), all("LC_ALL", ""), messages("LC_MESSAGES", ""),
      language("LANGUAGE", "");
  EXPECT_EQ(Run({"write", "--help"}), 0);
  EXPECT_TRUE(Out().starts_with("使い方: kaviro-cli write FILE")) << Out();
  EXPECT_EQ(Run({"write", firmware_, "--prot", "x"}), 2);
  EXPECT_EQ(Err(),
            "kaviro-cli write: '--prot' というオプションはありません(--port のことですか?)\n"
            "詳しくは kaviro-cli write --help を見てください\n");
  EXPECT_EQ(Run({"write", firmware_, "--hid", "--port", "x", "--lang", "ja"}), 2);
  EXPECT_TRUE(Err().starts_with("kaviro-cli write: --hid と --port は一緒には使えません\n"))
      << Err();
  EXPECT_EQ(Run({"--lang", "en", "write", firmware_, "--port"}), 2);
  EXPECT_EQ(Err(), "kaviro-cli write: --port needs a value\nsee kaviro-cli write --help\n");
}

// KAVIRO_PORT names the port when no option does, as ESPTOOL_PORT does for
// esptool; --port given wins over it.
TEST_F(CliErgonomicsTest, KaviroPortIsTheDefaultPort) {
  const std::string port = StartSim();
  const std::string kernels = (dir_ / "kernels").string();
  {
    ScopedEnv env("KAVIRO_PORT", port);
    EXPECT_EQ(Run({"write", firmware_, "--kernel-dir", kernels, "-q"}), 0) << Err();
    EXPECT_EQ(Run({"write", firmware_, "--kernel-dir", kernels, "-p", "/dev/null", "--lang", "en"}),
              2);
    EXPECT_TRUE(Contains(Err(), "'/dev/null'")) << Err();
  }
  ScopedEnv env("KAVIRO_PORT", "");
  EXPECT_EQ(Run({"write", firmware_, "--kernel-dir", kernels, "--lang", "en"}), 2);
  EXPECT_TRUE(Contains(Err(), "give --port PORT")) << Err();
}

}  // namespace
}  // namespace kaviro::testing
