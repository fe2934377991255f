// placeholder: the serial write procedure
#include "flash/flash.h"
namespace kaviro {
unsigned RunSerialWrite(void*) { return 0; }
}  // namespace kaviro
