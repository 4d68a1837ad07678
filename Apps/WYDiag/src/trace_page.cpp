// "Trace Route": echoes with a TTL of 1, 2, 3, ... from a worker thread, one line per hop,
// until the destination answers, a hop stays silent or the user cancels.
//
// The worker hands each line to the page's thread (sent, so the lines keep their order and
// the page measures and adds them); its host-name lookup is the device's (bounded, and ended
// by the stop event). Stop waits up to 1000 ms for the worker (which looks at the stop event
// between echoes), ends it inside an outstanding echo otherwise, and closes the stop event
// once it has ended. The address joins the history only once the worker has found it.
#include <algorithm>
#include <cstring>

#include "page_util.h"
#include "pages.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/icmpapi.h"
#include "plat/kernel.h"
#include "plat/wformat.h"

namespace wydiag {
namespace {

constexpr WORD kPayload = 32;
constexpr DWORD kEchoTimeoutMs = 2500;
constexpr LONG kLineHeight = 16;  // a list box row

std::u16string Dotted(ULONG networkOrder) {
  const auto* b = reinterpret_cast<const BYTE*>(&networkOrder);
  WCHAR text[20] = {};
  PageFramePrint(text, 20, u"%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

CTraceRoutePage::CTraceRoutePage(HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host)
    : page_(page), instance_(instance), table_(host ? host->services : nullptr) {
  LayoutControls(false);
  HWND combo = GetDlgItem(page_, IDC_TRACE_ADDRESS);
  SendMessageW(combo, CB_LIMITTEXT, 255, 0);
  LoadHistoryInto(combo, kIcmpHistory);
}

CTraceRoutePage::~CTraceRoutePage() {
  // The worker uses this object: it ends first.
  if (running_ || worker_) Stop();
}

void CTraceRoutePage::LayoutControls(bool running) {
  HWND combo = GetDlgItem(page_, IDC_TRACE_ADDRESS);
  HWND shown = GetDlgItem(page_, IDC_TRACE_ADDRESS_SHOWN);
  RECT client{};
  if (!GetClientRect(page_, &client)) client = RECT{0, 0, 240, 302};
  if (FrameWidth(page_) >= 240) {
    Place(page_, IDC_TRACE_LABEL, 0, 2, 25, 15);
    Place(page_, IDC_TRACE_ADDRESS, 25, 0, 120, 120);
    EnableWindow(combo, !running);
    Place(page_, IDC_TRACE_START, 150, 0, 63, 20);
    MoveWindow(GetDlgItem(page_, IDC_TRACE_LIST), 2, 25, client.right - 4, client.bottom - 26, TRUE);
    return;
  }
  if (running) {
    Place(page_, IDC_TRACE_LABEL, 0, 0, 20, 15);
    ShowWindow(combo, SW_HIDE);
    SetWindowTextW(shown, ControlText(combo).c_str());
    Place(page_, IDC_TRACE_ADDRESS_SHOWN, 20, 0, 85, 15);
    Place(page_, IDC_TRACE_START, 115, 1, 40, 20);
  } else {
    Place(page_, IDC_TRACE_LABEL, 0, 2, 25, 15);
    Place(page_, IDC_TRACE_ADDRESS, 25, 0, 120, 80);
    EnableWindow(combo, TRUE);
    ShowWindow(shown, SW_HIDE);
    Place(page_, IDC_TRACE_START, 80, 22, 63, 20);
  }
  MoveWindow(GetDlgItem(page_, IDC_TRACE_LIST), 0, 25, client.right, client.bottom - 26, TRUE);
}

void CTraceRoutePage::AppendLine(const std::u16string& text) {
  HWND list = GetDlgItem(page_, IDC_TRACE_LIST);
  HDC dc = GetDC(page_);
  TEXTMETRICW metrics{};
  if (dc && GetTextMetricsW(dc, &metrics)) {
    const DWORD width = static_cast<DWORD>(text.size()) * static_cast<DWORD>(metrics.tmMaxCharWidth);
    if (width > widest_) {
      widest_ = width;
      SendMessageW(list, LB_SETHORIZONTALEXTENT, widest_, 0);
    }
  }
  if (dc) ReleaseDC(page_, dc);
  const LRESULT index = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // The newest line in view, the list kept full: its top moves only once the lines fill it.
  RECT client{};
  GetClientRect(list, &client);
  const LRESULT shown = std::max<LRESULT>(1, (client.bottom - client.top) / kLineHeight);
  if (index >= 0) SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(std::max<LRESULT>(0, index - shown + 1)), 0);
}

void CTraceRoutePage::Start() {
  HWND combo = GetDlgItem(page_, IDC_TRACE_ADDRESS);
  const std::u16string text = ControlText(combo);
  if (text.empty()) {
    MessageBoxW(page_, LoadText(40).c_str(), LoadText(32).c_str(), MB_SETFOREGROUND);
    return;
  }
  LayoutControls(true);
  // The address joins the history once the worker has found it.
  started_ = text;
  running_ = 1;
  SendDlgItemMessageW(page_, IDC_TRACE_LIST, LB_RESETCONTENT, 0, 0);
  SetDlgItemTextW(page_, IDC_TRACE_START, LoadText(25).c_str());
  address_ = NarrowLow(text);
  stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  worker_ = CreateThread(nullptr, 0, TraceRouteThread, this, 0, nullptr);
}

void CTraceRoutePage::Stop() {
  if (stop_) SetEvent(stop_);
  if (worker_) {
    if (WaitOnPageThread(worker_, 1000) != WAIT_OBJECT_0) {
      TerminateThread(worker_, 0);
      WaitOnPageThread(worker_, INFINITE);
    }
    CloseHandle(worker_);
    worker_ = nullptr;
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
  SetDlgItemTextW(page_, IDC_TRACE_START, LoadText(24).c_str());
  LayoutControls(false);
  running_ = 0;
}

void CTraceRoutePage::Send(const std::u16string& text) {
  SendMessageW(page_, WM_TRACE_LINE, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

DWORD WINAPI CTraceRoutePage::TraceRouteThread(LPVOID self) {
  static_cast<CTraceRoutePage*>(self)->Trace();
  return 0;
}

void CTraceRoutePage::Trace() {
  bool lookupCancelled = false;
  const ULONG to = ResolveAddress(address_, stop_, &lookupCancelled);
  // Cancelled during the lookup: the page's Stop is waiting for this thread's end.
  if (lookupCancelled) return;
  if (to == kNoAddress) {
    Send(LoadText(50));
    PostMessageW(page_, WM_WORKER_DONE, 0, 0);
    return;
  }
  SendMessageW(page_, WM_ADDRESS_FOUND, 0, 0);
  Send(LoadText(48) + u": " + Dotted(to));
  std::vector<BYTE> payload(kPayload);
  for (WORD i = 0; i < kPayload; ++i) payload[i] = static_cast<BYTE>(i);
  // One reply: the platform's reply record and the payload.
  std::vector<BYTE> reply(sizeof(ICMP_ECHO_REPLY) + kPayload);
  struct Icmp {
    HANDLE h = IcmpCreateFile();
    ~Icmp() {
      if (h != INVALID_HANDLE_VALUE) IcmpCloseHandle(h);
    }
  } icmp;
  for (int warmUp = 0; warmUp < 2; ++warmUp)
    IcmpSendEcho(icmp.h, to, payload.data(), kPayload, nullptr, reply.data(), static_cast<DWORD>(reply.size()),
                 kEchoTimeoutMs);
  const DWORD started = GetTickCount();
  BYTE ttl = 1;
  bool cancelled = false;
  for (;;) {
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
      cancelled = true;
      break;
    }
    std::memset(reply.data(), 0, reply.size());
    IP_OPTION_INFORMATION options{ttl, 0, 0, 0, nullptr};
    const DWORD answers = IcmpSendEcho(icmp.h, to, payload.data(), kPayload, &options, reply.data(),
                                       static_cast<DWORD>(reply.size()), kEchoTimeoutMs);
    if (answers == 0) {
      Send(LoadText(46));
      break;
    }
    ICMP_ECHO_REPLY first{};
    std::memcpy(&first, reply.data(), sizeof first);
    WCHAR line[128] = {};
    PageFramePrint(line, 128, u"%u: %s, RTT = %u ms", static_cast<unsigned>(ttl), Dotted(first.Address).c_str(),
                   static_cast<unsigned>(first.RoundTripTime));
    Send(line);
    if (first.Address == to) {
      PageFramePrint(line, 128, u"%s: %u ms", LoadText(49).c_str(), static_cast<unsigned>(GetTickCount() - started));
      Send(line);
      break;
    }
    ++ttl;  // an 8-bit value: after 255 comes 0, which no echo is sent with
  }
  if (!cancelled) PostMessageW(page_, WM_WORKER_DONE, 0, 0);
}

INT_PTR CTraceRoutePage::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAGE_SHOW: {
      HWND combo = GetDlgItem(page_, IDC_TRACE_ADDRESS);
      SetFocus(combo);
      LoadHistoryInto(combo, kIcmpHistory);
      SetWindowTextW(combo, saved_.c_str());
      SetTimer(page_, kTracePollTimer, 100, nullptr);
      LayoutControls(running_ != 0);
      return TRUE;
    }
    case WM_PAGE_HIDE:
      saved_ = ControlText(GetDlgItem(page_, IDC_TRACE_ADDRESS));
      KillTimer(page_, kTracePollTimer);
      return TRUE;
    case WM_TIMER:
      if (wParam == kTracePollTimer) {
        DWORD associated = 0;
        if (!table_ || !table_->GetNetworkStatus || table_->GetNetworkStatus(0, &associated) != 0) associated = 0;
        EnableWindow(GetDlgItem(page_, IDC_TRACE_START), associated != 0);
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_TRACE_START) {
        if (running_) {
          Stop();
          AppendLine(LoadText(47));
        } else {
          Start();
        }
      }
      return TRUE;
    case WM_TRACE_LINE:
      if (lParam) AppendLine(reinterpret_cast<const WCHAR*>(lParam));
      return TRUE;
    case WM_ADDRESS_FOUND:
      AddToHistory(GetDlgItem(page_, IDC_TRACE_ADDRESS), kIcmpHistory, started_);
      return TRUE;
    case WM_WORKER_DONE:
      // The worker's last act: Stop waits for its end.
      if (running_) Stop();
      return TRUE;
    case WM_HELP:
      LaunchHelp(kTracePage);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORDLG:
      return DialogBrush();
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK TraceRoutePageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CTraceRoutePage>(h);
  if (msg == WM_INITDIALOG) {
    page = new CTraceRoutePage(Instance(), h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
    SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    return TRUE;
  }
  if (!page) return 0;
  if (msg == WM_DESTROY) {
    KillTimer(h, kTracePollTimer);
    SetWindowLongPtrW(h, DWLP_USER, 0);
    delete page;  // ends a running trace first
    return FALSE;
  }
  return page->Handle(msg, wParam, lParam);
}

}  // namespace wydiag
