// WYDiag, the diagnostics program: the page frame with the pages "ICMP Ping", "Trace Route"
// and, while the current profile is an infrastructure profile, "Known APs", over the services
// API WYSAPI bound by export name; two further pages (Known Peers, the link-layer ping) that
// its page creator never adds. The program's code is this library; the program and its tests
// link it, so tests run its windows in their own process.
#pragma once

#include <string>
#include <vector>

#include "kvapps/services_table.h"
#include "kvapps/shell_record.h"
#include "pageframe/pageframe.h"
#include "plat/windows.h"
#include "wys/radio_records.h"

namespace wydiag {

// ---- Program ----------------------------------------------------------------------------------

inline constexpr WCHAR kInstanceMutex[] = u"{54F2F620-8612-4bb7-AEE3-D59DCD740572}-WYDiag";
// The named mutex the ICMP Ping page and its worker hold around their services-API calls.
inline constexpr WCHAR kApiLockName[] = u"ICMPWYASAPI-WYDiag";
inline constexpr WCHAR kProgramKey[] = u"Software\\Ordane Technologies, Inc.\\WYDiag";
// The address histories under kProgramKey (REG_MULTI_SZ, oldest first).
inline constexpr WCHAR kIcmpHistory[] = u"ICMPList";
inline constexpr WCHAR kLinkHistory[] = u"WNMPList";

// Page ids.
enum PageId { kLinkPingPage = 0, kPingPage = 1, kTracePage = 2, kKnownApsPage = 3, kKnownPeersPage = 4 };

// The services-API slots WYDiag binds (0 to 40).
inline constexpr size_t kLastBoundSlot = 40;
// How often the mode watcher asks whether the current profile is ad hoc.
inline constexpr UINT kModeWatchMs = 2000;

// The program's entry: disabled check, single instance, version record, the WYSAPI lock,
// platform probe, library and shell binding, the frame with CreateDiagPages; its exit code.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
// WinMain with another page creator (tests that show the pages the program never adds).
int RunProgram(HINSTANCE instance, PAGE_CREATOR createPages);

// The page creator: asks the network mode, adds "ICMP Ping", "Trace Route" and (not in ad-hoc
// mode) "Known APs", and arms the 2000 ms mode watcher.
void CreateDiagPages(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host);
// Adds one page of the program (a page id above) as the frame's next row; its title is the
// page's string. For page creators.
BOOL AddDiagPage(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host, int pageId);
// Whether the current profile is ad hoc (its network mode 0): TRUE with *adHoc when the
// services API answered, FALSE (infrastructure assumed) when it did not.
BOOL IsAdHocProfile(SERVICES_API_TABLE* table, DWORD* adHoc);
// Starts "peghelp.exe" with "KovaneHelp\wydiag.htm#" and the page's anchor ("main" for -1 or
// any unknown id); a failed start is ignored.
void LaunchHelp(int pageId);
const WCHAR* HelpAnchor(int pageId);

// The program's process-wide records (valid while RunProgram runs).
HINSTANCE Instance();
SERVICES_API_TABLE& ServicesTable();
PAGE_FRAME_HOST& FrameHost();
const SHELL_RECORD& Shell();
const WYS_RadioCaps& RadioCaps();
HANDLE ApiLock();
// The ad-hoc flag the page list was last built for.
DWORD AdHocFlag();

// ---- Pages ------------------------------------------------------------------------------------

INT_PTR CALLBACK IcmpPingPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK TraceRoutePageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK KnownAPsPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK KnownPeersPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK LinkPingPageProc(HWND, UINT, WPARAM, LPARAM);

// Messages.
inline constexpr UINT WM_WORKER_DONE = WM_USER + 102;  // 1126: a worker ended on its own
// Private: a value for the page's graph, posted by the ping worker (wParam the row, lParam
// the value's bits as a double).
inline constexpr UINT WM_GRAPH_SAMPLE = WM_USER + 110;
// Private: a line of the trace-route worker, sent to its page (lParam the text).
inline constexpr UINT WM_TRACE_LINE = WM_USER + 111;
// Private: the address a worker was started with has been found, sent to its page, which
// then adds the text to the address history (a name whose lookup failed is not kept).
inline constexpr UINT WM_ADDRESS_FOUND = WM_USER + 112;

// Commands.
inline constexpr UINT IDM_SET_MANDATORY = 40001;
inline constexpr UINT IDM_SET_ROAMING = 40002;
inline constexpr UINT IDM_LINK_PING = 40003;

// Timers.
inline constexpr UINT kPingSignalTimer = 11;   // 2000 ms while shown
inline constexpr UINT kPingFirstTimer = 12;    // once, 50 ms after a show
inline constexpr UINT kPingGoTimer = 13;       // 1000 ms while a test runs
inline constexpr UINT kTracePollTimer = 13;    // 100 ms while shown
inline constexpr UINT kKnownApsTimer = 31;     // once, 50 ms after a show
inline constexpr UINT kKnownPeersTimer = 41;   // once, 50 ms after a show
inline constexpr UINT kLinkSignalTimer = 1;    // 2000 ms while shown
inline constexpr UINT kLinkFirstTimer = 2;     // once, 50 ms after a show

// Controls.
inline constexpr int IDC_PING_ADDRESS = 1016;
inline constexpr int IDC_PING_SIZE = 1018;
inline constexpr int IDC_PING_START = 1017;
inline constexpr int IDC_PING_LIST = 1020;
inline constexpr int IDC_PING_AP = 1019;
inline constexpr int IDC_PING_ADDRESS_LABEL = 1023;
inline constexpr int IDC_PING_SIZE_LABEL = 1024;
inline constexpr int IDC_PING_AP_LABEL = 1025;
inline constexpr int IDC_PING_ADDRESS_SHOWN = 1026;
inline constexpr int IDC_PING_SIZE_SHOWN = 1027;
inline constexpr int IDC_TRACE_LIST = 1033;
inline constexpr int IDC_TRACE_ADDRESS = 1016;
inline constexpr int IDC_TRACE_START = 1034;
inline constexpr int IDC_TRACE_LABEL = 1023;
inline constexpr int IDC_TRACE_ADDRESS_SHOWN = 1026;
inline constexpr int IDC_APS_LIST = 1010;
inline constexpr int IDC_APS_COUNT = 1021;
inline constexpr int IDC_APS_REFRESH = 1006;
inline constexpr int IDC_PEERS_LIST = 1028;
inline constexpr int IDC_PEERS_COUNT = 1026;
inline constexpr int IDC_PEERS_REFRESH = 1027;
inline constexpr int IDC_LINK_LIST = 1003;
inline constexpr int IDC_LINK_ADDRESS = 1013;
inline constexpr int IDC_LINK_START = 1006;
inline constexpr int IDC_LINK_AP = 1015;
inline constexpr int IDC_LINK_ADDRESS_SHOWN = 1031;

// ---- Pieces the pages share, open to tests -----------------------------------------------------

// The statistics graph window (dialog 121): the last 25 values of one statistics row, drawn as
// a line between a range widened by the values, with axis and value labels.
class CGraphWnd {
 public:
  static constexpr int kRing = 25;
  static constexpr int kSize = 150;
  // Makes and shows the graph window with the parent, title, range and kind (the statistics
  // row: it chooses the unit label).
  CGraphWnd(HINSTANCE instance, HWND parent, LPCWSTR title, double minimum, double maximum, int kind);
  virtual ~CGraphWnd();
  CGraphWnd(const CGraphWnd&) = delete;
  CGraphWnd& operator=(const CGraphWnd&) = delete;
  // Stores a value (dropping the oldest of 25) and redraws.
  void AddSample(double value);

