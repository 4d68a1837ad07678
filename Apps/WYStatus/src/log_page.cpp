// The Wireless Log page: the core service's diagnostic log lines marked for this page, read
// from the shared ring through the log reader (whose every index and header word is checked),
// saved as text, cleared, and kept scrolled to the newest line with AutoScroll.
//
// Threads: a reader thread, started with the page and ended with it, opens the ring, posts
// WM_LOG_READ_ALL once and WM_LOG_READ_NEW at a pulse of the service's read event (and once
// a second without one, for lines whose pulse it missed); the page's thread reads the ring
// and fills the list box.
//
// A flood of lines (a process writing as fast as it can, each line pulsed) neither grows
// the program nor buries the page: the reader posts a read only while none waits in the
// page's queue, so the page reads at its own pace whatever the pulses (one read takes all
// that is new), and the list keeps the newest kLogPageMaxLines lines.
#include <atomic>
#include <cstring>
#include <memory>

#include "page_util.h"
#include "plat/commdlg.h"
#include "plat/files.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "wyslog/log_reader.h"
#include "wystatus/wystatus.h"

namespace wystatus {
namespace {

// The page's own settings value.
constexpr WCHAR kAutoScrollValue[] = u"AutoScroll";

DWORD ReadAutoScroll() {
  HKEY key = nullptr;
  DWORD disposition = 0, value = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return 0;
  DWORD type = 0, size = sizeof(value);
  if (RegQueryValueExW(key, kAutoScrollValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    value = 0;
  RegCloseKey(key);
  return value;
}

void WriteAutoScroll(DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, kAutoScrollValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

class CLogPage {
 public:
  CLogPage(HWND page, PAGE_FRAME_HOST* host) : page_(page), table_(host ? host->services : nullptr) {
    stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  virtual ~CLogPage() {
    if (stop_) SetEvent(stop_);
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (stop_) CloseHandle(stop_);
    reader_.Close();
  }

  void Init() {
    if (ReadAutoScroll() == 1) {
      autoScroll_ = true;
      CheckDlgButton(page_, IDC_LOG_AUTOSCROLL, BST_CHECKED);
    }
    thread_ = CreateThread(nullptr, 0, ReaderThread, this, 0, nullptr);
  }

  void Show() {
    RECT rc{};
    GetClientRect(page_, &rc);
    MoveWindow(GetDlgItem(page_, IDC_LOG_LIST), 1, 25, rc.right - 2, rc.bottom - 25, TRUE);
    HWND save = GetDlgItem(page_, IDC_LOG_SAVE);
    SetFocus(save);
    SendMessageW(page_, DM_SETDEFID, IDC_LOG_SAVE, 0);
  }

  void ReadWholeLog() {
    SendDlgItemMessageW(page_, IDC_LOG_LIST, LB_RESETCONTENT, 0, 0);
    std::vector<WysLogLine> lines;
    DWORD next = 0;
    if (!reader_.IsOpen() || !reader_.ReadAll(&lines, &next)) {
      next_ = 0;
      return;
    }
    AddLogLines(lines);
    next_ = next;
  }

  void ReadNewLogEntries() {
    // Taken first: a pulse from now on asks for the next read.
    readPosted_.store(false);
    std::vector<WysLogLine> lines;
    DWORD next = next_;
    if (!reader_.IsOpen() || !reader_.ReadNew(&next, &lines)) return;
    AddLogLines(lines);
    next_ = next;
  }

  void Save() {
    WCHAR file[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = page_;
    ofn.lpstrFilter = u"Text Document (*.TXT)\0*.TXT\0Text Document (*.LOG)\0*.LOG\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = u"Save Log As";
    ofn.lpstrDefExt = u"TXT";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameW(&ofn)) return;
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    std::vector<std::u16string> lines;
    HWND list = GetDlgItem(page_, IDC_LOG_LIST);
    const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
      std::u16string text(static_cast<size_t>(std::max<LRESULT>(0, length)) + 1, u'\0');
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
      text.resize(std::char_traits<char16_t>::length(text.c_str()));
      lines.push_back(std::move(text));
    }
    const BOOL saved = SaveLinesAsText(lines, file);
    SetCursor(old);
    if (!saved) {
      // Without this the user would take the log for saved.
      std::u16string message = std::u16string(u"The log could not be saved to ") + file + u".";
      MessageBoxW(page_, message.c_str(), u"Save Log As", MB_OK | MB_ICONERROR);
    }
  }

  void Clear() {
    if (!table_ || !table_->PropOID) return;
    SendDlgItemMessageW(page_, IDC_LOG_LIST, LB_RESETCONTENT, 0, 0);
    table_->PropOID(0, 51, nullptr, 0, nullptr, 0);
  }

  void ToggleAutoScroll() {
    autoScroll_ = (IsDlgButtonChecked(page_, IDC_LOG_AUTOSCROLL) & 1) != 0;
    WriteAutoScroll(autoScroll_ ? 1 : 0);
    if (autoScroll_) CheckDlgButton(page_, IDC_LOG_AUTOSCROLL, BST_CHECKED);
  }

 private:
  // The lines of a read that are marked for this page, each through AddLogLine; of a read
  // longer than the list keeps, only the newest that it keeps.
  void AddLogLines(const std::vector<WysLogLine>& lines) {
    std::vector<const std::u16string*> shown;
    for (const WysLogLine& line : lines)
      if (line.flags & WYS_LOG_FLAG_SHOW) shown.push_back(&line.text);
    const size_t skip = shown.size() > size_t(kLogPageMaxLines) ? shown.size() - size_t(kLogPageMaxLines) : 0;
    HDC dc = GetDC(page_);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    ReleaseDC(page_, dc);
    for (size_t i = skip; i < shown.size(); ++i) AddLogLine(*shown[i], tm.tmAveCharWidth);
  }

  // Appends a line; the list keeps kLogPageMaxLines lines, the oldest dropped first (the
  // lines shown stay in view unless AutoScroll follows the newest).
  void AddLogLine(const std::u16string& text, LONG averageCharWidth) {
    HWND list = GetDlgItem(page_, IDC_LOG_LIST);
    const LONG width = averageCharWidth * static_cast<LONG>(text.size());
    if (width > widest_) {
      widest_ = width;
      SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest_), 0);
    }
    if (SendMessageW(list, LB_GETCOUNT, 0, 0) >= kLogPageMaxLines) {
      const LRESULT top = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
      SendMessageW(list, LB_DELETESTRING, 0, 0);
      if (!autoScroll_ && top > 0) SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(top - 1), 0);
    }
    const LRESULT index = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (autoScroll_ && index >= 0) SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
  }

  // Posts the next read unless one waits in the page's queue already.
  void PostRead() {
    if (!readPosted_.exchange(true)) PostMessageW(page_, WM_LOG_READ_NEW, 0, 0);
  }

  static DWORD WINAPI ReaderThread(LPVOID param) {
    auto* self = static_cast<CLogPage*>(param);
    if (!self->reader_.Open()) return 0;  // no log of the service: the page stays empty
    PostMessageW(self->page_, WM_LOG_READ_ALL, 0, 0);
    const HANDLE both[2] = {self->stop_, self->reader_.ReadEvent()};
    // Also without a pulse now and then: the page's read takes what a missed pulse announced.
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, both, FALSE, WYS_LOG_MISSED_PULSE_CHECK_MS);
      if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_TIMEOUT) break;
      self->PostRead();
    }
    return 0;
  }

  HWND page_;
  SERVICES_API_TABLE* table_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  WysLogReader reader_;
  bool autoScroll_ = false;
  LONG widest_ = 0;
  DWORD next_ = 0;
  // A WM_LOG_READ_NEW posted and not yet taken by the page.
  std::atomic<bool> readPosted_{false};
};

}  // namespace

