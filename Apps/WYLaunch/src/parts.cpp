// WYLaunch's link list, tray icon, signal thread, power notifications and log watcher.
#include <cstring>
#include <new>
#include <vector>

#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/msgqueue.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "plat/resources.h"
#include "plat/shellapi.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "wys/scrambler.h"
#include "wylaunch/wylaunch.h"
#include "wyslog/log_reader.h"

namespace wylaunch {
namespace {

// Keeps the sorted list of program links read from the registry, the tray icon with its signal
// pictures, and two worker threads. SignalThread wakes for its stop event, a power message or a
// timeout, on which SignalTick updates the icon and counts down the Radio Power hold-off.
// CLogWatcher::Thread follows the log and asks for the window when marked lines arrive. The log
// thread reaches the window by posting only, and each thread has a stop event of its own that must
// be set before its objects are freed.
volatile BOOL g_backlightOff = FALSE;

// NULL gives an empty string, so a NULL result can only mean that memory ran out. The caller owns
// the copy.
WCHAR* CopyText(LPCWSTR text) {
  const size_t n = text ? std::char_traits<WCHAR>::length(text) : 0;
  auto* out = new (std::nothrow) WCHAR[n + 1];
  if (!out) return nullptr;
  if (n) std::memcpy(out, text, n * sizeof(WCHAR));
  out[n] = 0;
  return out;
}

// Also takes an entry that Add filled only in part, since deleting a NULL pointer does nothing.
void FreeLink(LINK_ENTRY* link) {
  delete[] link->programPath;
  delete[] link->commandLine;
  delete[] link->title;
  delete link;
}

// Without anyType only a true four-byte REG_DWORD counts. With it the first four bytes are taken
// as they lie: the text "12" reads as 0x00320031 on a little-endian device, and a single byte 5 as
// 5, because the buffer starts zeroed.
DWORD ReadDwordOr0(HKEY key, LPCWSTR name, bool anyType) {
  BYTE data[64] = {};
  DWORD type = 0, size = sizeof data;
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, data, &size);
  if (rc != ERROR_SUCCESS && !(anyType && rc == ERROR_MORE_DATA)) return 0;
  if (!anyType && (type != REG_DWORD || size != sizeof(DWORD))) return 0;
  DWORD value = 0;
  std::memcpy(&value, data, sizeof value);  // the first 32 bits, whatever is stored
  return value;
}

// A scrambled text value descrambled into out (kLinkTextChars units); empty on any failure.
void ReadScrambled(HKEY key, LPCWSTR name, WCHAR* out) {
  out[0] = 0;
  // One unit longer than the size given to the query, so a value stored without a terminator still
  // ends inside the buffer.
  WCHAR raw[kLinkTextChars + 1] = {};
  DWORD type = 0, size = kLinkTextChars * sizeof(WCHAR);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw), &size) != ERROR_SUCCESS) return;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return;
  raw[kLinkTextChars] = 0;
  if (wys::UnscrambleText(raw, out, kLinkTextChars) != WYS_SCRAMBLE_OK) out[0] = 0;
}

UINT g_nextTrayId = 1;

}  // namespace

// ---- CLinkList ----

CLinkList::CLinkList() { head_.size = sizeof(LINK_ENTRY); }
CLinkList::~CLinkList() { Clear(); }

void CLinkList::Clear() {
  LINK_ENTRY* link = head_.next;
  while (link) {
    LINK_ENTRY* next = link->next;
    FreeLink(link);
    link = next;
  }
  head_.next = nullptr;
}

