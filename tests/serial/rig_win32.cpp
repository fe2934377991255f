// No pseudo-terminals here: the line rig is the in-process robot. The real
// Win32 port code runs against kaviro-sim in the script test instead.
#include "write_fixture.h"

namespace kaviro::testing {

std::unique_ptr<Rig> MakeLineRig() { return MakeFakeRig(); }

}  // namespace kaviro::testing
