// One write of one robot, as the command line and the web page run it: the
// checks that need no robot, then the write procedure with a record, front
// end and link session of its own, then the explanation of its end. The
// dialog starts its writes itself, through WriteJob.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "image/image.h"
#include "job/job.h"
#include "link/link_trace.h"
#include "report/checks.h"
#include "report/events.h"
#include "report/image_plan.h"
#include "report/language.h"
#include "report/outcome.h"

namespace kaviro::cli {

// What one write needs once its checks have passed.
struct OneWrite {
  bool hid = false;
  std::string device;  // the port or bridge as the user named it
  ImageBytes firmware;
  std::int32_t firmwareLength = 0;
  ImagePlan plan;
  std::filesystem::path kernelDirectory;  // the folder the link's kernel file lies in
  Language language = Language::kEnglish;
  bool flashLimitRaised = false;  // the flash size given is above the default
  LinkTrace* trace = nullptr;     // where every byte is recorded (--trace); null: nowhere
};

// The checks of the firmware before the robot is touched: readable, every
// record sound (wrong checksums let pass with ignoreChecksums), holding
// data, within flashSize. On success the image and its plan are in *write.
bool CheckFirmware(const std::string& file, std::uint32_t flashSize, bool ignoreChecksums,
                   Audience audience, OneWrite* write, Stop* stop);

// How a front end runs the procedure: the command line on a worker thread
// that turns an interrupt into AbortWrite(write), the web page in place.
using ProcedureRunner =
    std::function<void(const WriteContext& write, const std::function<void()>& procedure)>;

// Runs the write through frontEnd (made for write.device and write.hid)
// and shows its end there. Returns the end, with the figures of the plan
// and the time the procedure took.
WriteEnd RunOneWrite(OneWrite write, FrontEnd& frontEnd, const ProcedureRunner& run = {});

}  // namespace kaviro::cli
