// "ICMP Ping": one echo a second from a worker thread, paced by the page's timer; the counts,
// round-trip times, the share of each data rate and the link's signal in an owner-drawn list,
// any row as a live graph.
//
// Threads: the page's thread owns the page, its list, the graph and Start/Stop. The worker
// sends its echoes, writes the counter block and the counter cells (messages sent to the
// list, which the page's thread answers also while it waits for the worker in Stop) and posts
// its graph values to the page. The worker's host-name lookup is the device's (bounded, and
// ended by the stop event), so Stop returns at once during a lookup; otherwise Stop waits up to
// 1000 ms for the worker, ends it when it has not ended (an echo still out: the termination
// takes effect in the echo's wait), and closes the events only once the worker has ended. The
// address joins the history only once the worker has found it.
#include <bit>
#include <cstring>

#include "page_util.h"
#include "pages.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/icmpapi.h"
#include "plat/kernel.h"

namespace wydiag {
namespace {

// The labels of the rows in the full numbering.
constexpr UINT kLabels[kFullRows] = {5, 6, 7, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr const char16_t* kSizes[] = {u"32",   u"64",   u"128",  u"256",   u"512",  u"1024",
                                      u"2048", u"4096", u"8192", u"16384", u"32768"};
// Rows whose graph is fed by CountDataRate (any rate row).
constexpr WPARAM kRateSample = 100;
constexpr DWORD kEchoTimeoutMs = 2500;

struct RateEntry {
  DWORD kbps;
  int counter;
};
// Both 5500 and 5000 count at index 9, so thirteen rates share twelve counters.
constexpr RateEntry kRates[] = {{54000, 0}, {48000, 1}, {36000, 2}, {24000, 3}, {18000, 4}, {12000, 5}, {9000, 6},
                                {6000, 7},  {11000, 8}, {5500, 9},  {5000, 9},  {2000, 10}, {1000, 11}};

// Carries a double's bits through a message parameter; the WM_GRAPH_SAMPLE case casts them back.
// The assertion stops the build where the two sizes differ.
LPARAM ValueBits(double v) {
  static_assert(sizeof(LPARAM) == sizeof(double));
  return std::bit_cast<LPARAM>(v);
}

}  // namespace

// Finds the counter and the row, in the full numbering, of a reported rate: 11000 gives counter 8
// and row 10 + 8 = 18. An unlisted rate returns FALSE and leaves both outputs untouched.
BOOL RateRow(DWORD kbps, int* counter, int* row) {
  for (const RateEntry& r : kRates)
    if (r.kbps == kbps) {
      *counter = r.counter;
      *row = kFirstRateRow + r.counter;
      return TRUE;
    }
  return FALSE;
}

// Runs inside WM_INITDIALOG, before the object is in the window's user data, so messages its calls
// send back to the dialog don't reach Handle. full_ must be set before the first ListRow call,
// which decides the rows to insert.
CIcmpPingPage::CIcmpPingPage(HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host)
    : page_(page), instance_(instance), table_(host ? host->services : nullptr),
      full_(RadioCaps().dwHardwareType == WYS_RADIO_HW_TALVEX) {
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
    if (ListRow(row) < 0) continue;
    const std::u16string label = LoadText(kLabels[row]);
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    // Inserting at the current count appends, so each row lands at the index ListRow gives for it
    // even when others are skipped.
    it.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    it.pszText = const_cast<LPWSTR>(label.c_str());
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
  HWND sizes = GetDlgItem(page_, IDC_PING_SIZE);
  for (const char16_t* s : kSizes) SendMessageW(sizes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageW(sizes, CB_SETCURSEL, 0, 0);
  HWND address = GetDlgItem(page_, IDC_PING_ADDRESS);
  SendMessageW(address, CB_LIMITTEXT, 255, 0);
  LoadHistoryInto(address, kIcmpHistory);
  UpdateCounters();
}

// The test is stopped before the members go, since the worker uses the counters, events and
// address through this object.
CIcmpPingPage::~CIcmpPingPage() {
  ReleaseGraph();
  if (running_) Stop();
  DeleteCriticalSection(&startLock_);
}

// The short list lacks the six rates from 54 down to 12 Mbit/s: full row 12 gives -1 and full row
// 16 gives 10. Rows 0 to 9 are the same in both numberings.
int CIcmpPingPage::ListRow(int fullRow) const {
  if (fullRow < 0 || fullRow >= kFullRows) return -1;
  if (full_ || fullRow < kFirstRateRow) return fullRow;
  return fullRow >= kFirstRateRow + 6 ? fullRow - 6 : -1;
}

// Called on the worker as well as on the page's thread. The graph sample carries the list row, not
// the full row, to match graphRow_.
void CIcmpPingPage::WriteRow(int fullRow, DWORD value, bool feedGraph) {
  const int row = ListRow(fullRow);
  if (row < 0) return;
  WCHAR text[16] = {};
  PageFramePrint(text, 16, u"%d", static_cast<int>(value));
  SetCell(List(), row, 1, text);
  // The graph lives on the page's thread: the value goes there.
  if (feedGraph) PostMessageW(page_, WM_GRAPH_SAMPLE, static_cast<WPARAM>(row), ValueBits(static_cast<double>(value)));
}

void CIcmpPingPage::ClearRow(int fullRow) {
  const int row = ListRow(fullRow);
  if (row >= 0) SetCell(List(), row, 1, u"");
}

// Runs after the counters are cleared and after each echo. Round-trip rows wait for a first reply
// and rate rows for a first sample, which also keeps the divisor below from being zero. Rows 0 to
// 2 belong to RefreshSignal and are left alone.
void CIcmpPingPage::UpdateCounters() {
  WriteRow(3, c_.sent, true);
  if (c_.sent > 0) {
    WriteRow(4, c_.received, true);
    WriteRow(5, c_.lost, true);
    if (c_.received > 0) {
      WriteRow(6, c_.lastRtt, true);
      WriteRow(7, c_.averageRtt, true);
      WriteRow(8, c_.minimumRtt, true);
      WriteRow(9, c_.maximumRtt, true);
    }
    // Whole percent, rounded down: 3 of 8 samples show 37. The graph isn't fed here, as
    // CountDataRate sends it the rate itself.
    if (c_.rateSamples > 0)
      for (int i = 0; i < 12; ++i) WriteRow(kFirstRateRow + i, c_.rates[i] * 100 / c_.rateSamples, false);
  } else {
    for (int row = 4; row < kFullRows; ++row) ClearRow(row);
  }
}

// The worker calls this after a successful reply, so the wait of up to 4 seconds for the service
// lock doesn't block the page's own thread. Without the lock or an answer the sample is skipped,
// and the shares stay as they were.
void CIcmpPingPage::CountDataRate() {
  HANDLE lock = ApiLock();
  if (!lock || !LockObtained(WaitForSingleObject(lock, 4000))) return;
  DWORD kbps = 0;
  if (table_ && table_->GetCurrentDataRate && table_->GetCurrentDataRate(0, &kbps) == 0) {
    ++c_.rateSamples;
    int counter = 0, row = 0;
    if (RateRow(kbps, &counter, &row)) {
      ++c_.rates[counter];
      currentRow_ = static_cast<DWORD>(row);
    } else {
      // An unlisted rate is taken out of the total again so it doesn't lower the other shares; the
      // graph still gets it below, in Mbit/s (54000 becomes 54).
      --c_.rateSamples;
    }
    PostMessageW(page_, WM_GRAPH_SAMPLE, kRateSample, ValueBits(kbps * 0.001));
  }
  ReleaseMutex(lock);
}

// Runs on the page's thread from its timers. It takes the service lock up to three times, for one
// query each, and waits at most 100 ms a time to keep the page responsive. Failing to get the
// first lock reads as not associated, which empties the signal cells.
void CIcmpPingPage::RefreshSignal() {
  HANDLE lock = ApiLock();
  auto locked = [&] { return lock && LockObtained(WaitOnPageThread(lock, 100)); };
  bool associated = false;
  if (locked()) {
    DWORD value = 0;
    associated = table_ && table_->GetNetworkStatus && table_->GetNetworkStatus(0, &value) == 0 && value != 0;
    ReleaseMutex(lock);
  }
  // Left alone during a test, because the same button then stops it.
  if (!running_) EnableWindow(GetDlgItem(page_, IDC_PING_START), associated);
  std::u16string ap = LoadText(34);
  if (associated && locked()) {
    BYTE mac[6] = {};
    if (table_->GetAPAddress && table_->GetAPAddress(0, mac) == 0) {
      WCHAR text[32] = {};
      PageFramePrint(text, 32, u"%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      ap = text;
    }
    ReleaseMutex(lock);
  }
  SetDlgItemTextW(page_, IDC_PING_AP, ap.c_str());
  bool haveStatistics = false;
  if (associated && locked()) {
    haveStatistics = table_->GetStatistics && table_->GetStatistics(0, &statistics_) == 0;
    ReleaseMutex(lock);
  }
  if (haveStatistics) {
    // Level, noise and the gap between them: -60 and -95 show 35 in the third row.
    const LONG values[3] = {statistics_.lSignalLevel, statistics_.lNoiseLevel,
                            statistics_.lSignalLevel - statistics_.lNoiseLevel};
    for (int row = 0; row < 3; ++row) {
      WCHAR text[16] = {};
      PageFramePrint(text, 16, u"%d", static_cast<int>(values[row]));
      SetCell(List(), row, 1, text);
      if (graph_ && graphRow_ == row) graph_->AddSample(values[row]);
    }
  } else {
    for (int row = 0; row < 3; ++row) SetCell(List(), row, 1, u"");
  }
}

// Swaps each input between an editable box and, during a test, a static text that shows its
// content. Start and Stop both rely on it for the swap; frames under 240 wide get their own
// arrangement.
void CIcmpPingPage::LayoutControls(bool running) {
  if (FrameWidth(page_) >= 240) {
    Place(page_, IDC_PING_ADDRESS_LABEL, 0, 2, 25, 15);
    if (running)
      Place(page_, IDC_PING_ADDRESS_SHOWN, 29, 3, 120, 15);
    else
      Place(page_, IDC_PING_ADDRESS, 25, 0, 120, 120);
    Place(page_, IDC_PING_START, 150, 0, 63, 20);
    Place(page_, IDC_PING_SIZE_LABEL, 0, 24, 25, 15);
    if (running)
      Place(page_, IDC_PING_SIZE_SHOWN, 29, 25, 55, 15);  // clear of "AP:" at 85
    else
      Place(page_, IDC_PING_SIZE, 25, 22, 57, 120);
    Place(page_, IDC_PING_AP_LABEL, 85, 24, 20, 15);
    Place(page_, IDC_PING_AP, 105, 24, 135, 15);  // to the page's right edge
  } else {
    Place(page_, IDC_PING_ADDRESS_LABEL, 0, running ? 0 : 2, running ? 20 : 25, 15);
    if (running)
      Place(page_, IDC_PING_ADDRESS_SHOWN, 20, 0, 85, 15);
    else
      Place(page_, IDC_PING_ADDRESS, 25, 0, 120, 80);
    Place(page_, IDC_PING_SIZE_LABEL, 0, running ? 15 : 24, 25, 15);
    if (running)
      Place(page_, IDC_PING_SIZE_SHOWN, 25, 15, 60, 15);
    else
      Place(page_, IDC_PING_SIZE, 25, 22, 55, 80);
    if (running)
      Place(page_, IDC_PING_START, 115, 1, 40, 43);
    else
      Place(page_, IDC_PING_START, 80, 22, 63, 20);
    Place(page_, IDC_PING_AP_LABEL, 0, running ? 30 : 44, 20, 15);
    if (running)
      Place(page_, IDC_PING_AP, 20, 30, 95, 15);
    else
      Place(page_, IDC_PING_AP, 20, 44, 140, 15);
  }
  RECT client{};
  if (!GetClientRect(page_, &client)) client = RECT{0, 0, 240, 302};
  // The list starts where the controls end: in a narrow frame the access point line ends at 44 +
  // 15 = 59, or at 30 + 15 = 45 during a test.
  const int top = FrameWidth(page_) >= 240 || running ? 45 : 59;
  MoveWindow(List(), 0, top, client.right, client.bottom - top, TRUE);
  HWND address = GetDlgItem(page_, IDC_PING_ADDRESS), size = GetDlgItem(page_, IDC_PING_SIZE);
  if (running) {
    SetDlgItemTextW(page_, IDC_PING_ADDRESS_SHOWN, ControlText(address).c_str());
    SetDlgItemTextW(page_, IDC_PING_SIZE_SHOWN, ControlText(size).c_str());
    ShowWindow(address, SW_HIDE);
    ShowWindow(size, SW_HIDE);
  } else {
    ShowWindow(GetDlgItem(page_, IDC_PING_ADDRESS_SHOWN), SW_HIDE);
    ShowWindow(GetDlgItem(page_, IDC_PING_SIZE_SHOWN), SW_HIDE);
  }
}

// Clears the counters, stores the address and size and makes the events before the thread exists,
// because the worker uses them without further handshake. The first echo waits for the timer's
// first tick, about a second later at the earliest.
void CIcmpPingPage::Start() {
  const std::u16string text = ControlText(GetDlgItem(page_, IDC_PING_ADDRESS));
  if (text.empty()) {
    MessageBoxW(page_, LoadText(40).c_str(), LoadText(32).c_str(), MB_SETFOREGROUND);
    return;
  }
  LayoutControls(true);
  // The address joins the history once the worker has found it.
  started_ = text;
  running_ = 1;
  c_ = PingCounters{};
  c_.minimumRtt = 0xFFFFFFFF;
  currentRow_ = 0;
  UpdateCounters();
  SetDlgItemTextW(page_, IDC_PING_START, LoadText(25).c_str());
  // The worker's address and payload size are read here, on the page's thread.
  address_ = NarrowLow(text);
  const std::u16string size = ControlText(GetDlgItem(page_, IDC_PING_SIZE));
  // Only digits count: "1024" builds 1, 10, 102, 1024. The test against 100000 ends the growth at
  // six digits, so the DWORD can't overflow, and a result above 32768 falls back to 32.
  DWORD bytes = 0;
  for (char16_t c : size)
    if (c >= u'0' && c <= u'9' && bytes < 100000) bytes = bytes * 10 + (c - u'0');
  size_ = static_cast<WORD>(bytes <= 32768 ? bytes : 32);
  stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  go_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  worker_ = CreateThread(nullptr, 0, PingThread, this, 0, nullptr);
  SetTimer(page_, kPingGoTimer, 1000, nullptr);
}

// Reached from the button, from WM_WORKER_DONE and from the destructor. The wait has to answer
// sent messages, because the worker may be inside one to the list and couldn't end otherwise. A
// timer tick still queued afterwards finds go_ null and does nothing.
void CIcmpPingPage::Stop() {
  KillTimer(page_, kPingGoTimer);
  if (stop_) SetEvent(stop_);
  if (worker_) {
    if (WaitOnPageThread(worker_, 1000) != WAIT_OBJECT_0) {
      TerminateThread(worker_, 0);
      // TerminateThread doesn't wait for the end, so this second wait confirms it before the
      // handles are closed.
      WaitOnPageThread(worker_, INFINITE);
    }
    CloseHandle(worker_);
    worker_ = nullptr;
  }
  // Only now that the worker has ended: it may have been waiting on them.
  if (stop_) CloseHandle(stop_);
  if (go_) CloseHandle(go_);
  stop_ = go_ = nullptr;
  SetDlgItemTextW(page_, IDC_PING_START, LoadText(24).c_str());
  LayoutControls(false);
  running_ = 0;
}

DWORD WINAPI CIcmpPingPage::PingThread(LPVOID self) {
  static_cast<CIcmpPingPage*>(self)->Echoes();
  return 0;
}

// The worker's whole run: find the address, then send one echo for each pulse of go_ it catches,
// until stop_ is set. The counters are changed here and in CountDataRate, then shown through
// UpdateCounters.
void CIcmpPingPage::Echoes() {
  bool cancelled = false;
  const ULONG to = ResolveAddress(address_, stop_, &cancelled);
  // Stopped during the lookup: the page's Stop is waiting for this thread's end.
  if (cancelled) return;
  if (to == kNoAddress) {
    MessageBoxW(page_, LoadText(50).c_str(), LoadText(42).c_str(), MB_SETFOREGROUND | MB_TOPMOST);
    // Posted, not sent: Stop, which answers it, waits for this thread to end, and a sent message
    // would hold the thread until Stop returned.
    PostMessageW(page_, WM_WORKER_DONE, 0, 0);
    return;
  }
  SendMessageW(page_, WM_ADDRESS_FOUND, 0, 0);
  // Held by objects, so a termination (which unwinds the thread) releases them too.
  std::vector<BYTE> payload(size_);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i % 256);
  // One reply: the platform's reply record and the payload.
  std::vector<BYTE> reply(sizeof(ICMP_ECHO_REPLY) + size_);
  struct Icmp {
    HANDLE h = IcmpCreateFile();
    ~Icmp() {
      if (h != INVALID_HANDLE_VALUE) IcmpCloseHandle(h);
    }
  } icmp;
  const HANDLE both[2] = {stop_, go_};
  for (;;) {
    // When both are signalled the lower index is reported, so a stop wins over a tick. Any result
    // but go_ ends the loop, a failed wait included.
    if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    std::memset(reply.data(), 0, reply.size());
    const DWORD answers = IcmpSendEcho(icmp.h, to, payload.data(), size_, nullptr, reply.data(),
                                       static_cast<DWORD>(reply.size()), kEchoTimeoutMs);
    ++c_.sent;
    ICMP_ECHO_REPLY first{};
    // The buffer is plain bytes, so the record is copied out to a properly aligned one. The buffer
    // holds at least one record even with an empty payload.
    std::memcpy(&first, reply.data(), sizeof first);
    if (answers != 0 && first.Status == IP_SUCCESS) {
      ++c_.received;
      c_.lastRtt = first.RoundTripTime;
      c_.totalRtt += first.RoundTripTime;
      if (first.RoundTripTime < c_.minimumRtt) c_.minimumRtt = first.RoundTripTime;
      if (first.RoundTripTime > c_.maximumRtt) c_.maximumRtt = first.RoundTripTime;
      // received was raised just above, so it isn't zero. Times of 10, 20 and 31 ms give 61 / 3 =
      // 20.
      c_.averageRtt = c_.totalRtt / c_.received;
      CountDataRate();
    } else {
      ++c_.lost;
    }
    UpdateCounters();
  }
}

void CIcmpPingPage::ReleaseGraph() {
  delete graph_;
  graph_ = nullptr;
}

// row is a list row; -1, the answer when no row is marked, is turned away. The old graph is
// deleted first, and graphRow_ then decides which samples the new one takes. The rates begin at
// row 10 in both numberings, so the ranges fit either list.
void CIcmpPingPage::OpenGraph(int row, bool activated) {
  if (row < 0 || row >= kFullRows) return;
  ReleaseGraph();
  graphRow_ = row;
  std::u16string title = Cell(List(), row, 0);
  if (activated && row >= kFirstRateRow) title = LoadText(52);
  struct Range {
    double minimum, maximum;
  };
  Range range{1, 54};
  if (row == 0)
    range = {-100, -10};
  else if (row == 1)
    range = {-100, -50};
  else if (row == 2)
    range = {0, 80};
  else if (row <= 5)
    range = {0, 10};
  else if (row <= 9)
    range = {0, 50};
  graph_ = new CGraphWnd(instance_, page_, title.c_str(), range.minimum, range.maximum, row);
}

void CIcmpPingPage::Draw(const DRAWITEMSTRUCT* item) {
  const int row = static_cast<int>(item->itemID);
  ValueBar bar;
  if (row == 0 || row == 1) {
    bar = ValueBar{true, -125, -10, row == 0 ? RGB(0, 0, 255) : RGB(255, 0, 0)};
  } else if (row == 2) {
    bar = ValueBar{true, -100, 80, RGB(0, 0, 255)};
  } else if (row >= kFirstRateRow) {
    // currentRow_ is in the full numbering, so a row of the short list is moved up by 6: list row
    // 10 is full row 16. The last listed rate is drawn green, the others yellow; the 0 set by
    // Start matches no rate row.
    const DWORD full = static_cast<DWORD>(full_ ? row : row + 6);
    bar = ValueBar{true, 0, 100, full == currentRow_.load() ? RGB(0, 255, 0) : RGB(255, 255, 0)};
  }
  DrawStatisticsRow(item, bar);
}

INT_PTR CIcmpPingPage::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAGE_SHOW: {
      HWND address = GetDlgItem(page_, IDC_PING_ADDRESS);
      SetFocus(address);
      // Reloading clears the box, so the text kept at the last hide is put back after it.
      LoadHistoryInto(address, kIcmpHistory);
      SetWindowTextW(address, saved_.c_str());
      LayoutControls(running_ != 0);
      SetTimer(page_, kPingFirstTimer, 50, nullptr);
      SetTimer(page_, kPingSignalTimer, 2000, nullptr);
      return TRUE;
    }
    // The echo timer isn't stopped here, so a running test goes on while the page is hidden.
    case WM_PAGE_HIDE:
      saved_ = ControlText(GetDlgItem(page_, IDC_PING_ADDRESS));
      KillTimer(page_, kPingSignalTimer);
      ReleaseGraph();
      return TRUE;
    case WM_TIMER:
      if (wParam == kPingSignalTimer) {
        RefreshSignal();
      } else if (wParam == kPingFirstTimer) {
        KillTimer(page_, kPingFirstTimer);
        RefreshSignal();
      } else if (wParam == kPingGoTimer && go_) {
        // A pulse frees the worker only if it's waiting at that moment and leaves the event unset,
        // so ticks during a lookup or a slow echo are dropped instead of piling up.
        PulseEvent(go_);
      }
      return TRUE;
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == IDC_PING_START) {
        // A click while a start or stop is being carried out is dropped.
        if (TryEnterCriticalSection(&startLock_)) {
          if (running_)
            Stop();
          else
            Start();
          LeaveCriticalSection(&startLock_);
        }
      } else if (id == IDC_PING_ADDRESS && kvapps::IsPocketPcMode(Shell()) && Shell().SHSipPreference) {
        if (code == CBN_SETFOCUS || code == 256) Shell().SHSipPreference(page_, SIP_UP);
        if (code == CBN_KILLFOCUS || code == 512) Shell().SHSipPreference(page_, SIP_DOWN);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr || hdr->idFrom != IDC_PING_LIST) return FALSE;
      if (hdr->code == LVN_ITEMACTIVATE) {
        OpenGraph(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem, true);
      } else if (hdr->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == 71) {
        OpenGraph(static_cast<int>(SendMessageW(List(), LVM_GETSELECTIONMARK, 0, 0)), false);
      }
      return TRUE;
    }
    case WM_GRAPH_SAMPLE: {
      if (!graph_) return TRUE;
      const double value = std::bit_cast<double>(lParam);
      // kRateSample lies above the list's row numbers, so it can't be taken for one. It reaches
      // the graph of any rate row; other samples must match the graph's row, which drops those
      // posted for a different one.
      if (wParam == kRateSample ? graphRow_ >= kFirstRateRow : static_cast<int>(wParam) == graphRow_)
        graph_->AddSample(value);
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wParam != IDC_PING_LIST) return FALSE;
      Draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_HELP:
      LaunchHelp(kPingPage);
      return TRUE;
    case WM_WORKER_DONE:
      // The worker posted this as its last act: Stop waits for its end.
      Stop();
      return TRUE;
    case WM_ADDRESS_FOUND:
      AddToHistory(GetDlgItem(page_, IDC_PING_ADDRESS), kIcmpHistory, started_);
      return TRUE;
    // The colour messages are answered by the dialog procedure's return value itself, so the brush
    // is returned instead of TRUE.
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORDLG:
      return DialogBrush();
    default:
      return FALSE;
  }
}

// Creates the page at WM_INITDIALOG and deletes it at WM_DESTROY; the window's user data holds the
// owning pointer. Messages outside that span get 0, the default handling.
INT_PTR CALLBACK IcmpPingPageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CIcmpPingPage>(h);
  if (msg == WM_INITDIALOG) {
    page = new CIcmpPingPage(Instance(), h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
    SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    return TRUE;
  }
  if (!page) return 0;
  if (msg == WM_DESTROY) {
    // Cleared first: the destructor's wait for the worker lets its sent messages in, and these
    // must not reach an object being destroyed.
    SetWindowLongPtrW(h, DWLP_USER, 0);
    delete page;  // releases the graph and stops a running test
    return FALSE;
  }
  return page->Handle(msg, wParam, lParam);
}

}  // namespace wydiag
