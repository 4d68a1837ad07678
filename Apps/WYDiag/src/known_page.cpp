// "Known APs" and "Known Peers": the radio scans, the service's list is fetched with the
// two-call size protocol and shown with address, signal and channel, sorted by any column.
// Known APs marks the access point in use and the mandatory one with icons and offers "Set
// Mandatory" and "Set Roaming" in a tap-and-hold menu; Known Peers has neither.
//
// Everything runs on the page's thread. The 4-second pause after the scan is a timer of the
// page: the page shows "Scanning..." and the wait cursor and takes none of its own commands,
// while the thread's loop goes on.
#include <cstring>

#include "page_util.h"
#include "pages.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "wysapi/wysapi.h"

namespace wydiag {
namespace {

// One class runs both list pages, its kind choosing the service call, the control ids and whether
// there are icons and a menu. Refresh empties the list, starts the scan and returns; the pause
// timer then brings Handle to FinishRefresh, which calls Fetch, sorts the rows and restores the
// selection. The raw entries stay in buffer_, and a row carries the index of its entry as item
// data, by which Compare and SetMandatory get back to the bytes. Refresh takes listLock_ and the
// wait cursor and sets refreshing_; FinishRefresh undoes all three, or the destructor gives back
// the lock and cursor if the page goes first.
constexpr size_t kEntry = WYS_SCAN_ENTRY_SIZE;
// Byte offsets within one entry of kEntry bytes. The fields are read at these places without a
// struct, so they have to agree with the layout the service writes.
constexpr size_t kMacOffset = 4;
constexpr size_t kRssiOffset = 52;
constexpr size_t kFrequencyOffset = 72;
// The one failing status Fetch lives with: from the size query it still counts as an answer, and
// from the data call it leads to another round.
constexpr DWORD kTooSmall = 0xC0000023;
// The fifth data call that finds its buffer too small ends the fetch with an empty list, so a list
// that keeps growing can't hold the page's thread.
constexpr int kMostTooSmall = 5;
constexpr DWORD kScanPauseMs = 4000;
// Must differ from the timers that start the first refresh, since Handle tells the end of the scan
// pause from them by this id alone.
constexpr UINT kScanPauseTimer = 0x5CA;

// The four bytes are copied out instead of read through a cast pointer, so the read doesn't depend
// on the alignment of the entry. Frequency does the same.
LONG Rssi(const BYTE* e) {
  LONG v = 0;
  std::memcpy(&v, e + kRssiOffset, 4);
  return v;
}
ULONG Frequency(const BYTE* e) {
  ULONG v = 0;
  std::memcpy(&v, e + kFrequencyOffset, 4);
  return v;
}

// Gives 17 characters, six pairs of digits and five colons. Refresh cuts the remembered selection
// to that length and FinishRefresh searches for it as text, so a change of format has to be made
// there too.
std::u16string MacText(const BYTE* mac) {
  WCHAR text[32] = {};
  PageFramePrint(text, 32, u"%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// The list views' own procedures, saved when the pages subclass them (Known APs, Known Peers).
WNDPROC g_previous[2];

// The text command 40003 hands to the link-layer page: it must outlive the frame's slide,
// which delivers it to the page after the command has returned.
WCHAR g_linkAddress[37];

}  // namespace

// Takes kilohertz. 2462000 gives (2462000 - 2412000) / 5000 + 1 = 11 and the text "11 (2462 MHz)";
// 5180000 gives 180000 / 5000 = 36. The divisions drop remainders, so a frequency between two
// channels takes the lower one. A frequency outside the ranges gives an empty text, which leaves
// the cell blank.
std::u16string ChannelText(ULONG f) {
  ULONG channel = 0;
  if (f >= 2412000 && f <= 2472000)
    channel = (f - 2412000) / 5000 + 1;
  else if (f == 2484000)
    channel = 14;
  else if (f >= 4910000 && f <= 4999999)
    channel = (f - 4910000) / 5000 + 238;
  else if (f >= 5000000)
    channel = (f - 5000000) / 5000;
  else
    return u"";
  WCHAR text[32] = {};
  PageFramePrint(text, 32, u"%d (%d MHz)", static_cast<int>(channel), static_cast<int>(f / 1000));
  return text;
}

// Order 0 sorts descending and any other value ascending. With signals of -40 and -70 in column 1
// the comparison gives 1, which order 0 turns into -1, so the stronger one comes first. A column
// other than 0, 1 or 2 makes all entries equal.
int CompareEntries(const BYTE* a, const BYTE* b, int column, int order) {
  int cmp = 0;
  if (column == 0) {
    // The first byte that differs decides, and bytes compare unsigned, which is the same order as
    // that of the printed addresses.
    for (size_t i = 0; i < 6 && !cmp; ++i) {
      const BYTE x = a[kMacOffset + i], y = b[kMacOffset + i];
      cmp = x < y ? -1 : x > y ? 1 : 0;
    }
  } else if (column == 1) {
    cmp = Rssi(a) < Rssi(b) ? -1 : Rssi(a) > Rssi(b) ? 1 : 0;
  } else if (column == 2) {
    cmp = Frequency(a) < Frequency(b) ? -1 : Frequency(a) > Frequency(b) ? 1 : 0;
  }
  return order == 0 ? -cmp : cmp;
}

// Runs during WM_INITDIALOG, when the page's controls already exist. Without a host table_ is
// null, and the methods test it before they call the service.
CKnownListPage::CKnownListPage(Kind kind, HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host)
    : kind_(kind), page_(page), instance_(instance), table_(host ? host->services : nullptr) {
  InitializeCriticalSection(&listLock_);
  HWND list = List();
  if (kind_ == Kind::AccessPoints) {
    images_ = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR, 4, 0);
    // The order of the icons is the meaning of the image index. Fetch passes its flags as the
    // index: 0 for a plain entry, 1 for the access point in use, 2 for the mandatory one and 3 for
    // one that is both.
    for (int icon : {113, 111, 112, 110}) {
      HICON h = LoadIconW(instance_, MAKEINTRESOURCEW(icon));
      ImageList_AddIcon(images_, h);
      if (h) DestroyIcon(h);
    }
  }
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  if (images_) SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_));
  const UINT titles[3] = {kind_ == Kind::AccessPoints ? 26u : 31u, 27u, 39u};
  // The 236 pixels of the list at 240 wide: the address with its icon, the signal and
  // "11 (2462 MHz)" each whole.
  const int widths[3] = {112, 48, 76};
  for (int c = 0; c < 3; ++c) {
    const std::u16string title = LoadText(titles[c]);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = widths[c];
    col.pszText = const_cast<LPWSTR>(title.c_str());
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
}

// The window procedure is static and is reached before any page object is known, so the old
// procedure is kept per kind in g_previous and not in the object.
void CKnownListPage::Subclass() {
  WNDPROC& previous = g_previous[kind_ == Kind::AccessPoints ? 0 : 1];
  WNDPROC was = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(List(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListProc)));
  // If the list is already subclassed, the call returns ListProc itself. Saving that would make
  // ListProc call itself without end.
  if (was != ListProc) previous = was;
}

