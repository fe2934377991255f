// The virtual robot's serial side against hand-written host bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "host_bytes.h"
#include "sim/robot.h"

namespace kaviro::sim {
namespace {

using namespace testing;  // NOLINT: the byte helpers

// One batch of host bytes at one port speed and what the robot must answer.
struct Step {
  // Bytes handed to SerialInput in one call.
  Bytes send;
  // The port speed the robot sees those bytes at.
  int baud;
  // The robot's whole answer to this batch, compared exactly; kNothing means silence.
  Bytes expect;
};
using Steps = std::vector<Step>;

// `a` is taken by value, so the result is a new list and neither operand changes.
Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kNothing;

// Both strings at 230400 and unanswered: entry to boot mode. BootExit sends the exit string and
// the reset string at 19200.
Steps BootEntry() { return {{kBootOn, 230400, kNothing}, {kReset, 230400, kNothing}}; }
Steps BootExit() { return {{kBootOff, 19200, kNothing}, {kReset, 19200, kNothing}}; }
// Sixteen zeros at 9600 synchronise and are answered with 0x00; Erase's 0x55 is answered with
// 0xAA.
Steps Sync() { return {{Repeat(0, 16), 9600, {0x00}}}; }
Steps Erase() { return {{{0x55}, 9600, {0xAA}}}; }

// Size bytes and the payload in 16-byte chunks, every byte echoed, 0xAA after the last.
Steps Download(const Bytes& payload, std::uint8_t finalAnswer = 0xAA) {
  // Size high byte first, each byte echoed, then 16-byte chunks, with finalAnswer after the chunk
  // holding the last byte. For 20 bytes: chunk 0 has 16 bytes, chunk 16 has 4 bytes plus
  // finalAnswer. An empty payload adds no chunk, so no final answer; empty_kernel_answers_at_once
  // spells out its own steps.
  const std::uint8_t hi = static_cast<std::uint8_t>(payload.size() >> 8);
  const std::uint8_t lo = static_cast<std::uint8_t>(payload.size());
  Steps steps = {{{hi}, 9600, {hi}}, {{lo}, 9600, {lo}}};
  for (std::size_t at = 0; at < payload.size(); at += 16) {
    Bytes chunk(payload.begin() + at, payload.begin() + std::min(at + 16, payload.size()));
    Bytes echo = chunk;
    if (at + 16 >= payload.size()) echo.push_back(finalAnswer);
    steps.push_back({chunk, 9600, echo});
  }
  return steps;
}

// Up to the running serial kernel, with a 20-byte payload.
Steps ToKernel() { return BootEntry() + Sync() + Erase() + Download(Payload(20)); }

// A write is 'U', a 3-byte little-endian address and one 128-byte block, answered by one byte:
// 0xAA for success, 0xFF in the failure scenarios. The echo parameters let fault scenarios expect
// other answers; an empty addressEcho stands for the true echo.
Steps Write(std::uint32_t a, const Bytes& block, Bytes answer = {0xAA}, Bytes commandEcho = {'U'},
            Bytes addressEcho = {}) {
  if (addressEcho.empty()) addressEcho = Address(a);
  return {{{'U'}, 19200, commandEcho}, {Address(a), 19200, addressEcho}, {block, 19200, answer}};
}

// The verify answer arrives in the same batch as the address echo: three echo bytes, then the
// answer byte.
Steps Verify(std::uint32_t a, Bytes answer, Bytes commandEcho = {'W'}, Bytes addressEcho = {}) {
  if (addressEcho.empty()) addressEcho = Address(a);
  return {{{'W'}, 19200, commandEcho}, {Address(a), 19200, Cat({addressEcho, answer})}};
}

Bytes Tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + from, b.end()); }

// Flips bit 0 of the highest address byte: 0x10080 is echoed as 80 00 00, the address 0x00080.
Bytes WrongThird(std::uint32_t a) {
  Bytes b = Address(a);
  b[2] ^= 0x01;
  return b;
}

