// CertKeeper as a module of the inbox fuzz target (its code and resources): the Security
// Manager, the mode a start without arguments shows.
#include <string>

#include "certkeeper/certkeeper.h"
#include "plat/visibility.h"

extern "C" KV_EXPORT int InboxFuzzRun(HINSTANCE self) {
  std::u16string line;
  return WinMain(self, nullptr, line.data(), SW_SHOWNORMAL);
}
