// The link in a web page: the page's JavaScript holds the granted Web Serial
// port or WebHID device and gives the module its operations (web/link.js).
// Internal to the web link files.
#pragma once

#include <cstdint>
#include <string>

#include "link/link_report.h"

namespace kaviro {

// Notes the page's last failure with the operation that met it.
void NoteWebLinkFailure(LinkOperation operation);

// Milliseconds of the page's steady clock.
std::int64_t WebNowMs();

}  // namespace kaviro
