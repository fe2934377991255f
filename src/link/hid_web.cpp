// The USB HID bridge over WebHID: the device the page holds, its reports
// exchanged through the page's JavaScript and suspended on with Asyncify.
#include <emscripten.h>

#include "job/job.h"
#include "link/hid.h"
#include "link/web_link.h"

namespace kaviro {

namespace {

// The page's JavaScript, kept as written.
// clang-format off
// 1 opened, 0 not (the page's device is missing or not the robot's bridge).
EM_ASYNC_JS(int, web_hid_open, (), { return (await Module.kaviroLink.hidOpen()) ? 1 : 0; });
EM_ASYNC_JS(void, web_hid_close, (), { await Module.kaviroLink.hidClose(); });
// 1 sent, 0 the time ran out, -1 the device failed.
EM_ASYNC_JS(int, web_hid_send, (const std::uint8_t* report, int size, int ms),
            { return await Module.kaviroLink.hidSend(HEAPU8.slice(report, report + size), ms); });
// 1 with the report's bytes after its ID at report + 1, 0 none came within
// ms (or an abort woke it), -1 the device failed.
EM_ASYNC_JS(int, web_hid_receive, (std::uint8_t * report, int size, int ms), {
  const got = await Module.kaviroLink.hidReceive(ms);
  if (typeof got === 'number') return got;
  HEAPU8.fill(0, report, report + size);
  HEAPU8.set(got.subarray(0, size - 1), report + 1);
  return 1;
});
// clang-format on

class WebHidDevice final : public HidDevice {
 public:
  ~WebHidDevice() override { web_hid_close(); }

  bool WriteReport(const BridgeReport& report, int timeoutMs) override {
    const int sent = web_hid_send(report.data(), HID_REPORT_SIZE, timeoutMs);
    if (sent < 0) NoteWebLinkFailure(LinkOperation::kWrite);
    return sent == 1;
  }

  bool ReadReport(BridgeReport& report, int timeoutMs) override {
    const int got = web_hid_receive(report.data(), HID_REPORT_SIZE, timeoutMs);
    if (got < 0) {
      NoteWebLinkFailure(LinkOperation::kRead);
    } else if (got == 0) {
      NoteLinkOutcome(LinkOutcome::kSilent);
    }
    return got == 1;
  }
};

}  // namespace

// The page lists its devices itself, with the browser's own chooser.
std::vector<RobotHidInfo> ListRobotHids() { return {}; }

// The one device the page was handed; there are no paths to choose from.
HidHandle OpenSystemRobotHid(const std::string& /*onlyPath*/) {
  if (!web_hid_open()) {
    NoteWebLinkFailure(LinkOperation::kOpen);
    return nullptr;
  }
  ClearLinkFault();
  return std::make_unique<WebHidDevice>();
}

}  // namespace kaviro
