// The Signal Strength page: association, the quality icon and word, and the link statistics,
// refreshed every 2 seconds while shown.
#include <cstdio>
#include <string>

#include "page_util.h"
#include "plat/wformat.h"
#include "wystatus/wystatus.h"

namespace wystatus {
namespace {

// Fills a two-column list from the services table and shows one of seven icons for the link
// quality. The dialog procedure creates one page object per dialog, keeps it in DWLP_USER and
// passes it the show, hide and timer messages. Show starts the timers, each tick runs Refresh, and
// Refresh asks the services anew and rewrites the value column. The icon is touched only when the
// quality index changes, so Show and Refresh both depend on shownIcon_ remembering the last one.
constexpr int kRows = 10;
// The position of a label here is the row number Refresh writes to, so reordering the labels means
// changing the SetCell calls as well.
constexpr UINT kRowLabels[kRows] = {52, 148, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr UINT kQualityWords[7] = {149, 150, 151, 152, 153, 154, 155};
// Indexed like kQualityWords: index 2 gives icon 1014 and word 151.
constexpr int kIconIds[7] = {1012, 1013, 1014, 1015, 1016, 1017, 1021};
// The index used when no quality could be read. It selects the last icon, and Refresh then empties
// the value rows.
constexpr int kUnavailable = 6;

class CSignalPage {
 public:
  CSignalPage(HWND page, PAGE_FRAME_HOST* host) : page_(page), table_(host ? host->services : nullptr) {}
  virtual ~CSignalPage() = default;

  void Init() {
    HWND list = GetDlgItem(page_, IDC_SIGNAL_LIST);
    SetUpList(list, 90, 10);
    for (UINT label : kRowLabels) AppendRow(list, LoadText(label), u"");
    FitColumn(list, 0);
    HideIcons();
  }

  // Refresh shows an icon only when the index differs from shownIcon_. An unchanged quality would
  // therefore leave the page without one after HideIcons, so Show puts the last icon back itself.
  // On the first show there is no reading yet and the icons stay hidden until the first tick.
  void Show() {
    RECT rc{};
    GetClientRect(page_, &rc);
    // The height loses the same 20 pixels the top is moved down, so the list still ends at the
    // page's bottom edge: a page 240 high gives a list of 220.
    MoveWindow(GetDlgItem(page_, IDC_SIGNAL_LIST), 0, 20, rc.right, rc.bottom - 20, TRUE);
    HideIcons();
    if (firstShow_) {
      firstShow_ = false;
    } else {
      const int index = shownIcon_ >= 0 && shownIcon_ <= 6 ? shownIcon_ : 0;
      ShowWindow(GetDlgItem(page_, kIconIds[index]), SW_SHOW);
    }
    // SetTimer first fires after its interval has passed. The 50 ms timer brings the first values
    // soon after the page appears, not 2 seconds later.
    SetTimer(page_, kSignalFirstTimer, 50, nullptr);
    SetTimer(page_, kSignalTimer, 2000, nullptr);
  }

  // The 50 ms timer is left alone here, as it ends itself in Timer when it fires.
  void Hide() { KillTimer(page_, kSignalTimer); }

  void Timer(UINT id) {
    if (id == kSignalFirstTimer) KillTimer(page_, kSignalFirstTimer);
    Refresh();
  }

  void Refresh() {
    HWND list = GetDlgItem(page_, IDC_SIGNAL_LIST);
    DWORD associated = 0;
    if (!table_ || !table_->GetNetworkStatus || table_->GetNetworkStatus(0, &associated) != 0) associated = 0;
    DWORD quality = 0;
    int index = kUnavailable;
    if (table_ && table_->GetSignalQuality && table_->GetSignalQuality(0, &quality) == 0)
      index = associated ? static_cast<int>(quality) : 0;
    if (index != shownIcon_) {
      // A quality of 9, say, becomes 0 before it is stored, so the icon, the word and shownIcon_
      // agree on one index.
      if (index >= 7 || index < 0) index = 0;
      shownIcon_ = index;
      HideIcons();
      ShowWindow(GetDlgItem(page_, kIconIds[index]), SW_SHOW);
    }
    // Both answers are needed: with an association but no readable quality, the page takes the
    // other branch and shows text 57.
    if (associated && index != kUnavailable) {
      SetCell(list, 0, 1, LoadText(53));
      SetCell(list, 1, 1, LoadText(kQualityWords[index]));
      WCHAR text[64] = {};
      std::u16string rate;
      // table_ needs no null test in this branch, because associated can be nonzero only after a
      // successful call through it.
      const bool haveStatistics = table_->GetStatistics && table_->GetStatistics(0, &statistics_) == 0;
      // A radio that reports no rate has not measured the link since it came up (right after a
      // connect its statistics are those of the time before it: the noise floor and rate 0):
      // such an answer counts as no statistics.
      if (haveStatistics && statistics_.dwCurrentRate != 0) {
        PageFramePrint(text, 64, u"%u%%", statistics_.dwRetryPercent);
        SetCell(list, 2, 1, text);
        PageFramePrint(text, 64, u"%u%%", statistics_.dwMissedBeacons);
        SetCell(list, 3, 1, text);
        PageFramePrint(text, 64, u"%d dBm", static_cast<int>(statistics_.lSignalLevel));
        SetCell(list, 4, 1, text);
        PageFramePrint(text, 64, u"%d dBm", static_cast<int>(statistics_.lNoiseLevel));
        SetCell(list, 5, 1, text);
        // Both levels are in dBm, so their difference is a ratio in dB: a signal of -60 over noise
        // of -95 gives 35 dB.
        PageFramePrint(text, 64, u"%d dB", static_cast<int>(statistics_.lSignalLevel - statistics_.lNoiseLevel));
        SetCell(list, 6, 1, text);
        PageFramePrint(text, 64, u"%u", statistics_.dwAssociationCount);
        SetCell(list, 7, 1, text);
        rate = StatisticsRateText(statistics_.dwCurrentRate);
      } else {
        // Only the signal level and the rate have calls of their own to fall back on. The other
        // statistics rows are not written in this branch.
        LONG rssi = 0;
        if (!table_->GetRSSI || table_->GetRSSI(0, &rssi) != 0) rssi = 0;
        PageFramePrint(text, 64, u"%d dBm", static_cast<int>(rssi));
        SetCell(list, 4, 1, text);
        DWORD kbps = 0;
        if (!table_->GetCurrentDataRate || table_->GetCurrentDataRate(0, &kbps) != 0) kbps = 0;
        rate = DataRateText(kbps);
      }
      SetCell(list, 9, 1, rate);
      BYTE ap[6] = {};
      std::u16string address;
      if (table_->GetAPAddress && table_->GetAPAddress(0, ap) == 0) {
        PageFramePrint(text, 64, u"%02X:%02X:%02X:%02X:%02X:%02X", ap[0], ap[1], ap[2], ap[3], ap[4], ap[5]);
        address = text;
      }
      SetCell(list, 8, 1, address);
    } else {
      // Text 57 stands for an unreadable quality, text 54 for a readable one without an
      // association. The rows below are emptied so that no values of an earlier link remain.
      SetCell(list, 0, 1, LoadText(index == kUnavailable ? 57 : 54));
      for (int row = 1; row < kRows; ++row) SetCell(list, row, 1, u"");
    }
    FitColumn(list, 1);
  }

 private:
  void HideIcons() {
    for (int id : kIconIds) ShowWindow(GetDlgItem(page_, id), SW_HIDE);
  }

  HWND page_;
  SERVICES_API_TABLE* table_;
  // -1 until the first refresh, which no entry of kIconIds matches; Refresh stores only 0 to 6
  // after that.
  int shownIcon_ = -1;
  bool firstShow_ = true;
  WYS_Statistics statistics_{};
};

}  // namespace

std::u16string StatisticsRateText(DWORD mbits) {
  if (mbits == 0) return u"";
  // Whole Mbit/s: 5.5 Mbit/s arrives as 5, and no radio sends at 5 Mbit/s.
  if (mbits == 5) return u"5.5 Mbps";
  if (mbits == 11) return u"11.0 Mbps";
  const std::string digits = std::to_string(mbits);
  return std::u16string(digits.begin(), digits.end()) + u" Mbps";
}

// Takes kbit/s, unlike StatisticsRateText: 54000 becomes "54 Mbps". Both 5000 and 5500 give 5.5,
// as the format prints no decimals, and 0 gives an empty cell.
std::u16string DataRateText(DWORD kbps) {
  if (kbps == 0) return u"";
  if (kbps == 5000 || kbps == 5500) return u"5.5 Mbps";
  WCHAR text[64] = {};
  swprintf(text, 64, u"%.f Mbps", kbps * 0.001);
  return text;
}

INT_PTR CALLBACK SignalPageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CSignalPage>(h);
  switch (msg) {
    case WM_INITDIALOG: {
      page = new CSignalPage(h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
      SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
      page->Init();
      return TRUE;
    }
    case WM_PAGE_SHOW:
      if (page) page->Show();
      return TRUE;
    case WM_PAGE_HIDE:
      if (page) page->Hide();
      return TRUE;
    case WM_TIMER:
      if (page) page->Timer(static_cast<UINT>(wParam));
      return TRUE;
    case WM_HELP:
      LaunchHelp(kSignalPage);
      return TRUE;
    case WM_DRAWITEM:
      if (wParam != IDC_SIGNAL_LIST) return FALSE;
      return DrawPageRow(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam), COLOR_WINDOW);
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
    case WM_DESTROY:
      KillTimer(h, kSignalTimer);
      KillTimer(h, kSignalFirstTimer);
      // The slot is cleared before the object is deleted, so it never holds a pointer to freed
      // memory.
      SetWindowLongPtrW(h, DWLP_USER, 0);
      delete page;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace wystatus