// The name is the test-name suffix and is what PrintTo shows. A null fault leaves the default
// Faults.
struct Scenario {
  const char* name;
  std::function<void(Faults&)> fault;
  Steps steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SerialScenario : public ::testing::TestWithParam<Scenario> {};

// Every step is checked even after a mismatch, and the message names its index.
TEST_P(SerialScenario, AnswersEveryBatchAsTheRobotDoes) {
  RobotConfig config;
  if (GetParam().fault) GetParam().fault(config.faults);
  Robot robot(config);
  const Steps& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(robot.SerialInput(steps[i].send.data(), steps[i].send.size(), steps[i].baud),
              steps[i].expect)
        << "step " << i;
  }
}

// kBlockA holds 1 to 128 and kBlockB holds 0x40 to 0xBF.
const Bytes kBlockA = Block(1);
const Bytes kBlockB = Block(0x40);

// A block whose last byte is the first letter of the boot-exit string.
Bytes EndsInF() {
  // Block(9) would end in 9 + 127 = 136; that last byte is replaced with 'F'. The scenario checks
  // it is taken as block data, answered and summed.
  Bytes b = Block(9);
  b.back() = 'F';
  return b;
}

// Scenarios in short. The split boot string cuts both control strings across three batches, one
// cut falling where the first string ends. Eight zeros, 0x55 and eight zeros do not synchronise.
// Writing 0xF0 over 0x0F fails with 0xFF, since programming only clears bits, and 0x05 then
// succeeds. Verifying erased flash gives 0x80, the low byte of 128 x 0xFF = 0x7F80. unplugAfter 23
// + 16 cuts at the last sync byte, so neither sync nor erase is answered. kernelEchoIndex 17 flips
// bit 0 of that byte's echo.
INSTANTIATE_TEST_SUITE_P(
    Serial, SerialScenario,
    ::testing::Values(
        Scenario{"whole_write", nullptr,
                 ToKernel() + Write(0, kBlockA) + Write(0x80, kBlockB) +
                     Verify(0, {Sum(kBlockA)}) + Verify(0x80, {Sum(kBlockB)}) + BootExit()},
        // Speeds.
        Scenario{"boot_strings_at_9600_do_nothing", nullptr,
                 Steps{{kBootOn, 9600, kNothing}, {kReset, 9600, kNothing}} +
                     Steps{{Repeat(0, 16), 9600, kNothing}}},
        Scenario{"boot_strings_at_19200_do_nothing", nullptr,
                 Steps{{kBootOn, 19200, kNothing}, {kReset, 19200, kNothing}} +
                     Steps{{Repeat(0, 16), 9600, kNothing}}},
        Scenario{"pair_broken_by_a_speed_change", nullptr,
                 Steps{{kBootOn, 230400, kNothing}, {kReset, 9600, kNothing}} +
                     Steps{{Repeat(0, 16), 9600, kNothing}}},
        Scenario{"boot_string_split_over_batches",
                 nullptr,
                 Steps{{Text("Evrqje"), 230400, kNothing},
                       {Text("ez-GQELmf"), 230400, kNothing},
                       {Text("pndQyplu"), 230400, kNothing}} +
                     Sync()},
        Scenario{"boot_rom_bytes_at_19200_are_garbled", nullptr,
                 BootEntry() + Steps{{Repeat(0, 16), 19200, kNothing}} + Sync()},
        Scenario{"boot_rom_bytes_at_230400_are_garbled", nullptr,
                 BootEntry() + Steps{{Repeat(0, 16), 230400, kNothing}} + Sync()},
        Scenario{"kernel_bytes_at_9600_are_garbled", nullptr,
                 ToKernel() + Steps{{{'U'}, 9600, kNothing}} + Write(0, kBlockA)},
        Scenario{"exit_strings_at_230400_do_nothing", nullptr,
                 ToKernel() + Steps{{kBootOff, 230400, kNothing}, {kReset, 230400, kNothing}} +
                     Write(0, kBlockA)},
        Scenario{"block_ending_in_a_control_letter_is_answered", nullptr,
                 ToKernel() + Write(0, EndsInF()) + Verify(0, {Sum(EndsInF())})},
        Scenario{"normal_operation_answers_nothing", nullptr,
                 ToKernel() + BootExit() + Steps{{Repeat(0, 16), 9600, kNothing}} +
                     Steps{{{'W'}, 19200, kNothing}}},
        Scenario{"second_boot_entry_starts_the_boot_rom_again", nullptr,
                 ToKernel() + BootExit() + ToKernel()},
        Scenario{"bytes_before_the_zeros_restart_synchronisation", nullptr,
                 BootEntry() + Steps{{Cat({Repeat(0, 8), {0x55}, Repeat(0, 8)}), 9600, kNothing}} +
                     Sync()},
        Scenario{"empty_kernel_answers_at_once", nullptr,
                 BootEntry() + Sync() + Erase() +
                     Steps{{{0}, 9600, {0}}, {{0}, 9600, {0, 0xAA}}} + Write(0, kBlockA)},
        // NOR flash.
        Scenario{"programming_cannot_set_bits", nullptr,
                 ToKernel() + Write(0, Repeat(0x0F, 128)) + Write(0, Repeat(0xF0, 128), {0xFF}) +
                     Write(0, Repeat(0x05, 128)) + Verify(0, {Sum(Repeat(0x05, 128))})},
        Scenario{"block_outside_the_flash_fails", nullptr,
                 ToKernel() + Write(0xE000, kBlockA, {0xFF}) + Write(0x10040, kBlockA, {0xFF}) +
                     Verify(0xE000, {0x80})},
        Scenario{"unaligned_block_fails", nullptr, ToKernel() + Write(0x40, kBlockA, {0xFF})},
        // Faults.
        Scenario{"no_sync", [](Faults& f) { f.noSyncAnswer = true; },
                 BootEntry() + Steps{{Repeat(0, 16), 9600, kNothing}, {Repeat(0, 16), 9600, kNothing}}},
        Scenario{"wrong_sync", [](Faults& f) { f.wrongSyncAnswer = 0x11; },
                 BootEntry() + Steps{{Repeat(0, 16), 9600, {0x11}}} + Erase()},
        Scenario{"sync_at_third_attempt", [](Faults& f) { f.syncAnswerAttempt = 3; },
                 BootEntry() +
                     Steps{{Repeat(0, 16), 9600, kNothing}, {Repeat(0, 16), 9600, kNothing}} +
                     Sync() + Erase()},
        Scenario{"erase_zeros", [](Faults& f) { f.eraseZeros = 2; },
                 BootEntry() + Sync() + Steps{{{0x55}, 9600, {0, 0, 0xAA}}}},
        Scenario{"erase_answer", [](Faults& f) { f.eraseAnswer = 0x12; },
                 BootEntry() + Sync() + Steps{{{0x55}, 9600, {0x12}}}},
        Scenario{"download_answer", [](Faults& f) { f.downloadAnswer = 0x33; },
                 BootEntry() + Sync() + Erase() + Download(Payload(20), 0x33)},
        Scenario{"kernel_echo", [](Faults& f) { f.kernelEchoIndex = 17; },
                 BootEntry() + Sync() + Erase() +
                     Steps{{{0}, 9600, {0}},
                           {{20}, 9600, {20}},
                           {Payload(16), 9600, Payload(16)},
                           {Tail(Payload(20), 16), 9600,
                            {Payload(20)[16], static_cast<std::uint8_t>(Payload(20)[17] ^ 1),
                             Payload(20)[18], Payload(20)[19], 0xAA}}}},
        Scenario{"write_fail", [](Faults& f) { f.writeFailAddress = 0x80; },
                 ToKernel() + Write(0, kBlockA) + Write(0x80, kBlockB, {0xFF}) +
                     Verify(0x80, {0x80})},  // still erased: 128 x 0xFF
        Scenario{"write_answer", [](Faults& f) {
                   // Only the answer byte changes: the verify still returns Sum(kBlockB), so the
                   // block at 0x80 was programmed.
                   f.writeAnswerAddress = 0x80;
                   f.writeAnswer = 0x42;
                 },
                 ToKernel() + Write(0, kBlockA) + Write(0x80, kBlockB, {0x42}) +
                     Verify(0x80, {Sum(kBlockB)})},
        Scenario{"no_write_answer", [](Faults& f) { f.noWriteAnswerAddress = 0; },
                 ToKernel() + Write(0, kBlockA, kNothing) + Write(0x80, kBlockB)},
        Scenario{"bad_sum_twice", [](Faults& f) {
                   // badSumTimes 2 spoils the first two verifies of address 0 with sum + 1; the
                   // third gets the true sum.
                   f.badSumAddress = 0;
                   f.badSumTimes = 2;
                 },
                 ToKernel() + Write(0, kBlockA) +
                     Verify(0, {static_cast<std::uint8_t>(Sum(kBlockA) + 1)}) +
                     Verify(0, {static_cast<std::uint8_t>(Sum(kBlockA) + 1)}) +
                     Verify(0, {Sum(kBlockA)})},
        Scenario{"no_verify_answer", [](Faults& f) { f.noVerifyAnswerAddress = 0; },
                 ToKernel() + Write(0, kBlockA) + Verify(0, kNothing) + Verify(0, kNothing) +
                     Write(0x80, kBlockB)},
        Scenario{"bad_command_echo", [](Faults& f) { f.badCommandEchoAddress = 0x80; },
                 ToKernel() + Write(0, kBlockA) + Write(0x80, kBlockB, {0xAA}, {'T'}) +
                     Verify(0, {Sum(kBlockA)}) + Verify(0x80, {Sum(kBlockB)}, {'V'})},
        Scenario{"bad_address_echo", [](Faults& f) { f.badAddressEchoAddress = 0x10080; },
                 BootEntry() + Sync() + Erase() + Download(Payload(20)) +
                     Write(0x10080, kBlockB, {0xFF}, {'U'}, WrongThird(0x10080)) +
                     Verify(0x10080, {0x80}, {'W'}, WrongThird(0x10080))},
        Scenario{"unplug_after_cuts_the_answers", [](Faults& f) { f.unplugAfter = 23 + 16; },
                 BootEntry() + Steps{{Repeat(0, 16), 9600, kNothing}, {{0x55}, 9600, kNothing}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Runs the steps and fails the test on the first unexpected answer.
void Talk(Robot& robot, const Steps& steps) {
  // ASSERT_EQ returns only from this helper; the calling test goes on with its later checks after
  // a mismatch.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(robot.SerialInput(steps[i].send.data(), steps[i].send.size(), steps[i].baud),
              steps[i].expect)
        << "step " << i;
  }
}

TEST(SerialRobot, WholeWriteLeavesTheFirmwareInFlashAndRecordsIt) {
  Robot robot;
  const Bytes payload = Payload(20);
  Talk(robot, ToKernel());
  EXPECT_TRUE(robot.inBootMode());
  EXPECT_TRUE(robot.kernelRunning());
  Talk(robot, Write(0x80, kBlockB) + Write(0x200, kBlockA) + Verify(0x80, {Sum(kBlockB)}) +
                  Verify(0x200, {Sum(kBlockA)}) + BootExit());

  const std::vector<std::uint8_t>& flash = robot.Flash();
  ASSERT_EQ(flash.size(), 0xE000u);
  EXPECT_EQ(Bytes(flash.begin() + 0x80, flash.begin() + 0x100), kBlockB);
  EXPECT_EQ(Bytes(flash.begin() + 0x200, flash.begin() + 0x280), kBlockA);
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x80), Repeat(0xFF, 0x80));
  EXPECT_FALSE(robot.inBootMode());
  EXPECT_FALSE(robot.kernelRunning());
  // One boot reset and one normal reset, with control strings recorded at 230400 and 19200, the
  // speeds of the entry and exit pairs.
  EXPECT_EQ(robot.bootResets(), 1);
  EXPECT_EQ(robot.normalResets(), 1);
  EXPECT_EQ(robot.controlStringBauds(), (std::vector<int>{230400, 19200}));
  EXPECT_EQ(robot.kernelPayload(), payload);
  EXPECT_EQ(robot.blocksWritten(), (std::vector<std::uint32_t>{0x80, 0x200}));
  EXPECT_EQ(robot.blocksVerified(), (std::vector<std::uint32_t>{0x80, 0x200}));
  EXPECT_EQ(robot.garbledBytes(), 0);

  // Eight lowercase hex digits, zero-padded, plus the terminator make 9 chars.
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", Fnv1a32(payload.data(), payload.size()));
  // serialBytes adds up 23 entry + 16 sync + 1 erase + 2 size + 20 payload + 2 x (1 + 3 + 128)
  // writes + 2 x 4 verifies + 23 exit = 357. That is 39 at 9600, 295 at 19200 and 23 at 230400,
  // listed by ascending baud. Block addresses are printed in decimal.
  EXPECT_EQ(robot.RecordJson(),
            std::string("{\"bootResets\":1,\"normalResets\":1,\"controlStrings\":[{\"kind\":"
                        "\"boot\",\"baud\":230400},{\"kind\":\"normal\",\"baud\":19200}],"
                        "\"kernelPayloadSize\":20,\"kernelPayloadFnv1a\":\"") +
                hash +
                "\",\"blocksWritten\":[128,512],\"blocksVerified\":[128,512],"
                "\"garbledBytes\":0,\"flashSize\":57344,\"inBootMode\":false,"
                "\"kernelRunning\":false,\"erases\":1,\"serialBytes\":" +
                std::to_string(23 + 16 + 1 + 2 + 20 + 2 * (4 + 128) + 2 * 4 + 23) +
                ",\"serialBauds\":[{\"baud\":9600,\"bytes\":" + std::to_string(16 + 1 + 2 + 20) +
                "},{\"baud\":19200,\"bytes\":" + std::to_string(2 * (4 + 128) + 2 * 4 + 23) +
                "},{\"baud\":230400,\"bytes\":23}],\"unplugged\":false,\"hidExchanges\":0,"
                "\"hidBadReports\":0}");
}

