// Bad inputs the procedures meet in process, on every platform.
#include <gtest/gtest.h>

#include <filesystem>

#include "faulty_bridge.h"
#include "faulty_cable.h"
#include "flash/flash.h"
#include "image/image.h"
#include "sweep.h"

namespace kaviro::testing {
namespace {

class BadInput : public SweepTest {};

// Both front ends read the firmware file on the Write command, before the
// worker starts; a file removed in between is written as it was read.
TEST_F(BadInput, AFirmwareFileRemovedBeforeTheWorkerStartsIsWrittenAsRead) {
  const std::vector<std::uint8_t> image = SweepFirmware();
  const std::filesystem::path file = dir_ / "firmware.mot";
  for (const bool hid : {false, true}) {
    SCOPED_TRACE(hid ? "USB HID" : "serial");
    feedback_.Clear();
    ResetHidRing();
    WriteMot(file, 0, image);
    const long arrays = LiveArrays();
    std::int32_t length = 0;
    WriteJob.firmwareImage = LoadMotImage(file, &length);
    WriteJob.firmwareLength = length;
    ASSERT_TRUE(WriteJob.firmwareImage);
    std::filesystem::remove(file);

    sim::Robot robot;
    if (hid) {
      FaultyBridge bridge(&robot, &feedback_, {});
      RunOnWorker(RunHidWrite);
      EXPECT_TRUE(CheckEnd(Succeeds(), Fault::kClean, arrays, bridge.opens(), bridge.closes(),
                           robot.Flash(), image));
    } else {
      FaultyCable cable(&robot, &feedback_, {});
      RunOnWorker(RunSerialWrite);
      EXPECT_TRUE(CheckEnd(Succeeds(), Fault::kClean, arrays, cable.opens(), cable.closes(),
                           robot.Flash(), image));
    }
  }
}

}  // namespace
}  // namespace kaviro::testing
