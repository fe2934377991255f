// The one write driver that the command line and the web page share: each
// write brings its own record, front end and link session, so two writes in
// one process follow each other without anything reset between them, and
// the dialog's record and front end see none of it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "job/job.h"
#include "report/write_driver.h"
#include "write_fixture.h"

namespace kaviro::testing {
namespace {

using cli::WriteEnd;

class OneWriteTest : public SerialWriteTest {
 protected:
  // One write of image to port 1 through the driver, on a worker thread as
  // the command line runs it; the JSON lines it emitted go to lines_.
  WriteEnd Write(const std::vector<std::uint8_t>& image) {
    cli::OneWrite write;
    write.device = "port 1";
    write.firmware = std::make_unique<std::uint8_t[]>(image.size());
    std::copy(image.begin(), image.end(), write.firmware.get());
    write.firmwareLength = static_cast<std::int32_t>(image.size());
    write.plan = cli::PlanImage(write.firmware.get(), write.firmwareLength, 0xE000);
    write.kernelDirectory = dir_;
    cli::JsonFeedback frontEnd(1, write.device, false, cli::Language::kEnglish,
                               cli::Verbosity::kNormal,
                               [this](const std::string& line) { lines_.push_back(line); });
    return cli::RunOneWrite(std::move(write), frontEnd,
                            [](const WriteContext&, const auto& procedure) {
                              std::thread worker(procedure);
                              worker.join();
                            });
  }

  std::vector<std::string> lines_;
};

TEST_F(OneWriteTest, TwoWritesInOneProcessShareNothing) {
  rig_ = MakeFakeRig();
  rig_->Start({}, 0xE000);
  ASSERT_TRUE(rig_->RefuseOpen(1));
  // The dialog's own write record says "aborted" and holds a kernel folder
  // without the kernel file: a driver's write that read either would fail.
  WriteJob.abort.store(1);
  WriteJob.kernelDirectory = dir_ / "elsewhere";
  const std::vector<std::uint8_t> image = StandardFirmware();

  const WriteEnd refused = Write(image);
  EXPECT_EQ(refused.result, WriteEnd::Result::kFailed);
  EXPECT_EQ(refused.stage, cli::Stage::kConnect);
  EXPECT_EQ(refused.robot, cli::RobotState::kUntouched);

  const WriteEnd written = Write(image);
  EXPECT_EQ(written.result, WriteEnd::Result::kWritten);
  EXPECT_EQ(written.exitCode, 0);
  EXPECT_EQ(written.link.fault, LinkFault::kNone);
  ASSERT_FALSE(lines_.empty());
  EXPECT_NE(lines_.back().find("\"written\""), std::string::npos) << lines_.back();

  // Nothing went through the dialog's record or front end.
  EXPECT_TRUE(feedback_.events().empty());
  EXPECT_EQ(WriteJob.busy.load(), 0);
  EXPECT_EQ(WriteJob.abort.load(), 1);
  const RobotRecord record = rig_->Stop();
  EXPECT_EQ(record.blocksWritten.size(), 8u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), record.flash.begin()));
}

}  // namespace
}  // namespace kaviro::testing
