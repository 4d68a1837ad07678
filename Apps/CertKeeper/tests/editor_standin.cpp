// A stand-in for the configuration editor in CertKeeper's tests: a program of the device with
// top-level windows titled as the editor's ("Profile Entry", "Manage Profiles"), each of which
// appends every WM_CERTS_CHANGED it receives to a log file, one line a message:
// "<title> <wParam> <lParam>".
//
//   ck_editor_standin LOGFILE TITLE...
//
// It runs until it is stopped (WM_CLOSE to any of its windows ends it).
#include <cstdio>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/gdi.h"
#include "plat/windows.h"

namespace {

constexpr UINT kCertsChanged = WM_USER + 102;
std::string g_log;

LRESULT StandInProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kCertsChanged) {
    WCHAR title[64] = {};
    GetWindowTextW(h, title, 64);
    if (FILE* f = std::fopen(g_log.c_str(), "a")) {
      std::fprintf(f, "%s %lu %ld\n", plat::ToUtf8(title).c_str(), static_cast<unsigned long>(wp),
                   static_cast<long>(lp));
      std::fclose(f);
    }
    return 0;
  }
  if (msg == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_log = argv[1];
  WNDCLASSW wc{};
  wc.lpfnWndProc = StandInProc;
  wc.lpszClassName = u"KvEditorStandIn";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!RegisterClassW(&wc)) return 3;
  std::vector<HWND> windows;
  for (int i = 2; i < argc; ++i) {
    const std::u16string title = plat::ToUtf16(argv[i]);
    HWND h = CreateWindowExW(0, u"KvEditorStandIn", u"", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 26, 240, 268, nullptr,
                             nullptr, nullptr, nullptr);
    if (!h) return 4;
    // Taken from other processes, as the editor's windows take it, before the title is found.
    ChangeWindowMessageFilterEx(h, kCertsChanged, MSGFLT_ALLOW, nullptr);
    SetWindowTextW(h, title.c_str());
    windows.push_back(h);
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  for (HWND h : windows) DestroyWindow(h);
  return 0;
}