// Copies the texts, so the caller may reuse its buffers. On failure the list is unchanged and no
// command id is used up.
BOOL CLinkList::Add(DWORD group, DWORD index, LPCWSTR programPath, LPCWSTR commandLine, LPCWSTR title,
                    DWORD iconNumber) {
  auto* link = new (std::nothrow) LINK_ENTRY{};
  if (!link) return FALSE;
  link->size = sizeof(LINK_ENTRY);
  link->group = group;
  link->index = index;
  link->iconNumber = iconNumber;
  link->programPath = CopyText(programPath);
  link->commandLine = CopyText(commandLine);
  link->title = CopyText(title);
  if (!link->programPath || !link->commandLine || !link->title) {
    FreeLink(link);
    return FALSE;
  }
  // Ids follow the order of adding, not the place in the list, and Clear doesn't restart them.
  link->commandId = nextId_++;
  // Walks to the last entry that isn't greater by group, then index. With (1,1), (1,3), (2,0) in
  // the list, (1,2) goes after (1,1), and a second (1,3) goes after the first, so equal entries
  // keep their order of adding.
  LINK_ENTRY* at = &head_;
  while (at->next && !(at->next->group > group || (at->next->group == group && at->next->index > index))) at = at->next;
  link->next = at->next;
  at->next = link;
  return TRUE;
}

const LINK_ENTRY* CLinkList::Find(UINT commandId) const {
  for (const LINK_ENTRY* link = head_.next; link; link = link->next)
    if (link->commandId == commandId) return link;
  return nullptr;
}

// Goes through two levels of keys, groups and the links in them. An entry that can't be read or
// opened is skipped without ending the search.
void CLinkList::ReadLinks() {
  Clear();
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLinksKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return;
  std::vector<WCHAR> path(kLinkTextChars), line(kLinkTextChars), title(kLinkTextChars);
  for (DWORD g = 0;; ++g) {
    WCHAR name[256];
    DWORD len = 256;
    const LONG rc = RegEnumKeyExW(root, g, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    HKEY groupKey = nullptr;
    if (RegOpenKeyExW(root, name, 0, KEY_READ, &groupKey) != ERROR_SUCCESS) continue;
    const DWORD group = ReadDwordOr0(groupKey, u"Group", true);
    for (DWORD i = 0;; ++i) {
      WCHAR linkName[256];
      DWORD linkLen = 256;
      const LONG lrc = RegEnumKeyExW(groupKey, i, linkName, &linkLen, nullptr, nullptr, nullptr, nullptr);
      if (lrc == ERROR_NO_MORE_ITEMS) break;
      if (lrc != ERROR_SUCCESS) continue;
      HKEY linkKey = nullptr;
      if (RegOpenKeyExW(groupKey, linkName, 0, KEY_READ, &linkKey) != ERROR_SUCCESS) continue;
      const DWORD index = ReadDwordOr0(linkKey, u"Index", false);
      const DWORD icon = ReadDwordOr0(linkKey, u"IconNumber", false);
      ReadScrambled(linkKey, u"Title", title.data());
      ReadScrambled(linkKey, u"ExecPath", path.data());
      ReadScrambled(linkKey, u"CmdLine", line.data());
      RegCloseKey(linkKey);
      // A link whose texts couldn't be read is added with empty ones; StartLink ignores an entry
      // with an empty path.
      Add(group, index, path.data(), line.data(), title.data(), icon);
    }
    RegCloseKey(groupKey);
  }
  RegCloseKey(root);
}

// ---- CTrayIcon ----

CTrayIcon::CTrayIcon(HWND window, HINSTANCE instance) : window_(window), instance_(instance), id_(g_nextTrayId++) {
  // The first six pictures have consecutive resource ids, so a signal quality can serve directly
  // as the index.
  for (int i = 0; i < 6; ++i)
    pictures_[i] = reinterpret_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_SIGNAL_FIRST + i), IMAGE_ICON, 16, 16, 0));
  pictures_[kPictureUnreadable] =
      reinterpret_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_NO_SIGNAL_READ), IMAGE_ICON, 16, 16, 0));
}

CTrayIcon::~CTrayIcon() {
  // The icon leaves the tray before its pictures are destroyed.
  Remove();
  for (HICON& icon : pictures_) {
    if (icon) DestroyIcon(icon);
    icon = nullptr;
  }
}