// While refreshing_ is set this thread still holds the lock and the wait cursor from Refresh,
// because the pause timer hasn't run out. The lock has to be left before it is deleted.
CKnownListPage::~CKnownListPage() {
  if (refreshing_) {
    LeaveCriticalSection(&listLock_);
    SetCursor(savedCursor_);
    ShowCursor(FALSE);
  }
  if (images_) ImageList_Destroy(images_);
  DeleteCriticalSection(&listLock_);
}

HWND CKnownListPage::List() const {
  return GetDlgItem(page_, kind_ == Kind::AccessPoints ? IDC_APS_LIST : IDC_PEERS_LIST);
}

// Adds the row at the end, with flags as its image index on the access points page. The peers page
// leaves the image out of the mask, so flags has no effect there.
void CKnownListPage::AddRow(size_t index, int flags) {
  const BYTE* e = buffer_.data() + index * kEntry;
  HWND list = List();
  std::u16string mac = MacText(e + kMacOffset);
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_PARAM | (kind_ == Kind::AccessPoints ? LVIF_IMAGE : 0);
  it.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  it.pszText = mac.data();
  it.iImage = flags;
  // Sorting moves rows but not their item data, so this index stays right while the row number
  // does not.
  it.lParam = static_cast<LPARAM>(index);
  const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  if (row < 0) return;
  WCHAR text[32] = {};
  PageFramePrint(text, 32, u"%d dBm", static_cast<int>(Rssi(e)));
  SetCell(list, row, 1, text);
  SetCell(list, row, 2, ChannelText(Frequency(e)));
}

