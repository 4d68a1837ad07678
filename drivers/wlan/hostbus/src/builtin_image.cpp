// The built-in firmware image, compiled in from the generated array text.
#include "talvex/hostbus.h"

namespace {

alignas(4) const uint8_t kBuiltinImage[] = {
#include "radiofw_builtin.inc"
};
static_assert(sizeof kBuiltinImage == FW_IMAGE_SIZE);

}  // namespace

const uint8_t* RadioFirmwareImage() { return kBuiltinImage; }
ULONG RadioFirmwareImageLength() { return sizeof kBuiltinImage; }