// Window and id together name the icon to the shell. Picture -1, used for deleting, sends no
// image.
BOOL CTrayIcon::notify(DWORD message, int picture) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = id_;
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  data.hIcon = picture >= 0 ? pictures_[picture] : nullptr;
  return Shell_NotifyIconW(message, &data);
}

BOOL CTrayIcon::Add(int picture) {
  if (picture < 0 || picture >= count_) return FALSE;
  if (!notify(NIM_ADD, picture)) {
    shown_ = -1;
    return FALSE;
  }
  shown_ = picture;
  return TRUE;
}

// Called at each tick, so an unchanged picture returns without a shell call. After a failure
// shown_ is -1, and the next call goes to the shell again even for the same picture.
BOOL CTrayIcon::Set(int picture) {
  if (picture < 0 || picture >= count_) return FALSE;
  if (picture == shown_) return TRUE;
  if (!notify(NIM_MODIFY, picture)) {
    shown_ = -1;
    return FALSE;
  }
  shown_ = picture;
  return TRUE;
}

BOOL CTrayIcon::Remove() {
  if (shown_ < 0) return FALSE;
  const BOOL ok = notify(NIM_DELETE, -1);
  shown_ = -1;
  return ok;
}

// ---- the signal thread ----

BOOL IsSavePasswordPrompt(HWND window) {
  struct Search {
    bool found = false;
  } search;
  // The search result travels through the LPARAM, as the callback captures nothing. Returning
  // FALSE ends the enumeration at the first child whose whole text matches.
  EnumChildWindows(
      window,
      [](HWND child, LPARAM p) -> BOOL {
        WCHAR text[260] = {};
        GetWindowTextW(child, text, 260);
        if (std::u16string_view(text) == u"Save Password?") {
          reinterpret_cast<Search*>(p)->found = true;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found ? TRUE : FALSE;
}

void SignalTick(CLauncher* l) {
  if (l->holdOffCounter != 0) l->holdOffCounter = l->holdOffCounter - 1;
  if (l->GetAdapterInfo && l->GetNetworkStatus) {
    DWORD associated = 0;
    // A failed status query counts as not associated, which shows picture 0 whatever the quality
    // is.
    if (l->GetNetworkStatus(0, &associated) != 0) associated = 0;
    if (l->GetSignalQuality && l->tray) {
      DWORD quality = 0;
      if (l->GetSignalQuality(0, &quality) != 0)
        l->tray->Set(kPictureUnreadable);
      else
        l->tray->Set(associated ? static_cast<int>(quality) : 0);
    }
  }
  // Confirms a networking dialog with OK on its own, except the one asking to save a password,
  // which is left to the user.
  if (HWND popup = FindWindowW(u"Dialog", NetworkingPopupTitle())) {
    if (!IsSavePasswordPrompt(popup)) PostMessageW(popup, WM_COMMAND, IDOK, 0);
  }
}

DWORD WINAPI SignalThread(LPVOID param) {
  auto* l = static_cast<CLauncher*>(param);
  if (!l) return 1;
  if (!l->tray) return 2;
  for (;;) {
    // The stop event comes first, so it wins over a waiting power message.
    HANDLE handles[2] = {l->stopEvent, l->powerQueue};
    const DWORD count = l->powerQueue ? 2 : 1;
    // The timeout starts anew after each power message, so a tick comes only after kTickMs without
    // one.
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, kTickMs);
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_OBJECT_0 + 1) {
      ProcessPowerNotification(l);
      continue;
    }
    if (r == WAIT_TIMEOUT) {
      SignalTick(l);
      continue;
    }
    return 0;  // the stop event is gone: nothing more to wait for
  }
}

void ProcessPowerNotification(CLauncher* l) {
  // Larger than the 216 bytes OnCreate allows for a queue message, so a whole message fits.
  alignas(4) BYTE buf[648] = {};
  DWORD read = 0, flags = 0;
  if (!ReadMsgQueue(l->powerQueue, buf, sizeof buf, &read, 0, &flags)) {
    OutputDebugStringW(u"WYLaunch: power message not read\r\n");
    return;
  }
  if (read < 16) return;
  DWORD kind = 0;
  std::memcpy(&kind, buf, sizeof kind);
  if (kind == PBT_TRANSITION) {
    // The state's name from byte 12, ended within what was read.
    std::u16string name;
    // Stops at a zero or at the end of the data: 20 bytes read give the offsets 12, 14, 16 and 18,
    // at most four characters.
    for (DWORD off = 12; off + 1 < read; off += 2) {
      char16_t c = 0;
      std::memcpy(&c, buf + off, 2);
      if (!c) break;
      name += c;
    }
    if (name == u"backlightoff") g_backlightOff = TRUE;
    // "on" after "backlightoff" is only the light coming back and merely clears the mark. Without
    // that mark it counts as a resume and Radio Power is held off.
    if (name == u"on") {
      if (g_backlightOff)
        g_backlightOff = FALSE;
      else
        l->holdOffCounter = kResumeHoldOffTicks;
    }
  } else if (kind == PBT_RESUME) {
    g_backlightOff = FALSE;
  }
}

// ---- CLogWatcher ----

CLogWatcher::CLogWatcher(HWND window, HINSTANCE instance) : window_(window), instance_(instance) {
  // The thread is started last, since it waits on stop_; without the event there is no thread.
  stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stop_) thread_ = CreateThread(nullptr, 0, Thread, this, 0, nullptr);
}