BOOL SaveLinesAsText(const std::vector<std::u16string>& lines, LPCWSTR fileName) {
  HANDLE file = CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BOOL ok = TRUE;
  for (const std::u16string& line : lines) {
    std::string bytes;
    bytes.reserve(line.size() + 2);
    for (char16_t c : line) bytes.push_back(static_cast<char>(c & 0xFF));
    bytes += "\r\n";
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
      ok = FALSE;
  }
  CloseHandle(file);
  return ok;
}

INT_PTR CALLBACK LogPageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CLogPage>(h);
  switch (msg) {
    case WM_INITDIALOG:
      page = new CLogPage(h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
      SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
      page->Init();
      return TRUE;
    case WM_LOG_READ_ALL:
      if (page) page->ReadWholeLog();
      return TRUE;
    case WM_LOG_READ_NEW:
      if (page) page->ReadNewLogEntries();
      return TRUE;
    case WM_PAGE_SHOW:
      if (page) page->Show();
      return TRUE;
    case WM_PAGE_HIDE:
    case WM_TIMER:
      return TRUE;
    case WM_COMMAND:
      if (!page) return FALSE;
      switch (LOWORD(wParam)) {
        case IDC_LOG_SAVE:
          page->Save();
          return TRUE;
        case IDC_LOG_CLEAR:
          page->Clear();
          return TRUE;
        case IDC_LOG_AUTOSCROLL:
          page->ToggleAutoScroll();
          return TRUE;
        default:
          return FALSE;
      }
    case WM_HELP:
      LaunchHelp(kLogPage);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam), COLOR_STATIC);
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC));
    case WM_DESTROY:
      SetWindowLongPtrW(h, DWLP_USER, 0);
      delete page;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace wystatus
