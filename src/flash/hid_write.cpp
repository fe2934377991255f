// placeholder: the USB HID write procedure
#include "flash/flash.h"
namespace kaviro {
unsigned RunHidWrite(void*) { return 0; }
}  // namespace kaviro
