// What a message posted by another process may be, and which of the program's own messages a
// window takes from outside. Another process's addresses mean nothing here, so of the system's
// messages only those made of numbers and handles cross; a program's own message (WM_USER and
// above) crosses only to a window whose program said it takes that message from outside
// (ChangeWindowMessageFilterEx), or to the owner of an icon with it as its callback message.
// The receiving process decides (DrainInbox asks TakesFromOutside), since anything may be
// written into its inbox; the window's entry in the device's table tells posters beforehand,
// so they hear the refusal where they post.
#include <algorithm>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"

namespace plat::win {
namespace {

bool NumbersOnlySystemMessage(UINT msg, LPARAM lp) {
  switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_QUIT:
    case WM_CANCELMODE:
    case WM_CONTEXTMENU:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_HOTKEY:
      return true;
    case WM_TIMER:
      return lp == 0;  // with a procedure, lParam is its address
    default:
      // Keys and characters; the pointer's buttons and moves.
      return (msg >= WM_KEYDOWN && msg <= WM_SYSCHAR) || (msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONUP);
  }
}

}  // namespace

CrossPost ClassifyCrossPost(UINT msg, LPARAM lp) {
  if (msg > 0xFFFF) return CrossPost::kBadNumber;
  if (msg >= kPrivateFirst && msg <= kPrivateLast) return CrossPost::kPrivate;
  if (msg >= WM_USER) return CrossPost::kProgram;
  return NumbersOnlySystemMessage(msg, lp) ? CrossPost::kNumbers : CrossPost::kPointer;
}

bool TakesFromOutside(HWND h, UINT msg, LPARAM lp) {
  {
    std::lock_guard<std::mutex> g(state().lock);
    auto w = FindLocked(h);
    if (!w) return false;
    // The reads of a window name any window of the process; everything else goes to
    // top-level windows, which are what other processes find.
    if (msg == kRemoteQuery) return true;
    if (w->style & WS_CHILD) return false;
    if (msg == kSnapshotRequest) return true;
    switch (ClassifyCrossPost(msg, lp)) {
      case CrossPost::kNumbers:
        return true;
      case CrossPost::kProgram:
        if (std::find(w->fromOutside.begin(), w->fromOutside.end(), msg) != w->fromOutside.end()) return true;
        break;
      default:
        return false;
    }
  }
  return TrayCallbackOf(h, msg);
}

}  // namespace plat::win

using namespace plat::win;

BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, PCHANGEFILTERSTRUCT pChangeFilterStruct) {
  auto fail = [](DWORD error) {
    SetLastError(error);
    return FALSE;
  };
  if (pChangeFilterStruct && pChangeFilterStruct->cbSize != sizeof(CHANGEFILTERSTRUCT))
    return fail(ERROR_INVALID_PARAMETER);
  if (action != MSGFLT_RESET && action != MSGFLT_ALLOW && action != MSGFLT_DISALLOW)
    return fail(ERROR_INVALID_PARAMETER);
  if (action != MSGFLT_RESET && ClassifyCrossPost(message, 0) != CrossPost::kProgram)
    return fail(ERROR_INVALID_PARAMETER);
  DWORD status = MSGFLTINFO_NONE;
  bool found = false, topLevel = false, full = false;
  std::vector<UINT> listed;
  {
    std::lock_guard<std::mutex> g(state().lock);
    if (auto w = FindLocked(hwnd)) {
      found = true;
      auto& list = w->fromOutside;
      const auto at = std::find(list.begin(), list.end(), message);
      if (action == MSGFLT_RESET) {
        list.clear();
      } else if (action == MSGFLT_ALLOW) {
        if (at != list.end())
          status = MSGFLTINFO_ALREADYALLOWED_FORWND;
        else if (list.size() >= static_cast<size_t>(kMessageFilterEntries))
          full = true;
        else
          list.push_back(message);
      } else if (at == list.end()) {
        status = MSGFLTINFO_ALREADYDISALLOWED_FORWND;
      } else {
        list.erase(at);
      }
      topLevel = (w->style & WS_CHILD) == 0;
      listed = list;
    }
  }
  // A window of another process is its own program's to open.
  if (!found) return fail(IsForeignWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
  if (full) return fail(ERROR_NOT_ENOUGH_MEMORY);
  // Posts from outside reach top-level windows only; their entries tell the posters.
  if (topLevel && status == MSGFLTINFO_NONE) RegistrySetFromOutside(hwnd, listed);
  if (pChangeFilterStruct) pChangeFilterStruct->ExtStatus = status;
  return TRUE;
}
