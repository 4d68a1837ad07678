// A module that only carries icons: the tests read them from its file with ExtractIconExW
// without loading it.
#include "plat/visibility.h"

extern "C" KV_EXPORT int KvIconsModule() { return 0; }