// The caller has to have checked table_ and the list function and emptied the list. A failure at
// any step leaves buffer_ empty and count_ at 0, so no index is valid afterwards.
void CKnownListPage::Fetch() {
  const bool aps = kind_ == Kind::AccessPoints;
  auto listCall = aps ? table_->GetAPList : table_->GetPeerList;
  buffer_.clear();
  count_ = 0;
  // The list can grow between the size query and the data call, so each round asks for the size
  // again instead of reusing the old one.
  for (int tooSmall = 0;;) {
    buffer_.clear();
    DWORD size = 0;
    const DWORD asked = listCall(0, nullptr, &size);
    if ((asked != 0 && asked != kTooSmall) || size == 0) return;
    // Whole entries only; a remainder is dropped. If the size query promised 3 entries and the
    // data call reports 2, there are 2 rows; if it reports 5, the count is held at 3, the room the
    // buffer has.
    const size_t asKnown = size / kEntry;
    buffer_.assign(size, 0);
    DWORD answered = size;
    const DWORD status = listCall(0, buffer_.data(), &answered);
    if (status == 0) {
      // Rows for the smaller of the two counts, and never past the buffer.
      count_ = std::min(asKnown, static_cast<size_t>(std::min<DWORD>(answered, size)) / kEntry);
      break;
    }
    buffer_.clear();
    if (status != kTooSmall || ++tooSmall >= kMostTooSmall) return;
  }
  BYTE current[6] = {}, mandatory[6] = {};
  if (aps) {
    // An address the service can't give is set back to zeros, so bytes written by a failed call
    // are never compared with the entries.
    if (!table_->GetAPAddress || table_->GetAPAddress(0, current) != 0) std::memset(current, 0, 6);
    if (!table_->GetMandatoryAP || table_->GetMandatoryAP(0, mandatory) != 0) std::memset(mandatory, 0, 6);
  }
  for (size_t i = 0; i < count_; ++i) {
    const BYTE* mac = buffer_.data() + i * kEntry + kMacOffset;
    int flags = 0;
    if (aps && std::memcmp(mac, current, 6) == 0) flags |= 1;
    if (aps && std::memcmp(mac, mandatory, 6) == 0) flags |= 2;
    AddRow(i, flags);
  }
}

// Returns in one of two states. With a scan under way the lock, the wait cursor and the disabled
// button stay as they are until the timer fires; otherwise FinishRefresh has already run. If the
// service has the list call but no scan call, the list is fetched at once without a pause.
void CKnownListPage::Refresh() {
  if (refreshing_) return;  // one at a time; the button is disabled meanwhile
  refreshing_ = true;
  HWND list = List();
  EnableWindow(GetDlgItem(page_, RefreshId()), FALSE);
  ShowCursor(TRUE);
  savedCursor_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  // Stays held after this method returns. A critical section lets its owning thread in again, so a
  // column click during the pause doesn't block; it sorts while count_ is 0 and Compare finds all
  // rows equal.
  EnterCriticalSection(&listLock_);
  selected_.clear();
  const int first = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  // The selection is remembered by its address, because both the row and the entry index may mean
  // another device after the fetch.
  if (first >= 0) selected_ = Cell(list, first, 0).substr(0, 17);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(list);
  buffer_.clear();
  count_ = 0;
  const bool aps = kind_ == Kind::AccessPoints;
  if (table_ && (aps ? table_->GetAPList != nullptr : table_->GetPeerList != nullptr) && table_->SetScan) {
    const std::u16string scanning = LoadText(51);
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM | (aps ? LVIF_IMAGE : 0);
    it.iImage = -1;
    // Marks a row without an entry. SetMandatory turns away negative values, Compare sees a number
    // beyond count_, and the image of -1 makes Draw leave out the icon.
    it.lParam = -1;
    it.pszText = const_cast<LPWSTR>(scanning.c_str());
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    InvalidateRect(list, nullptr, TRUE);
    // Paints the scanning row now, before the scan call keeps this thread busy.
    UpdateWindow(list);
    table_->SetScan(0);
    // The scan's pause runs on a timer: the program's thread keeps its loop (the other pages'
    // timers, a ping running in the background) while the page waits with its wait cursor.
    SetTimer(page_, kScanPauseTimer, kScanPauseMs, nullptr);
    return;
  }
  FinishRefresh();
}

