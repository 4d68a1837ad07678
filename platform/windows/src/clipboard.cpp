// The clipboard (Unicode text) and MessageBeep.
//
// The clipboard holds one text for the whole device (a file of the device, replaced whole
// on every change; a named mutex lets one thread of the device open it). GetClipboardData answers a
// handle that is the address of the text, valid until the clipboard changes, as the
// handheld platform's memory handles are; SetClipboardData takes such a handle (the address
// of a NUL-terminated UTF-16 text) and keeps a copy.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "internal.h"
#include "plat/clipboard.h"
#include "plat/device.h"
#include "plat/gcc_false_positive.h"
#include "plat/kernel.h"

namespace plat::win {
namespace {

struct Clipboard {
  std::mutex lock;
  DWORD openedBy = 0;      // thread of this process that has it open
  HANDLE mutex = nullptr;  // the device's clipboard lock, held while open
  std::u16string text;     // the text last read or written here (its address is the handle)
  std::vector<UINT> beeps;
};

Clipboard& clip() {
  static Clipboard* c = new Clipboard();
  return *c;
}

// The device's clipboard: one file (UTF-16 text), replaced whole on every change.
std::filesystem::path ClipFile() { return plat::DeviceRoot() / "run" / "clipboard.txt"; }

bool ReadClip(std::u16string* text) {
  std::ifstream f(ClipFile(), std::ios::binary);
  if (!f) return false;
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  text->assign(bytes.size() / 2, u'\0');
  std::memcpy(text->data(), bytes.data(), text->size() * 2);
  return true;
}

bool WriteClip(const std::u16string& text) {
  auto path = ClipFile();
  plat::MakePrivateDir(path.parent_path());
  auto tmp = path;
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
  tmp += "." + std::to_string(GetCurrentProcessId());
  KV_GCC_FALSE_POSITIVE_END
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
    if (!f) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

std::vector<UINT> Beeps() {
  std::lock_guard<std::mutex> g(clip().lock);
  return clip().beeps;
}

void SetClipboardText(const std::u16string& text) {
  std::lock_guard<std::mutex> g(clip().lock);
  WriteClip(text);
}

}  // namespace plat::win

using namespace plat::win;

BOOL OpenClipboard(HWND) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  DWORD me = GetCurrentThreadId();
  if (c.openedBy == me) return TRUE;
  if (c.openedBy) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // One opener on the whole device: the named mutex, taken without waiting (a process that
  // died holding it leaves it abandoned, which counts as taken).
  HANDLE m = CreateMutexW(nullptr, FALSE, u"kvwin.clipboard");
  DWORD r = m ? WaitForSingleObject(m, 0) : WAIT_FAILED;
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    if (m) CloseHandle(m);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.mutex = m;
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
  ReleaseMutex(c.mutex);
  CloseHandle(c.mutex);
  c.mutex = nullptr;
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
  std::error_code ec;
  std::filesystem::remove(ClipFile(), ec);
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
  if (!WriteClip(c.text)) {
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(const_cast<char16_t*>(c.text.c_str()));
}

HANDLE GetClipboardData(UINT uFormat) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (uFormat != CF_UNICODETEXT || !ReadClip(&c.text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(const_cast<char16_t*>(c.text.c_str()));
}

BOOL IsClipboardFormatAvailable(UINT format) {
  return format == CF_UNICODETEXT && std::filesystem::exists(ClipFile()) ? TRUE : FALSE;
}

BOOL MessageBeep(UINT uType) {
  auto& c = clip();
  std::lock_guard<std::mutex> g(c.lock);
  c.beeps.push_back(uType);
  return TRUE;
}
