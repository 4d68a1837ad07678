// The IPv4 Status page: the radio adapter's IPv4 configuration from the IP Helper and its
// TCP/IP key, refreshed when shown and at every address change while shown; Renew asks the
// core service for a new lease.
//
// Threads: one refresher per showing, started by the show and ended by the hide (its own stop
// event; the named "IPPAGERENEW" is still set on hide for the service's monitor, but decides
// nothing here). The refresher never touches a window: it posts the page a refresh request,
// and the page's thread reads and writes the rows.
#include <cstdio>
#include <cstring>
#include <memory>

#include "page_util.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "wystatus/wystatus.h"

namespace wystatus {
namespace {

// Posted by the refresher thread and handled in Ipv4PageProc, so that the rows are read and
// written on the page's own thread.
constexpr UINT kRefreshRequest = WM_APP + 0x105;
// Refresh addresses the rows by number: 0 DHCP on or off, 1 address, 2 mask, 3 gateway, 4 DHCP
// server, 5 and 6 lease start and end, 7 and 8 DNS, 9 and 10 WINS, 11 MAC, 12 host name. Moving a
// label means changing those numbers too.
constexpr int kRows = 13;
// Row labels; 0: no label (the second DNS and WINS servers).
constexpr UINT kRowLabels[kRows] = {16, 17, 18, 19, 46, 44, 45, 20, 0, 21, 0, 22, 23};
// In bytes, so 260 UTF-16 units. A longer value makes the query fail and reads as an empty list.
constexpr DWORD kMultiStringMax = 520;
constexpr DWORD kIdentMax = 512;

// Goes through unsigned char so that a byte such as 0xE9 becomes U+00E9 rather than a
// sign-extended 0xFFE9. Null gives an empty text.
std::u16string Widen(const char* text) {
  std::u16string out;
  for (; text && *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

// Reads six bytes whatever the caller has, so an adapter's address length must be checked first.
std::u16string MacText(const BYTE* mac) {
  WCHAR text[32] = {};
  PageFramePrint(text, 32, u"%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// Month, day, year order; a time that cannot be converted gives an empty cell.
std::u16string LeaseText(LONG seconds) {
  SYSTEMTIME t{};
  if (!TimeToSystemTime(seconds, &t)) return u"";
  WCHAR text[64] = {};
  PageFramePrint(text, 64, u"%d/%d/%d %02d:%02d:%02d GMT", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond);
  return text;
}

// A registry multi-string of at most kMultiStringMax bytes; nothing when it cannot be read or
// has another type.
std::vector<std::u16string> ReadMultiString(HKEY key, const WCHAR* name) {
  BYTE data[kMultiStringMax] = {};
  DWORD type = 0, size = sizeof(data);
  if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ) return {};
  return SplitMultiString(data, std::min<DWORD>(size, sizeof(data)));
}

class CIPv4StatusPage {
 public:
  CIPv4StatusPage(HWND page, PAGE_FRAME_HOST* host) : page_(page), table_(host ? host->services : nullptr) {
    // An auto-reset event shared by name: if it already exists, this opens the existing one.
    renewEvent_ = CreateEventW(nullptr, FALSE, FALSE, u"IPPAGERENEW");
  }
  virtual ~CIPv4StatusPage() {
    // Must come before the object goes: the thread still waits on stop_, which may be closed only
    // once the thread has ended.
    StopRefresher(true);
    if (renewEvent_) CloseHandle(renewEvent_);
  }

  // Appends the rows once, in kRowLabels order; later code just fills column 1 of rows that
  // already exist.
  void Init() {
    HWND list = GetDlgItem(page_, IDC_IPV4_LIST);
    SetUpList(list, 85, 140);
    for (UINT label : kRowLabels) AppendRow(list, label ? LoadText(label) : u"", u"");
    FitColumn(list, 0);
  }

  void Show() {
    HWND list = GetDlgItem(page_, IDC_IPV4_LIST);
    RECT rc{}, lr{};
    GetClientRect(page_, &rc);
    GetWindowRect(list, &lr);
    POINT tl{lr.left, lr.top};
    // GetWindowRect answers in screen coordinates while MoveWindow wants the parent's, hence the
    // conversion; the list keeps its corner and takes a new size.
    ScreenToClient(page_, &tl);
    MoveWindow(list, tl.x, tl.y, rc.right, rc.bottom - 20, TRUE);
    // The Renew button stays below the list.
    HWND renew = GetDlgItem(page_, IDC_IPV4_RENEW);
    RECT br{};
    GetWindowRect(renew, &br);
    // Centred: with a client width of 240 and a button 60 wide, the left edge is (240 - 60) / 2 =
    // 90.
    MoveWindow(renew, (rc.right - (br.right - br.left)) / 2, rc.bottom - 19, br.right - br.left, 18, TRUE);
    // Makes Renew the dialog's default button, the one that Enter presses.
    SendMessageW(page_, DM_SETDEFID, IDC_IPV4_RENEW, 0);
    StartRefresher();
    SetFocus(list);
  }

  // Signals without waiting, so hiding is immediate. The thread and its handles are collected by
  // the next show or by the destructor.
  void Hide() {
    if (renewEvent_) SetEvent(renewEvent_);
    StopRefresher(false);
  }

  // Writes no row itself: a changed address comes back through the refresher's notification.
  // Without the table or its entry the button does nothing.
  void Renew() {
    if (table_ && table_->DHCPRenew) table_->DHCPRenew(0);
  }

  void Refresh();

 private:
  // The thread gets its own copy of the window and event handles, so it does not read the page
  // object's fields.
  struct Refresher {
    HWND page = nullptr;
    HANDLE stop = nullptr;
  };

  void StartRefresher() {
    // Collects the refresher of the previous showing first; otherwise its handles would be
    // overwritten and lost, and two threads could post at once.
    StopRefresher(true);
    // Manual-reset, so once set it stays set for whichever of the thread's waits comes next.
    auto* r = new Refresher{page_, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    stop_ = r->stop;
    thread_ = CreateThread(nullptr, 0, RefreshThread, r, 0, nullptr);
    // No thread took over the record, so it is still freed here.
    if (!thread_) {
      CloseHandle(r->stop);
      stop_ = nullptr;
      delete r;
    }
  }

  // Tells the running refresher to end; with `wait`, waits until it has and frees its
  // handles (it never waits for this thread, so the wait is short).
  void StopRefresher(bool wait) {
    if (stop_) SetEvent(stop_);
    if (!wait) return;
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (stop_) {
      CloseHandle(stop_);
      stop_ = nullptr;
    }
  }

  // Waits 50 ms and asks for a refresh, then asks again at every address change until its
  // stop event is set. Owns its record; the page owns the stop event.
  static DWORD WINAPI RefreshThread(LPVOID param) {
    std::unique_ptr<Refresher> r(static_cast<Refresher*>(param));
    // A hide within the first 50 ms sets the event, and the thread ends without asking for any
    // refresh.
    if (WaitForSingleObject(r->stop, 50) == WAIT_TIMEOUT) {
      PostMessageW(r->page, kRefreshRequest, 0, 0);
      HANDLE changed = nullptr;
      // If no notification can be had, the thread ends and the page keeps the result of the one
      // refresh already requested.
      if (NotifyAddrChange(&changed, nullptr) == NO_ERROR && changed) {
        // The stop event comes first because the wait reports the lowest signalled index: when
        // both are set, stopping wins. A failed wait ends the loop as well.
        const HANDLE both[2] = {r->stop, changed};
        while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
          PostMessageW(r->page, kRefreshRequest, 0, 0);
        CloseHandle(changed);
      }
    }
    return 0;
  }

  void ShowNoAdapter(HWND list);
  void SetAddressRow(HWND list, int row, const char* address, const char16_t* fallback) {
    SetCell(list, row, 1, AddressRowText(address, fallback));
  }

  HWND page_;
  SERVICES_API_TABLE* table_;
  HANDLE renewEvent_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE stop_ = nullptr;
  // Kept between refreshes; ShowNoAdapter takes the MAC address from it.
  WYS_AdapterInfo adapter_{};
};

// Used when the radio's adapter is not in the IP Helper's list and when it has no usable address.
// In the second case Refresh then overwrites rows 11 and 12 with what the IP Helper reports.
void CIPv4StatusPage::ShowNoAdapter(HWND list) {
  SetCell(list, 1, 1, u"0.0.0.0");
  SetCell(list, 2, 1, u"0.0.0.0");
  for (int row = 3; row <= 10; ++row) SetCell(list, row, 1, u"");
  // All zeros when the services API gave no adapter information.
  SetCell(list, 11, 1, MacText(adapter_.MacAddress));
  std::u16string host = u"Not Found";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    BYTE data[kIdentMax] = {};
    DWORD type = 0, size = sizeof(data);
    if (RegQueryValueExW(key, u"Name", nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_SZ) {
      // Within the bytes answered, ended there even without a terminator.
      const WCHAR* text = reinterpret_cast<const WCHAR*>(data);
      // For "PDA" stored with its terminator, 8 bytes make 4 units and n stops at 3; stored
      // without it, 6 bytes make 3 units and n stops there too.
      size_t units = std::min<DWORD>(size, sizeof(data)) / sizeof(WCHAR), n = 0;
      while (n < units && text[n]) ++n;
      host.assign(text, n);
    }
    RegCloseKey(key);
  }
  SetCell(list, 12, 1, host);
}

// Matches the services API's adapter name against the IP Helper's list and fills the rows from the
// match. When the list cannot be read, the rows keep their text and Renew is disabled.
void CIPv4StatusPage::Refresh() {
  HWND list = GetDlgItem(page_, IDC_IPV4_LIST);
  bool renewAllowed = false;
  ULONG size = 0;
  std::unique_ptr<BYTE[]> block;
  PIP_ADAPTER_INFO adapters = nullptr;
  // The first call, without a buffer, only learns the size. The entries used below point into
  // block, which therefore has to live until the rows are written.
  if (GetAdaptersInfo(nullptr, &size) == ERROR_BUFFER_OVERFLOW && size) {
    block.reset(new (std::nothrow) BYTE[size]());
    if (block && GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(block.get()), &size) == ERROR_SUCCESS)
      adapters = reinterpret_cast<PIP_ADAPTER_INFO>(block.get());
  }
  if (adapters) {
    if (!table_ || !table_->GetAdapterInfo || table_->GetAdapterInfo(0, &adapter_) != 0) {
      // Clears what an earlier refresh left, so that a failed call cannot match the old name or
      // show the old MAC address.
      if (table_ && table_->GetAdapterInfo) adapter_ = WYS_AdapterInfo{};
    }
    std::u16string wanted;
    // Bounded by the array's size, since the name may fill it without a terminator.
    for (size_t i = 0; i < WYS_ADAPTER_NAME_UNITS && adapter_.szAdapterName[i]; ++i)
      wanted.push_back(adapter_.szAdapterName[i]);
    // Folds ASCII letters only, which makes the name comparison ignore their case.
    auto lower = [](std::u16string s) {
      for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      return s;
    };
    PIP_ADAPTER_INFO found = nullptr;
    for (PIP_ADAPTER_INFO a = adapters; a && !found; a = a->Next)
      if (!wanted.empty() && lower(Widen(a->AdapterName)) == lower(wanted)) found = a;
    ULONG fixedSize = 0;
    std::unique_ptr<BYTE[]> fixedBlock;
    PFIXED_INFO fixed = nullptr;
    if (!found) {
      ShowNoAdapter(list);
    } else if (GetNetworkParams(nullptr, &fixedSize) == ERROR_BUFFER_OVERFLOW && fixedSize &&
               (fixedBlock.reset(new (std::nothrow) BYTE[fixedSize]()), fixedBlock) &&
               GetNetworkParams(reinterpret_cast<PFIXED_INFO>(fixedBlock.get()), &fixedSize) == ERROR_SUCCESS) {
      fixed = reinterpret_cast<PFIXED_INFO>(fixedBlock.get());
      const bool dhcp = found->DhcpEnabled != 0;
      SetCell(list, 0, 1, LoadText(dhcp ? 24 : 25));
      // Decided before the address is looked at, so a DHCP adapter still without an address can be
      // renewed.
      renewAllowed = dhcp;
      const char* current = found->CurrentIpAddress ? found->CurrentIpAddress->IpAddress.String : "";
      SetAddressRow(list, 1, current, u"0.0.0.0");
      if (IsUsableAddress(current)) {
        SetAddressRow(list, 2, found->CurrentIpAddress->IpMask.String, u"0.0.0.0");
        SetAddressRow(list, 3, found->GatewayList.IpAddress.String, u"");
        if (dhcp) {
          SetAddressRow(list, 4, found->DhcpServer.IpAddress.String, u"");
          SetCell(list, 5, 1, LeaseText(found->LeaseObtained));
          SetCell(list, 6, 1, LeaseText(found->LeaseExpires));
        } else {
          SetCell(list, 4, 1, LoadText(47));
          SetCell(list, 5, 1, u"");
          SetCell(list, 6, 1, u"");
        }
        HKEY key = nullptr;
        const std::u16string path = TcpipKeyOf(Widen(found->AdapterName));
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition) == ERROR_SUCCESS) {
          const auto dns = ReadMultiString(key, dhcp ? u"DhcpDNS" : u"DNS");
          const auto wins = ReadMultiString(key, dhcp ? u"DhcpWINS" : u"WINS");
          RegCloseKey(key);
          // The empty address is never usable, so the registry text goes in as the fallback and is
          // shown if it begins with a digit 1 to 9.
          SetAddressRow(list, 7, "", dns.empty() ? u"" : dns[0].c_str());
          if (dns.size() > 1 && !dns[1].empty()) SetAddressRow(list, 8, "", dns[1].c_str());
          SetAddressRow(list, 9, "", wins.empty() ? u"" : wins[0].c_str());
          if (wins.size() > 1 && !wins[1].empty()) SetAddressRow(list, 10, "", wins[1].c_str());
        }
      } else {
        ShowNoAdapter(list);
      }
      // Other address lengths do not fit MacText's six bytes and leave the cell empty.
      SetCell(list, 11, 1, found->AddressLength == 6 ? MacText(found->Address) : u"");
      SetCell(list, 12, 1, Widen(fixed->HostName));
    }
  }
  HWND renew = GetDlgItem(page_, IDC_IPV4_RENEW);
  EnableWindow(renew, renewAllowed);
  // A request posted before a hide can be handled after it; the visibility check keeps a hidden
  // page from taking the focus. The list gets it when Renew is disabled.
  if (IsWindowVisible(page_)) SetFocus(renewAllowed ? renew : list);
  InvalidateRect(page_, nullptr, TRUE);
  FitColumn(list, 1);
}

}  // namespace

bool IsUsableAddress(const char* text) {
  if (!text || !*text || std::strcmp(text, "127.0.0.1") == 0 || std::strcmp(text, "0.0.0.0") == 0) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
  return a <= 255 && b <= 255 && c <= 255 && d <= 255;
}

std::u16string AddressRowText(const char* address, const char16_t* fallback) {
  if (IsUsableAddress(address)) return Widen(address);
  const std::u16string f = fallback ? fallback : u"";
  if (f == u"0.0.0.0" || (!f.empty() && f[0] >= u'1' && f[0] <= u'9')) return f;
  return u"";
}

std::u16string TcpipKeyOf(const std::u16string& adapterName) {
  const size_t slash = adapterName.find(u'\\');
  // The part from the backslash on is kept with it: "A\B1" gives "COMM\PCCARD\B1\Parms\Tcpip",
  // while plain "B1" gives "COMM\B1\Parms\Tcpip".
  const std::u16string part = slash == std::u16string::npos ? adapterName : u"PCCARD" + adapterName.substr(slash);
  return u"COMM\\" + part + u"\\Parms\\Tcpip";
}

// The units a, 0, b, 0, 0 (10 bytes) give "a" and "b"; the second zero in a row ends the list. An
// odd last byte is ignored.
std::vector<std::u16string> SplitMultiString(const BYTE* data, DWORD bytes) {
  std::vector<std::u16string> out;
  const size_t units = bytes / sizeof(WCHAR);
  std::u16string current;
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    // Copied rather than read through a cast, because a byte buffer need not be aligned for 16-bit
    // units.
    std::memcpy(&c, data + i * sizeof(WCHAR), sizeof c);
    if (c == 0) {
      if (current.empty()) break;  // the list's end
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Keeps a last string that the data cut off before its terminator.
  if (!current.empty()) out.push_back(current);
  return out;
}

INT_PTR CALLBACK Ipv4PageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CIPv4StatusPage>(h);
  switch (msg) {
    case WM_INITDIALOG:
      page = new CIPv4StatusPage(h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
      // Stored before Init, so that messages arriving while the list is being filled can already
      // find the page.
      SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
      page->Init();
      return TRUE;
    case WM_PAGE_SHOW:
      if (page) page->Show();
      return TRUE;
    case WM_PAGE_HIDE:
      if (page) page->Hide();
      return TRUE;
    case kRefreshRequest:
      if (page) page->Refresh();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_IPV4_RENEW && page) {
        page->Renew();
        return TRUE;
      }
      return FALSE;
    case WM_HELP:
      LaunchHelp(kIpv4Page);
      return TRUE;
    case WM_DRAWITEM:
      if (wParam != IDC_IPV4_LIST) return FALSE;
      return DrawPageRow(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam), COLOR_STATIC);
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC));
    case WM_DESTROY:
      // Cleared before the delete so that later messages find no page. The delete waits for the
      // refresher, which cannot block on this thread because it posts and does not send.
      SetWindowLongPtrW(h, DWLP_USER, 0);
      delete page;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace wystatus