CLogWatcher::~CLogWatcher() {
  if (stop_) SetEvent(stop_);
  if (thread_) {
    if (WaitForSingleObject(thread_, kStopWaitMs) != WAIT_OBJECT_0) TerminateThread(thread_, 0);
    CloseHandle(thread_);
  }
  if (stop_) CloseHandle(stop_);
}

// Reads through the shared log reader, which copies the lines under the log mutex and
// releases it before they are looked at: the request to show the window is posted with no
// lock held, so neither the service's writer nor the window's end waits for this thread.
// The lines of a read are dropped once looked at; a read with marked lines asks once to
// show the window, and not while an earlier request waits in the window's queue.
DWORD WINAPI CLogWatcher::Thread(LPVOID param) {
  auto* self = static_cast<CLogWatcher*>(param);
  WysLogReader reader(5000);
  if (!reader.Open()) return 0;
  DWORD position = 0;
  // Starts at the log's present end, so lines written earlier don't bring up the window. If the
  // end can't be found, reading starts at 0.
  if (!reader.EndPosition(&position)) position = 0;
  std::vector<WysLogLine> lines;
  InterlockedExchange(&self->watching_, 1);
  // Also without a pulse now and then: a read takes what a missed pulse announced.
  for (;;) {
    HANDLE handles[2] = {self->stop_, reader.ReadEvent()};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, WYS_LOG_MISSED_PULSE_CHECK_MS);
    // The stop event and a failed wait both leave the loop.
    if (r != WAIT_OBJECT_0 + 1 && r != WAIT_TIMEOUT) break;
    lines.clear();
    if (!reader.ReadNew(&position, &lines)) continue;
    bool show = false;
    for (const WysLogLine& line : lines) show = show || (line.flags & WYS_LOG_FLAG_POPUP) != 0;
    // The exchange returns the earlier value, so only the change from 0 to 1 posts.
    if (show && InterlockedExchange(&self->showPosted_, 1) == 0) PostMessageW(self->window_, WM_LAUNCHER_SHOW, 0, 0);
  }
  InterlockedExchange(&self->watching_, 0);
  reader.Close();
  return 0;
}

}  // namespace wylaunch
