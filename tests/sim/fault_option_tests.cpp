// `--fault` texts of kaviro-sim.
#include <gtest/gtest.h>

#include <functional>

#include "sim/robot.h"

namespace kaviro::sim {
namespace {

// Each case pairs one `--fault` text with a check on the single Faults field, or pair of fields,
// that ParseFaultOption should have set from it.
struct Case {
  const char* text;
  std::function<bool(const Faults&)> applied;
};

// The values mix decimal, 0x and 0X hex, and zero where zero is a legal value. "bad-sum=0x80"
// without a count must leave badSumTimes at -1, while "bad-sum=0x80:2" sets it to 2.
TEST(FaultOption, EveryNameSetsItsField) {
  const Case cases[] = {
      {"no-sync", [](const Faults& f) { return f.noSyncAnswer; }},
      {"wrong-sync=0x11", [](const Faults& f) { return f.wrongSyncAnswer == 0x11; }},
      {"sync-at=22", [](const Faults& f) { return f.syncAnswerAttempt == 22; }},
      {"erase-zeros=3", [](const Faults& f) { return f.eraseZeros == 3; }},
      {"erase-answer=0", [](const Faults& f) { return f.eraseAnswer == 0; }},
      {"download-answer=0xff", [](const Faults& f) { return f.downloadAnswer == 0xFF; }},
      {"kernel-echo=17", [](const Faults& f) { return f.kernelEchoIndex == 17; }},
      {"write-fail=0x180", [](const Faults& f) { return f.writeFailAddress == 0x180; }},
      {"write-answer=0x80:0x42",
       [](const Faults& f) { return f.writeAnswerAddress == 0x80 && f.writeAnswer == 0x42; }},
      {"no-write-answer=256", [](const Faults& f) { return f.noWriteAnswerAddress == 256; }},
      {"bad-sum=0x80",
       [](const Faults& f) { return f.badSumAddress == 0x80 && f.badSumTimes == -1; }},
      {"bad-sum=0x80:2",
       [](const Faults& f) { return f.badSumAddress == 0x80 && f.badSumTimes == 2; }},
      {"no-verify-answer=0", [](const Faults& f) { return f.noVerifyAnswerAddress == 0; }},
      {"bad-command-echo=0x10000",
       [](const Faults& f) { return f.badCommandEchoAddress == 0x10000; }},
      {"bad-address-echo=128", [](const Faults& f) { return f.badAddressEchoAddress == 128; }},
      {"hid-silent-after=5", [](const Faults& f) { return f.hidSilentAfter == 5; }},
      {"unplug-after=0X1F", [](const Faults& f) { return f.unplugAfter == 0x1F; }},
  };
  for (const Case& c : cases) {
    // A fresh Faults for each text, so a check sees only what its own text set and not a field
    // left over from an earlier case.
    Faults faults;
    std::string error;
    // The parser's error text is streamed after the text, so a refused case shows its reason.
    EXPECT_TRUE(ParseFaultOption(c.text, &faults, &error)) << c.text << ": " << error;
    EXPECT_TRUE(c.applied(faults)) << c.text;
  }
}

// The refused texts are an unknown name, a value on a flag that takes none, a missing value,
// values outside a byte (256, -1), "sync-at=0", trailing junk, a bare hex prefix, a missing second
// part, a count that is no number, a number too large for the field, and the empty string. Each
// must also leave a non-empty error.
TEST(FaultOption, RefusesWhatDoesNotFit) {
  for (const char* text :
       {"no-sink", "no-sync=1", "wrong-sync", "wrong-sync=256", "wrong-sync=-1", "sync-at=0",
        "write-fail=", "write-fail=12k", "write-fail=0x", "write-answer=0x80",
        "write-answer=0x80:0x100", "bad-sum=1:x", "unplug-after=99999999999", ""}) {
    Faults faults;
    std::string error;
    EXPECT_FALSE(ParseFaultOption(text, &faults, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  std::string error;
  Faults faults;
  // The exact wording matters: the pty test expects the same "unknown fault" text on the program's
  // stderr.
  ParseFaultOption("no-sink", &faults, &error);
  EXPECT_EQ(error, "unknown fault 'no-sink'");
}

}  // namespace
}  // namespace kaviro::sim
