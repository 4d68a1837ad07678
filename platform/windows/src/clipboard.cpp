// The clipboard (Unicode text) and MessageBeep.
//
// The clipboard holds one text for the process's windows. GetClipboardData answers a
// handle that is the address of the text, valid until the clipboard changes, as the
// handheld platform's memory handles are; SetClipboardData takes such a handle (the address
// of a NUL-terminated UTF-16 text) and keeps a copy.
#include <cstring>
#include <mutex>

#include "internal.h"
#include "plat/clipboard.h"
#include "plat/kernel.h"

namespace plat::win {
namespace {

struct Clipboard {
  std::mutex lock;
  DWORD openedBy = 0;  // thread that has it open
  bool hasText = false;
  std::u16string text;
  std::vector<UINT> beeps;
};

Clipboard& clip() {
  static Clipboard* c = new Clipboard();
  return *c;
}

}  // namespace

std::vector<UINT> Beeps() {
  std::lock_guard<std::mutex> g(clip().lock);
  return clip().beeps;
}

void SetClipboardText(const std::u16string& text) {
  std::lock_guard<std::mutex> g(clip().lock);
  clip().text = text;
  clip().hasText = true;
}

}  // namespace plat::win

using namespace plat::win;

BOOL OpenClipboard(HWND) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  DWORD me = GetCurrentThreadId();
  if (c.openedBy && c.openedBy != me) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.openedBy = me;
  return TRUE;
}

BOOL CloseClipboard() {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  c.openedBy = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  c.hasText = false;
  c.text.clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (uFormat != CF_UNICODETEXT || !hMem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  c.text = reinterpret_cast<LPCWSTR>(hMem);
  c.hasText = true;
  return reinterpret_cast<HANDLE>(const_cast<char16_t*>(c.text.c_str()));
}

HANDLE GetClipboardData(UINT uFormat) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (uFormat != CF_UNICODETEXT || !c.hasText) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(const_cast<char16_t*>(c.text.c_str()));
}

BOOL IsClipboardFormatAvailable(UINT format) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  return format == CF_UNICODETEXT && c.hasText ? TRUE : FALSE;
}

BOOL MessageBeep(UINT uType) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  c.beeps.push_back(uType);
  return TRUE;
}