TEST(SerialRobot, Fnv1aMatchesKnownValues) {
  // An empty input returns the offset basis unchanged.
  EXPECT_EQ(Fnv1a32(nullptr, 0), 0x811C9DC5u);
  const Bytes a = Text("a");
  EXPECT_EQ(Fnv1a32(a.data(), a.size()), 0xE40C292Cu);
}

TEST(SerialRobot, FlashKeepsItsContentUntilTheEraseRequest) {
  // The 0x100 initial bytes fill the start of a 0x400 flash and the rest reads 0xFF. Boot entry
  // and sync leave it as it is; only the 0x55 erase request turns it all to 0xFF.
  RobotConfig config;
  config.flashSize = 0x400;
  config.initialFlash = Repeat(0x12, 0x100);
  Robot robot(config);
  Talk(robot, BootEntry() + Sync());
  EXPECT_EQ(robot.Flash()[0xFF], 0x12);
  EXPECT_EQ(robot.Flash()[0x100], 0xFF);
  Talk(robot, Erase());
  EXPECT_EQ(robot.Flash(), Repeat(0xFF, 0x400));
}

TEST(SerialRobot, GarbledBytesAreCountedOnlyWhereTheH8Listens) {
  Robot robot;
  // Outside boot mode bytes are ignored and not counted; after boot entry, 16 bytes at the wrong
  // speed count as 16.
  Talk(robot, Steps{{Repeat(0, 16), 9600, kNothing}});  // normal operation: ignored
  EXPECT_EQ(robot.garbledBytes(), 0);
  Talk(robot, BootEntry() + Steps{{Repeat(0, 16), 19200, kNothing}});
  EXPECT_EQ(robot.garbledBytes(), 16);
}

