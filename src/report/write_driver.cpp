/*
 * Checks a firmware file and then runs one write with it. CheckFirmware loads the file and plans
 * the image against the flash size before any robot is touched. RunOneWrite takes the OneWrite by
 * value and moves the image into a fresh job record. It runs the serial or HID procedure over a
 * link bound to that job, times it, and turns the front end's facts into the WriteEnd it shows and
 * returns.
 */
#include "report/write_driver.h"

#include <chrono>
#include <utility>

#include "flash/flash.h"
#include "link/link_session.h"

namespace kaviro::cli {

namespace {

std::int64_t NowMs() {
  using namespace std::chrono;
  // The steady clock keeps the measured time unaffected by changes to the wall clock.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool CheckFirmware(const std::string& file, std::uint32_t flashSize, bool ignoreChecksums,
                   Audience audience, OneWrite* write, Stop* stop) {
  if (!LoadFirmware(file, &write->firmware, &write->firmwareLength, stop, ignoreChecksums,
                    audience)) {
    return false;
  }
  // The plan is made only from an image that loaded; CheckFits decides the result.
  write->plan = PlanImage(write->firmware.get(), write->firmwareLength, flashSize);
  return CheckFits(write->plan, flashSize, stop, audience);
}

WriteEnd RunOneWrite(OneWrite write, FrontEnd& frontEnd, const ProcedureRunner& run) {
  WriteJobRecord job;
  // From here the image belongs to the job, and write.firmware is empty.
  job.firmwareImage = std::move(write.firmware);
  job.firmwareLength = write.firmwareLength;
  job.kernelDirectory = write.kernelDirectory;
  // The link gets the job's abort flag, so aborting the job reaches the link.
  LinkSession link(&job.abort);
  link.SetTrace(write.trace);
  WriteContext context{&job, &frontEnd, &link};
  frontEnd.WatchLink(&link);

  const auto procedure = [&] {
    if (write.hid) {
      RunHidWrite(&context);
    } else {
      RunSerialWrite(&context);
    }
  };
  const std::int64_t start = NowMs();
  // Without a runner the procedure runs on this thread.
  if (run) {
    run(context, procedure);
  } else {
    procedure();
  }
  const std::int64_t milliseconds = NowMs() - start;

  WriteFacts facts = frontEnd.Facts();
  facts.flashLimitRaised = write.flashLimitRaised;
  WriteEnd end = Explain(facts, write.language);
  // A bridge is known by the path the link opened, once it has opened one.
  const std::string opened = link.Report().opened;
  // A HID write that opened a path reports that path; a serial write, or a HID write that opened
  // nothing, reports the name the user gave.
  end.device = write.hid && !opened.empty() ? opened : write.device;
  end.figures.blocks = write.plan.writtenBlocks;
  end.figures.blankBlocks = write.plan.blankBlocks;
  // Only written blocks count, not blank ones: 10 blocks give 10 × BLOCK_SIZE bytes, computed in
  // 64 bits.
  end.figures.bytes = std::int64_t{write.plan.writtenBlocks} * BLOCK_SIZE;
  end.figures.milliseconds = milliseconds;
  frontEnd.End(end);
  return end;
}

}  // namespace kaviro::cli
