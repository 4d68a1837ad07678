// The configuration editor as a module of the inbox fuzz target (its code and resources): its
// main dialog, over which the fuzz target opens Manage Profiles.
#include "plat/visibility.h"
#include "plat/windows.h"
#include "startup.h"

extern "C" KV_EXPORT int InboxFuzzRun(HINSTANCE self) { return WinMain(self, nullptr, u"", SW_SHOW); }
