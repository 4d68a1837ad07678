// The diagnostics program as a module of the inbox fuzz target (its code and resources): its
// page frame with every page it has, the two that only another page creator adds among them.
#include "plat/visibility.h"
#include "wydiag/wydiag.h"

namespace {

void EveryPage(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host) {
  for (int page : {wydiag::kPingPage, wydiag::kTracePage, wydiag::kKnownApsPage, wydiag::kKnownPeersPage,
                   wydiag::kLinkPingPage})
    wydiag::AddDiagPage(mainDialog, pageList, host, page);
}

}  // namespace

extern "C" KV_EXPORT int InboxFuzzRun(HINSTANCE self) { return wydiag::RunProgram(self, EveryPage); }
