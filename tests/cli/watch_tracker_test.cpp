// What write --watch decides as robots come and go, step by step: the
// tracker alone, without devices or processes.
#include "report/watch_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace kaviro::cli {
namespace {

// Robot builds a device that counts as a robot, because its last field is true. Its bus place is
// always "1-2" and the port fills the fourth field too. The serial defaults to "S", so b and c in
// the cases below get their own serials "T" and "U".
PluggedDevice Robot(const std::string& port, const std::string& serial = "S") {
  return {port, serial, "1-2", port, true};
}
// Other has no serial and no bus place, and its last field is false. The cases expect the tracker
// to report it as "ignore" and never write it.
PluggedDevice Other(const std::string& port) { return {port, "", "", port, false}; }

// Show turns an action into one short string, so a step's actions compare as a vector of strings.
// For example, the second write of robot 1 on port a reads "write 1#2 a", where the number after #
// is the attempt, which rises on each replug.
std::string Show(const WatchAction& action) {
  switch (action.kind) {
    case WatchAction::Kind::kWrite:
      return "write " + std::to_string(action.robotId) + "#" + std::to_string(action.attempt) +
             " " + action.device.port;
    case WatchAction::Kind::kIgnore:
      return "ignore " + action.device.port;
    case WatchAction::Kind::kUnplugged:
      return "unplugged " + std::to_string(action.robotId);
    case WatchAction::Kind::kHeld:
      return "held " + std::to_string(action.robotId);
  }
  // This return is reached only for a kind value outside the four cases above.
  return "?";
}

// Look is one rescan. present holds the devices seen now, and gone holds the ports the system
// reported removed. That lets the tracker see an unplug even when the same device is back in
// present, as in the quick-replug case.
struct Look {
  Look(std::vector<PluggedDevice> present, std::vector<std::string> gone = {})
      : present(std::move(present)), gone(std::move(gone)) {}
  std::vector<PluggedDevice> present;
  std::vector<std::string> gone;
};
// End stands for a write of robotId finishing with result.
struct End {
  int robotId;
  WatchTracker::Result result;
};
// A step is either a rescan or a finished write, with the actions it must produce, in order.
struct Step {
  std::variant<Look, End> what;
  std::vector<std::string> want;
};
// limit goes to the WatchTracker constructor. At 0 it holds nothing back, as three robots at once
// show, and at 1 or 2 it acts as --count. written, failed, running and done are the totals checked
// after the last step.
struct Case {
  const char* name;
  int limit;
  std::vector<Step> steps;
  int written, failed, running;
  bool done;
};

constexpr auto kWritten = WatchTracker::Result::kWritten;
constexpr auto kFailed = WatchTracker::Result::kFailed;
constexpr auto kAborted = WatchTracker::Result::kAborted;

TEST(WatchTracker, DecidesWhatToWriteAsRobotsComeAndGo) {
  // Robot ids are handed out in order of first sight, starting at 1, as the expected "write 1#1 a"
  // and "write 2#1 b" show.
  const PluggedDevice a = Robot("a"), b = Robot("b", "T"), c = Robot("c", "U");
  const std::vector<Case> cases = {
      {"a robot left plugged in is written once, and again after a replug",
       0,
       {{Look{{a}}, {"write 1#1 a"}},
        {End{1, kWritten}, {}},
        {Look{{a}}, {}},
        {Look{{a}}, {}},
        {Look{{}}, {"unplugged 1"}},
        {Look{{a}}, {"write 1#2 a"}},
        {End{1, kWritten}, {}}},
       2,
       0,
       0,
       false},
      {"robots that appear together are written together",
       0,
       {{Look{{a, b}}, {"write 1#1 a", "write 2#1 b"}}, {Look{{a, b, c}}, {"write 3#1 c"}}},
       0,
       0,
       3,
       false},
      {"a failed robot is tried again only when replugged",
       0,
       {{Look{{a}}, {"write 1#1 a"}},
        {End{1, kFailed}, {}},
        {Look{{a}}, {}},
        {Look{{}}, {"unplugged 1"}},
        {Look{{a}}, {"write 1#2 a"}},
        {End{1, kWritten}, {}}},
       1,
       0,
       0,
       false},
      {"a robot replugged during its write is written again after it",
       0,
       {{Look{{a}}, {"write 1#1 a"}},
        {Look{{}}, {"unplugged 1"}},
        {Look{{a}}, {}},
        {End{1, kFailed}, {"write 1#2 a"}}},
       0,
       0,
       1,
       false},
      {"a replug quicker than the rescan is seen through the system's removal",
       0,
       {{Look{{a}}, {"write 1#1 a"}},
        {End{1, kWritten}, {}},
        {Look{{a}, {"a"}}, {"unplugged 1", "write 1#2 a"}}},
       1,
       0,
       1,
       false},
      {"a device that is no robot is reported once while it stays",
       0,
       {{Look{{Other("x")}}, {"ignore x"}},
        {Look{{Other("x")}}, {}},
        {Look{{}}, {}},
        {Look{{Other("x"), a}}, {"ignore x", "write 1#1 a"}}},
       0,
       0,
       1,
       false},
      {"another serial number on the same port is another robot, written once the port is free",
       0,
       {{Look{{Robot("p", "S1")}}, {"write 1#1 p"}},
        {Look{{Robot("p", "S2")}}, {"unplugged 1"}},
        {End{1, kFailed}, {"write 2#1 p"}},
        {End{2, kWritten}, {}}},
       1,
       1,
       0,
       false},
      {"--count holds back robots beyond it, and lets one in when a write fails",
       2,
       {{Look{{a, b, c}}, {"write 1#1 a", "write 2#1 b", "held 3"}},
        {Look{{a, b, c}}, {}},
        {End{1, kWritten}, {}},
        {End{2, kFailed}, {"write 3#1 c"}},
        {End{3, kWritten}, {}}},
       2,
       1,
       0,
       true},
      {"a held robot unplugged is no longer held",
       1,
       {{Look{{a, b}}, {"write 1#1 a", "held 2"}},
        {Look{{a}}, {"unplugged 2"}},
        {End{1, kFailed}, {}},
        {Look{{a, b}}, {"write 2#1 b"}}},
       0,
       1,
       1,
       false},
      {"an aborted write is neither written nor failed",
       0,
       {{Look{{a}}, {"write 1#1 a"}}, {End{1, kAborted}, {}}},
       0,
       0,
       0,
       false},
  };
  // Each case gets a fresh tracker, so ids, attempts and totals start over.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    WatchTracker tracker(test.limit);
    // Steps run in order, because each decision rests on what earlier looks and ends left in the
    // tracker.
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
      const Step& step = test.steps[i];
      std::vector<WatchAction> actions;
      if (const Look* look = std::get_if<Look>(&step.what)) {
        actions = tracker.Update(look->present, look->gone);
      } else {
        const End& end = std::get<End>(step.what);
        actions = tracker.Ended(end.robotId, end.result);
      }
      std::vector<std::string> got;
      for (const WatchAction& action : actions) got.push_back(Show(action));
      // "step i" marks the failing step within the case named by SCOPED_TRACE.
      EXPECT_EQ(got, step.want) << "step " << i;
    }
    // In the --count case, robots 1 and 3 end written, robot 2 failed and nothing runs. That gives
    // 2, 1 and 0, and Done is true because 2 written reaches the limit of 2.
    EXPECT_EQ(tracker.Written(), test.written);
    EXPECT_EQ(tracker.Failed(), test.failed);
    EXPECT_EQ(tracker.Running(), test.running);
    EXPECT_EQ(tracker.Done(), test.done);
  }
}

// After robot 1 is written, a second end for it and an end for id 7, which was never handed out,
// both give no actions. They leave the totals at 1 written and 0 failed.
TEST(WatchTracker, AnEndOfAnUnknownOrFinishedWriteChangesNothing) {
  WatchTracker tracker;
  tracker.Update({Robot("a")});
  tracker.Ended(1, kWritten);
  EXPECT_TRUE(tracker.Ended(1, kFailed).empty());
  EXPECT_TRUE(tracker.Ended(7, kFailed).empty());
  EXPECT_EQ(tracker.Written(), 1);
  EXPECT_EQ(tracker.Failed(), 0);
  EXPECT_EQ(tracker.Running(), 0);
}

}  // namespace
}  // namespace kaviro::cli
