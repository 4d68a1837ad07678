// The link-layer ping page: the ICMP Ping page's rows and graphs, addressed by a MAC address.
// The program holds no link-layer echo: its worker returns at once, so a test shows Total Tx 0
// until the user stops it.
#include "page_util.h"
#include "pages.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/kernel.h"

namespace wydiag {
namespace {

// Fills a fixed table whose first three rows show signal, noise and their difference, while the
// rows after them show the counters in c_. Showing the page lays it out, starts a test if an
// address came with the message, and sets the timers through which Refresh renews the first three
// rows. Start and Stop switch running_, the worker, its event and the layout together, and their
// callers in Handle take startLock_ first. One graph at most is open, and WriteRow and Refresh
// feed it when they write the row in graphRow_. The labels here are string ids in row order.
constexpr UINT kLabels[kFullRows] = {5, 6, 7, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

}  // namespace

// The order counts: the rows have to exist before the first column is sized to its labels and
// before UpdateCounters writes into the second one.
CLinkPingPage::CLinkPingPage(HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host)
    : page_(page), instance_(instance), table_(host ? host->services : nullptr) {
  InitializeCriticalSection(&startLock_);
  LayoutControls(false);
  HWND list = List();
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH | LVCF_TEXT;
  col.pszText = const_cast<LPWSTR>(u"");
  col.cx = 100;
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  col.cx = 70;
  SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
  for (int row = 0; row < kFullRows; ++row) {
    const std::u16string label = LoadText(kLabels[row]);
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.iItem = row;
    it.pszText = const_cast<LPWSTR>(label.c_str());
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
  LoadHistoryInto(GetDlgItem(page_, IDC_LINK_ADDRESS), kLinkHistory);
  UpdateCounters();
}

// The worker was given this object's address, so a running test is stopped before the members go.
CLinkPingPage::~CLinkPingPage() {
  ReleaseGraph();
  if (running_) Stop();
  DeleteCriticalSection(&startLock_);
}

// Also passes the value to the open graph if it shows this row. The rate rows have no graph and
// are kept out.
void CLinkPingPage::WriteRow(int row, DWORD value) {
  WCHAR text[16] = {};
  PageFramePrint(text, 16, u"%d", static_cast<int>(value));
  SetCell(List(), row, 1, text);
  if (graph_ && graphRow_ == row && row < kFirstRateRow) graph_->AddSample(value);
}

// Before the first packet the sent row shows 0 and the rows below it are blank. The times are
// written only once something was received, which keeps the start value of the minimum off the
// screen.
void CLinkPingPage::UpdateCounters() {
  WriteRow(3, c_.sent);
  if (c_.sent > 0) {
    WriteRow(4, c_.received);
    WriteRow(5, c_.lost);
    if (c_.received > 0) {
      WriteRow(6, c_.lastRtt);
      WriteRow(7, c_.averageRtt);
      WriteRow(8, c_.minimumRtt);
      WriteRow(9, c_.maximumRtt);
    }
    if (c_.rateSamples > 0)
      for (int i = 0; i < 12; ++i) {
        const int row = kFirstRateRow + i;
        // The rate rows before row 16 are filled for one radio type only; on others they are
        // passed over and the later ones still written.
        if (row < 16 && RadioCaps().dwHardwareType != WYS_RADIO_HW_TALVEX) continue;
        // The share of the samples in whole percent: 30 of 120 gives 25. The test above keeps the
        // divisor from being zero.
        WriteRow(row, c_.rates[i] * 100 / c_.rateSamples);
      }
  } else {
    for (int row = 4; row < kFullRows; ++row) SetCell(List(), row, 1, u"");
  }
}

// The radio counts as associated only if the status call succeeds and gives a value other than 0.
// Otherwise, or if the address call fails, the text from the resources stands in for the address.
void CLinkPingPage::Refresh() {
  DWORD value = 0;
  const bool associated =
      table_ && table_->GetNetworkStatus && table_->GetNetworkStatus(0, &value) == 0 && value != 0;
  std::u16string ap = LoadText(34);
  BYTE mac[6] = {};
  if (associated && table_->GetAPAddress && table_->GetAPAddress(0, mac) == 0) {
    WCHAR text[32] = {};
    PageFramePrint(text, 32, u"%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    ap = text;
  }
  SetDlgItemTextW(page_, IDC_LINK_AP, ap.c_str());
  if (associated && table_->GetStatistics && table_->GetStatistics(0, &statistics_) == 0) {
    // The third value is signal minus noise: -60 and -95 give 35.
    const LONG values[3] = {statistics_.lSignalLevel, statistics_.lNoiseLevel,
                            statistics_.lSignalLevel - statistics_.lNoiseLevel};
    for (int row = 0; row < 3; ++row) {
      WCHAR text[16] = {};
      PageFramePrint(text, 16, u"%d", static_cast<int>(values[row]));
      SetCell(List(), row, 1, text);
      if (graph_ && graphRow_ == row) graph_->AddSample(values[row]);
    }
  } else {
    // Blanked, so that old readings don't stay on screen as if they were current.
    for (int row = 0; row < 3; ++row) SetCell(List(), row, 1, u"");
  }
}

// Chooses between a wide and a narrow arrangement, and while a test runs puts a plain text in the
// place of the combo box. It can be called again at any time, since positions are set outright and
// not moved by steps.
void CLinkPingPage::LayoutControls(bool running) {
  const bool wide = FrameWidth(page_) >= 240;
  if (wide) {
    Place(page_, 1029, 0, 2, 25, 15);
    if (running)
      Place(page_, IDC_LINK_ADDRESS_SHOWN, 29, 3, 120, 120);
    else
      Place(page_, IDC_LINK_ADDRESS, 25, 0, 120, 120);
    Place(page_, IDC_LINK_START, 150, 0, 63, 20);
    Place(page_, 1030, 80, 24, 20, 15);
    Place(page_, IDC_LINK_AP, 100, 24, 140, 15);
  } else {
    Place(page_, 1029, 0, running ? 0 : 2, running ? 20 : 25, 15);
    if (running)
      Place(page_, IDC_LINK_ADDRESS_SHOWN, 20, 0, 85, 15);
    else
      Place(page_, IDC_LINK_ADDRESS, 25, 0, 120, 80);
    if (running)
      Place(page_, IDC_LINK_START, 115, 1, 40, 43);
    else
      Place(page_, IDC_LINK_START, 0, 22, 63, 20);
    Place(page_, 1030, 0, running ? 30 : 44, 20, 15);
    Place(page_, IDC_LINK_AP, 20, running ? 30 : 44, running ? 95 : 140, 15);
  }
  RECT client{};
  if (!GetClientRect(page_, &client)) client = RECT{0, 0, 240, 302};
  // The list starts below the access point line. In the narrow layout at rest that line ends at 44
  // + 15 = 59, and during a test at 30 + 15 = 45.
  const int top = wide || running ? 45 : 59;
  MoveWindow(List(), 0, top, client.right, client.bottom - top, TRUE);
  HWND combo = GetDlgItem(page_, IDC_LINK_ADDRESS);
  if (running) {
    SetDlgItemTextW(page_, IDC_LINK_ADDRESS_SHOWN, ControlText(combo).c_str());
    ShowWindow(combo, SW_HIDE);
  } else {
    ShowWindow(GetDlgItem(page_, IDC_LINK_ADDRESS_SHOWN), SW_HIDE);
  }
}

// Expects that no test is running; the callers check running_ beforehand. An empty address brings
// a message and changes nothing.
void CLinkPingPage::Start() {
  HWND combo = GetDlgItem(page_, IDC_LINK_ADDRESS);
  const std::u16string text = ControlText(combo);
  if (text.empty()) {
    MessageBoxW(page_, LoadText(40).c_str(), LoadText(32).c_str(), MB_SETFOREGROUND);
    return;
  }
  LayoutControls(true);
  AddToHistory(combo, kLinkHistory, text);
  running_ = 1;
  c_ = PingCounters{};
  // The largest value, so that the first time measured can't be above it.
  c_.minimumRtt = 0xFFFFFFFF;
  UpdateCounters();
  SetDlgItemTextW(page_, IDC_LINK_START, LoadText(25).c_str());
  // Either handle may be null if its call fails, and Stop tests each before using it.
  stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  worker_ = CreateThread(nullptr, 0, LinkPingThread, this, 0, nullptr);
}

// The worker has to be gone before its event is closed, hence the order: signal, wait, close the
// thread, close the event.
void CLinkPingPage::Stop() {
  if (stop_) SetEvent(stop_);
  if (worker_) {
    if (WaitOnPageThread(worker_, 1000) != WAIT_OBJECT_0) {
      TerminateThread(worker_, 0);
      // Ending a thread by force only begins its end, so a second wait makes sure it no longer
      // runs before its handle is closed.
      WaitOnPageThread(worker_, INFINITE);
    }
    CloseHandle(worker_);
    worker_ = nullptr;
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
  SetDlgItemTextW(page_, IDC_LINK_START, LoadText(24).c_str());
  LayoutControls(false);
  running_ = 0;
}

DWORD WINAPI CLinkPingPage::LinkPingThread(LPVOID) { return 0; }

void CLinkPingPage::ReleaseGraph() {
  delete graph_;
  graph_ = nullptr;
}

// Also turns away the -1 that stands for no selection mark. An open graph is replaced, and
// graphRow_ decides which values the new one gets.
void CLinkPingPage::OpenGraph(int row) {
  if (row < 0 || row >= kFirstRateRow) return;
  ReleaseGraph();
  graphRow_ = row;
  // The default scale of 0 to 50 is left for the difference and the times. Signal and noise run
  // from -100 to -10, and the packet counts from 0 to 10.
  double minimum = 0, maximum = 50;
  if (row <= 1) {
    minimum = -100;
    maximum = -10;
  } else if (row >= 3 && row <= 5) {
    maximum = 10;
  }
  graph_ = new CGraphWnd(instance_, page_, Cell(List(), row, 0).c_str(), minimum, maximum, row);
}

// Sets the range and colour of the bar; the counter rows keep the default one. Rates run from 0 to
// 100 because WriteRow gets them as percentages, and the row in currentRow_ is green instead of
// yellow.
void CLinkPingPage::Draw(const DRAWITEMSTRUCT* item) {
  const int row = static_cast<int>(item->itemID);
  ValueBar bar;
  if (row == 0 || row == 1)
    bar = ValueBar{true, -125, -10, row == 0 ? RGB(0, 0, 255) : RGB(255, 0, 0)};
  else if (row == 2)
    bar = ValueBar{true, -50, 50, RGB(0, 0, 255)};
  else if (row >= kFirstRateRow)
    bar = ValueBar{true, 0, 100, static_cast<DWORD>(row) == currentRow_ ? RGB(0, 255, 0) : RGB(255, 255, 0)};
  DrawStatisticsRow(item, bar);
}

INT_PTR CLinkPingPage::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAGE_SHOW: {
      // A test goes on while the page is hidden, so the layout follows running_.
      LayoutControls(running_ != 0);
      HWND combo = GetDlgItem(page_, IDC_LINK_ADDRESS);
      SetFocus(combo);
      const auto* text = reinterpret_cast<const WCHAR*>(lParam);
      // An address passed by one of the list pages starts a test at once. If one is already
      // running it goes on, and just the text of the combo box changes.
      if (text && text[0]) {
        SetWindowTextW(combo, text);
        if (TryEnterCriticalSection(&startLock_)) {
          if (!running_) Start();
          LeaveCriticalSection(&startLock_);
        }
      }
      // The short timer gives the first reading soon after the page appears and is stopped at its
      // first tick; the other repeats every 2 seconds.
      SetTimer(page_, kLinkFirstTimer, 50, nullptr);
      SetTimer(page_, kLinkSignalTimer, 2000, nullptr);
      return TRUE;
    }
    // Ends the readings and the graph but not the test.
    case WM_PAGE_HIDE:
      KillTimer(page_, kLinkSignalTimer);
      ReleaseGraph();
      return TRUE;
    case WM_TIMER:
      if (wParam == kLinkFirstTimer) KillTimer(page_, kLinkFirstTimer);
      if (wParam == kLinkFirstTimer || wParam == kLinkSignalTimer) Refresh();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_LINK_START && TryEnterCriticalSection(&startLock_)) {
        if (running_)
          Stop();
        else
          Start();
        LeaveCriticalSection(&startLock_);
      }
      return TRUE;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr || hdr->idFrom != IDC_LINK_LIST) return FALSE;
      if (hdr->code == LVN_ITEMACTIVATE)
        OpenGraph(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem);
      else if (hdr->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == 71)
        OpenGraph(static_cast<int>(SendMessageW(List(), LVM_GETSELECTIONMARK, 0, 0)));
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wParam != IDC_LINK_LIST) return FALSE;
      Draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_HELP:
      LaunchHelp(kLinkPingPage);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORDLG:
      return DialogBrush();
    default:
      return FALSE;
  }
}

// Holds the object between WM_INITDIALOG and WM_DESTROY. It is deleted while the page's controls
// still exist, which matters because Stop, called by the destructor, writes to them.
INT_PTR CALLBACK LinkPingPageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CLinkPingPage>(h);
  if (msg == WM_INITDIALOG) {
    page = new CLinkPingPage(Instance(), h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
    SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    return TRUE;
  }
  if (!page) return 0;
  if (msg == WM_DESTROY) {
    KillTimer(h, kLinkSignalTimer);
    KillTimer(h, kLinkFirstTimer);
    SetWindowLongPtrW(h, DWLP_USER, 0);
    delete page;
    return FALSE;
  }
  return page->Handle(msg, wParam, lParam);
}

}  // namespace wydiag
