/*
 * Turns a Web Serial failure that the page's link script met into a LinkReport, and supplies the
 * millisecond clock that the web port's read timer runs on. Right after a failing call,
 * NoteWebLinkFailure asks the script for a fault code, the device name and its words, then hands
 * them to NoteLinkFailure.
 */
#include "link/web_link.h"

#include <emscripten.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace kaviro {

namespace {

// The page's JavaScript, kept as written.
// clang-format off
// The kinds web/link.js tells apart, from the DOMException it met.
EM_JS(int, web_link_fault, (), { return Module.kaviroLink.fault(); });
EM_JS(char*, web_link_words, (), { return allocateUTF8(Module.kaviroLink.words()); });
EM_JS(char*, web_link_device, (), { return allocateUTF8(Module.kaviroLink.device()); });
// clang-format on

std::string Take(char* text) {
  // The text from allocateUTF8 is freed when owner goes out of scope, after the copy is made; a
  // null text gives an empty string.
  const std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
  return text ? std::string(text) : std::string();
}

// Codes other than 1 to 4 become kOther.
LinkFault FaultOf(int code) {
  switch (code) {
    case 1:
      return LinkFault::kNotFound;
    case 2:
      return LinkFault::kPermission;
    case 3:
      return LinkFault::kBusy;
    case 4:
      return LinkFault::kGone;
    default:
      return LinkFault::kOther;
  }
}

}  // namespace

void NoteWebLinkFailure(LinkOperation operation) {
  LinkReport failure;
  failure.fault = FaultOf(web_link_fault());
  failure.operation = operation;
  failure.device = Take(web_link_device());
  failure.systemText = Take(web_link_words());
  NoteLinkFailure(std::move(failure));
}

// steady_clock, so a change of the wall clock cannot move a read's deadlines.
std::int64_t WebNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kaviro