  HWND window() const { return window_; }
  int kind() const { return kind_; }
  // The values held, oldest first.
  std::vector<double> Samples() const;
  int start() const { return static_cast<int>(start_); }
  int end() const { return static_cast<int>(end_); }
  // The range drawn: the creation range widened by the values held.
  void Range(double* lo, double* hi) const;

  // For the dialog procedure.
  INT_PTR Handle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  void Draw(HDC dc, const RECT& rc);
  HWND window_ = nullptr;
  HINSTANCE instance_ = nullptr;
  double maximum_ = 0;
  double minimum_ = 0;
  DWORD start_ = 0;
  DWORD end_ = 0;
  double samples_[kRing] = {};
  DWORD hasData_ = 0;
  HPEN pen_ = nullptr;
  int kind_ = 0;
};

// The decimals a value needs to print, at most 6 (0 for whole numbers).
int DecimalPlaces(double value);
// A value as the graph labels it ("%.*f" with DecimalPlaces decimals).
std::u16string GraphLabel(double value);
// The unit label of a graph kind ("" for none).
const WCHAR* GraphUnit(int kind);

// The rate rows: the rate in kbit/s a counter stands for, its counter index (54, 48, 36, 24,
// 18, 12, 9, 6, 11, 5.5, 2, 1 Mbit/s: 0..11) and its row in the full (22-row) numbering.
// FALSE for a rate that is none of them (5000 counts as 5.5 Mbit/s).
BOOL RateRow(DWORD kbps, int* counter, int* row);

// The channel text of a frequency in kHz ("%d (%d MHz)"), empty for a frequency without a
// channel (below 2,412,000 kHz among them).
std::u16string ChannelText(ULONG kHz);
// The sort comparison of the Known APs and Known Peers lists over entries of an access-point
// buffer: column 0 the address bytes, 1 the RSSI (signed), 2 the frequency; order 0 puts the
// larger value first, 1 the smaller.
int CompareEntries(const BYTE* a, const BYTE* b, int column, int order);

// The address histories: the strings of a REG_MULTI_SZ value of kProgramKey, and appending one
// (a new value when there is none; a value of another type is left alone).
std::vector<std::u16string> ReadHistory(const WCHAR* value);
BOOL AppendHistory(const WCHAR* value, const std::u16string& text);

}  // namespace wydiag