// Pairs with exactly one Refresh, since it leaves the lock and lowers the cursor count that
// Refresh raised. Handle therefore calls it only while refreshing_ is set.
void CKnownListPage::FinishRefresh() {
  KillTimer(page_, kScanPauseTimer);
  HWND list = List();
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  const bool aps = kind_ == Kind::AccessPoints;
  if (table_ && (aps ? table_->GetAPList != nullptr : table_->GetPeerList != nullptr)) {
    Fetch();
    // The WPARAM comes back as the third argument of Compare, which is how the static callback
    // reaches this page. Fetch has to come first, because Compare reads the new buffer_.
    SendMessageW(list, LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(Compare));
    LVITEMW state{};
    state.state = LVIS_FOCUSED;
    state.stateMask = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    if (!selected_.empty()) {
      // Looks for the full text from the first row on. If the device is no longer listed, nothing
      // is selected and the first row keeps the focus mark.
      LVFINDINFOW find{};
      find.flags = LVFI_STRING;
      find.psz = selected_.c_str();
      const int found =
          static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
      if (found >= 0) {
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(found), reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(found), FALSE);
        if (!aps) SetFocus(list);
      }
    }
  }
  // Counted from the list and not from count_, because AddRow may fail to insert a row.
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  WCHAR count[16] = {};
  PageFramePrint(count, 16, u"%d", rows);
  SetDlgItemTextW(page_, aps ? IDC_APS_COUNT : IDC_PEERS_COUNT, count);
  LeaveCriticalSection(&listLock_);
  SetCursor(savedCursor_);
  ShowCursor(FALSE);
  HWND refresh = GetDlgItem(page_, RefreshId());
  // Enabled before the focus is set, as a disabled button can't take it when the list is empty.
  EnableWindow(refresh, TRUE);
  if (aps) SetFocus(rows > 0 ? list : refresh);
  refreshing_ = false;
  ++refreshes_;
}

// a and b are entry indexes from the item data, not row numbers.
int CALLBACK CKnownListPage::Compare(LPARAM a, LPARAM b, LPARAM self) {
  auto* page = reinterpret_cast<CKnownListPage*>(self);
  const size_t x = static_cast<size_t>(a), y = static_cast<size_t>(b);
  if (x >= page->count_ || y >= page->count_) return 0;
  return CompareEntries(page->buffer_.data() + x * kEntry, page->buffer_.data() + y * kEntry, page->sortColumn_,
                        page->sortOrder_);
}

// pt is in the list's client coordinates. During a refresh there is no menu, as the rows then have
// no entries behind them.
void CKnownListPage::MenuAt(POINT pt) {
  if (kind_ != Kind::AccessPoints || refreshing_) return;  // the peers' menu routine shows nothing
  HWND list = List();
  LVHITTESTINFO hit{};
  hit.pt = pt;
  const int row = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (row < 0) return;
  LVITEMW state{};
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // SetMandatory works on the selected row, so the row under the point is selected before the menu
  // opens.
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, IDM_SET_MANDATORY, LoadText(28).c_str());
  AppendMenuW(menu, MF_STRING, IDM_SET_ROAMING, LoadText(29).c_str());
  // Without the foreground window a popup menu may stay open when the user taps outside it.
  SetForegroundWindow(page_);
  POINT screen = pt;
  ClientToScreen(list, &screen);
  // The choice isn't returned here but arrives at the page as WM_COMMAND, where Handle carries it
  // out.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN, screen.x, screen.y, 0, page_, nullptr);
  DestroyMenu(menu);
}

void CKnownListPage::MenuForMark() {
  HWND list = List();
  const int mark = static_cast<int>(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0));
  if (mark < 0) return;
  RECT rc{};
  rc.left = LVIR_LABEL;
  if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(mark), reinterpret_cast<LPARAM>(&rc))) return;
  // One pixel inside the label at half height: a label from (20, 40) to (160, 56) gives (21, 48),
  // which the hit test in MenuAt finds to be the same row.
  MenuAt(POINT{rc.left + 1, (rc.top + rc.bottom) / 2});
}