TEST(SerialRobot, NewBootEntryStartsNewPayloadAndBlockLists) {
  Robot robot;
  Talk(robot, ToKernel() + Write(0, kBlockA) + Verify(0, {Sum(kBlockA)}) + BootExit());
  // A new boot entry empties the payload and both block lists. There are 3 control strings now
  // (entry, exit, entry), and kBlockA stays in flash until the erase request.
  Talk(robot, BootEntry() + Sync());
  EXPECT_TRUE(robot.kernelPayload().empty());
  EXPECT_TRUE(robot.blocksWritten().empty());
  EXPECT_TRUE(robot.blocksVerified().empty());
  EXPECT_EQ(robot.bootResets(), 2);
  EXPECT_EQ(robot.controlStringBauds().size(), 3u);
  EXPECT_EQ(robot.Flash()[0], kBlockA[0]);  // not erased yet
}

TEST(SerialRobot, UnplugTakesNothingMore) {
  RobotConfig config;
  // The boot entry takes 23 of the 30 bytes, so only 7 of the 16 zeros are taken and the robot is
  // unplugged. The later boot strings do nothing, leaving bootResets at 1, and serialBytes stops
  // at 30.
  config.faults.unplugAfter = 30;
  Robot robot(config);
  EXPECT_FALSE(robot.unplugged());
  Talk(robot, BootEntry());
  EXPECT_FALSE(robot.unplugged());
  Talk(robot, Steps{{Repeat(0, 16), 9600, kNothing}});
  EXPECT_TRUE(robot.unplugged());
  Talk(robot, Steps{{kBootOn, 230400, kNothing}, {kReset, 230400, kNothing}});
  EXPECT_EQ(robot.bootResets(), 1);
  EXPECT_NE(
      robot.RecordJson().find("\"serialBytes\":30,\"serialBauds\":[{\"baud\":9600,\"bytes\":7},"
                              "{\"baud\":230400,\"bytes\":23}],\"unplugged\":true"),
      std::string::npos);

  // With 0 the robot is unplugged from construction, before any byte.
  config.faults.unplugAfter = 0;
  EXPECT_TRUE(Robot(config).unplugged());
}

TEST(SerialRobot, PaceTakesTheWireTimeAndTheEraseTime) {
  RobotConfig config;
  config.pace = true;
  // With pacing on, SerialInput sleeps the 150 ms erase time plus the time the bytes take on the
  // wire.
  config.eraseMs = 150;
  Robot robot(config);
  Talk(robot, BootEntry() + Sync());
  const auto start = std::chrono::steady_clock::now();
  Talk(robot, Erase());
  // 0x55 in and 0xAA out at 9600 take about 2 ms more.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(152));
}

TEST(SerialRobot, BusyTimeIsHandedToTheServer) {
  RobotConfig config;
  // Without pacing the robot only accumulates busy time: 40 for the erase plus 3 for each of the
  // two writes gives 46. TakeBusyMs hands it over and resets it, so the second call returns 0.
  config.eraseMs = 40;
  config.programMs = 3;
  Robot robot(config);
  Talk(robot, ToKernel() + Write(0, kBlockA) + Write(0x80, kBlockB));
  EXPECT_EQ(robot.TakeBusyMs(), 46);
  EXPECT_EQ(robot.TakeBusyMs(), 0);
}

}  // namespace
}  // namespace kaviro::sim
