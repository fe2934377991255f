// A port another program has open: check calls it a problem, write warns of
// it before it starts. The virtual robot at the far end of its
// pseudo-terminal is the robot, not another program.
#include "cli_fixture.h"

namespace kaviro::testing {
namespace {

class CliSharedPortTest : public CliTest {};

TEST_F(CliSharedPortTest, AnotherProgramOnThePortIsAProblemForCheckAndAWarningForWrite) {
  const std::string port = StartSim();
  const std::string kernels = (dir_ / "kernels").string();
  ASSERT_EQ(Run({"check", "-p", port, "--kernel-dir", kernels, "--lang", "en"}), 0) << Err();
  EXPECT_FALSE(Contains(Err(), "also open")) << Err();

  const pid_t holder =
      Spawn({"/bin/sh", "-c", "exec sleep 60 <" + port}, dir_ / "holder.out", dir_ / "holder.err");
  ASSERT_GT(holder, 0);
  const std::string pid = std::to_string(holder);
  // Until the shell has opened the port and become sleep.
  for (int tries = 0; tries < 100 && !Contains(ReadText("/proc/" + pid + "/comm"), "sleep");
       ++tries) {
    usleep(50000);
  }

  EXPECT_EQ(Run({"check", "-p", port, "--kernel-dir", kernels, "--lang", "en"}), 2);
  EXPECT_TRUE(Contains(Err(), "FAIL  port " + port + ": opens, but other programs have it open"))
      << Err();
  EXPECT_TRUE(Contains(Err(), "also open in sleep (PID " + pid + ")")) << Err();
  EXPECT_TRUE(Contains(Err(), "close those programs, then check again")) << Err();
  EXPECT_FALSE(Contains(Out() + Err(), "ok    port")) << Out();
  EXPECT_EQ(Run({"check", "-p", port, "--kernel-dir", kernels, "--json"}), 2);
  EXPECT_TRUE(Contains(Out(), "\"reason\":\"port-shared\"")) << Out();

  // The write goes ahead (the user may know better) and says so first.
  ASSERT_EQ(Run(Write({"-p", port, "--lang", "en"}), 120000), 0) << Err();
  EXPECT_TRUE(Lines(Err()).front().starts_with("kaviro-cli: warning: sleep (PID " + pid +
                                               ") also has " + port + " open"))
      << Err();
  kill(holder, SIGKILL);
  WaitExit(holder, 5000);
  ExpectWritten(0);
}

}  // namespace
}  // namespace kaviro::testing