// Finds the page through the user data of the list's parent. Before that is set and after
// WM_DESTROY clears it, messages go straight to the old procedure. Messages acted on here are
// passed on as well, so the list keeps its own selection and keyboard handling.
LRESULT CALLBACK CKnownListPage::ListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam) {
  const WNDPROC previous = g_previous[GetDlgCtrlID(list) == IDC_APS_LIST ? 0 : 1];
  auto* page = PageOf<CKnownListPage>(GetParent(list));
  if (!page) return previous ? CallWindowProcW(previous, list, msg, wParam, lParam) : DefWindowProcW(list, msg, wParam, lParam);
  // The casts to short keep the sign, so 0xFFFF becomes -1 and not 65535. The point has a meaning
  // just for the mouse messages below.
  const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  switch (msg) {
    case WM_CHAR:
      if (wParam == u'1' || wParam == u'M' || wParam == u'm') page->MenuForMark();
      break;
    case WM_LBUTTONDOWN:
      // Where the shell offers gesture recognition, a tap held long enough opens the menu;
      // elsewhere a double click or the right button does.
      if (Shell().aygshell && Shell().SHRecognizeGesture) {
        SHRGINFO gesture{};
        gesture.cbSize = sizeof gesture;
        gesture.hwndClient = list;
        gesture.ptDown = at;
        gesture.dwFlags = SHRG_RETURNCMD;
        if (Shell().SHRecognizeGesture(&gesture) == GN_CONTEXTMENU) page->MenuAt(at);
      }
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
      page->MenuAt(at);
      break;
    default:
      break;
  }
  return previous ? CallWindowProcW(previous, list, msg, wParam, lParam) : DefWindowProcW(list, msg, wParam, lParam);
}

// The address goes to the service straight from buffer_, so the call has to come before Refresh,
// which clears it. Without a valid selected entry the list is just refreshed.
void CKnownListPage::SetMandatory() {
  HWND list = List();
  const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (table_ && table_->SetMandatoryAP && row >= 0) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = row;
    if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) && it.lParam >= 0 &&
        static_cast<size_t>(it.lParam) < count_)
      table_->SetMandatoryAP(0, buffer_.data() + static_cast<size_t>(it.lParam) * kEntry + kMacOffset);
  }
  Refresh();
}

// Uses the same service call with six zero bytes. The refresh then asks for the mandatory address
// again, so the icons show what the service answers and not what was requested.
void CKnownListPage::SetRoaming() {
  if (table_ && table_->SetMandatoryAP) {
    const BYTE none[6] = {};
    table_->SetMandatoryAP(0, none);
  }
  Refresh();
}

// Works on the selection mark, not on the selected row. The text goes along with the page number,
// and the link-layer page starts a test with it when it is shown.
void CKnownListPage::LinkPing() {
  HWND list = List();
  const int mark = static_cast<int>(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0));
  if (mark < 0) return;
  LVITEMW it{};
  it.iSubItem = 0;
  it.pszText = g_linkAddress;
  it.cchTextMax = 37;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(mark), reinterpret_cast<LPARAM>(&it));
  SendMessageW(GetParent(page_), WM_PAGE_SHOW, kLinkPingPage, reinterpret_cast<LPARAM>(g_linkAddress));
}

// Paints in layers: background, focus frame, highlight, icon and then text, each over the one
// before, so the order matters.
void CKnownListPage::Draw(const DRAWITEMSTRUCT* item) {
  HWND list = List();
  HDC dc = item->hDC;
  const RECT& rc = item->rcItem;
  const int row = static_cast<int>(item->itemID);
  const bool selected = item->itemState & ODS_SELECTED;
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOW));
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
  // The old objects go back before the pen is deleted, since a pen still selected into a device
  // context can't be deleted. The brush belongs to the system and is left alone.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (GetFocus() == list && (item->itemState & ODS_FOCUS)) DrawFocusFrame(dc, &rc);
  if (selected) {
    const RECT second{static_cast<LONG>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0)) - 3, rc.top, rc.right,
                      rc.bottom};
    DrawHighlight(dc, &rc, &second);
  }
  if (images_) {
    LVITEMW it{};
    it.mask = LVIF_IMAGE;
    it.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    RECT icon{};
    icon.left = LVIR_ICON;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&icon));
    if (it.iImage >= 0)
      ImageList_Draw(images_, it.iImage, dc, icon.left, icon.top, selected ? ILD_SELECTED : ILD_NORMAL);
  }
  const int mode = SetBkMode(dc, TRANSPARENT);
  for (int column = 0; column < 3; ++column) {
    RECT cell{};
    // The first column uses the label rectangle, because the bounds of subitem 0 would cover the
    // whole row with its icon. For the others the message expects the column in top and the wanted
    // part in left.
    if (column == 0) {
      cell.left = LVIR_LABEL;
      SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    } else {
      cell.top = column;
      cell.left = LVIR_BOUNDS;
      SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    }
    cell.left += 2;
    const std::u16string text = Cell(list, row, column);
    DrawTextW(dc, text.c_str(), -1, &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  }
  SetBkMode(dc, mode);
}

INT_PTR CKnownListPage::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  const bool aps = kind_ == Kind::AccessPoints;
  switch (msg) {
    case WM_PAGE_SHOW: {
      HWND list = List();
      SetFocus(list);
      RECT client{}, lr{};
      if (!GetClientRect(page_, &client)) client = RECT{0, 0, 238, 290};
      LONG top = 25;
      if (GetWindowRect(list, &lr)) {
        POINT tl{lr.left, lr.top};
        ScreenToClient(page_, &tl);
        top = tl.y;
      }
      // The list keeps its top and fills the rest with a margin of 2. A client area of 240 by 294
      // with the top at 25 gives 236 by 267, and 236 is the sum of the column widths.
      MoveWindow(list, 2, top, client.right - 4, client.bottom - top - 2, TRUE);
      // A single tick after 50 ms starts the first refresh, so this message returns before the
      // list is filled.
      SetTimer(page_, aps ? kKnownApsTimer : kKnownPeersTimer, 50, nullptr);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kScanPauseTimer) {
        // A timer message already in the queue survives KillTimer; the flag stops a late one from
        // finishing a refresh twice.
        if (refreshing_) FinishRefresh();
      } else {
        KillTimer(page_, aps ? kKnownApsTimer : kKnownPeersTimer);
        Refresh();
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_APS_REFRESH:  // the Refresh button of either page
        case IDC_PEERS_REFRESH:
          if (LOWORD(wParam) == (aps ? IDC_APS_REFRESH : IDC_PEERS_REFRESH)) Refresh();
          break;
        case IDM_SET_MANDATORY:
          if (aps && !refreshing_) SetMandatory();
          break;
        case IDM_SET_ROAMING:
          if (aps && !refreshing_) SetRoaming();
          break;
        case IDM_LINK_PING:
          LinkPing();
          break;
        default:
          break;
      }
      return TRUE;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr && hdr->hwndFrom == List() && hdr->code == LVN_COLUMNCLICK) {
        EnterCriticalSection(&listLock_);
        // Each click turns the order round, even when it is on another column than the last one.
        sortOrder_ ^= 1;
        sortColumn_ = reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem;
        SendMessageW(List(), LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(Compare));
        LeaveCriticalSection(&listLock_);
      }
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wParam != static_cast<WPARAM>(aps ? IDC_APS_LIST : IDC_PEERS_LIST)) return FALSE;
      Draw(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_HELP:
      LaunchHelp(aps ? kKnownApsPage : kKnownPeersPage);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORDLG:
      return DialogBrush();
    default:
      return FALSE;
  }
}

namespace {

// Owns the page object from WM_INITDIALOG to WM_DESTROY. Messages that come before or after find
// no object and get 0.
INT_PTR KnownListProc(CKnownListPage::Kind kind, HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CKnownListPage>(h);
  if (msg == WM_INITDIALOG) {
    // The object is in the user data before its list is subclassed.
    page = new CKnownListPage(kind, Instance(), h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
    SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    page->Subclass();
    return TRUE;
  }
  if (!page) return 0;
  if (msg == WM_DESTROY) {
    KillTimer(h, kind == CKnownListPage::Kind::AccessPoints ? kKnownApsTimer : kKnownPeersTimer);
    KillTimer(h, kScanPauseTimer);
    // Cleared before the delete, because the list still exists at this point and its messages
    // reach ListProc, which must no longer find the object.
    SetWindowLongPtrW(h, DWLP_USER, 0);
    delete page;
    return FALSE;
  }
  return page->Handle(msg, wParam, lParam);
}

}  // namespace

INT_PTR CALLBACK KnownAPsPageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  return KnownListProc(CKnownListPage::Kind::AccessPoints, h, msg, wParam, lParam);
}

INT_PTR CALLBACK KnownPeersPageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  return KnownListProc(CKnownListPage::Kind::Peers, h, msg, wParam, lParam);
}

}  // namespace wydiag
