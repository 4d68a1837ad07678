// WYStatus, the status program: the page frame with five pages (Signal Strength, Current
// Profile, IPv4 Status, Wireless Log, Versions) over the services API WYSAPI, which it binds
// by export name. The program's code is this library; the program and its tests link it,
// so tests run its windows in their own process.
#pragma once

#include <string>
#include <vector>

#include "kvapps/services_table.h"
#include "pageframe/pageframe.h"
#include "plat/iphlp.h"
#include "plat/windows.h"
#include "regulatory/tables.h"

namespace wystatus {

// ---- Program ----------------------------------------------------------------------------------

inline constexpr WCHAR kInstanceMutex[] = u"{05236677-F581-48f2-A920-233012A27C44}-WYStatus";
inline constexpr WCHAR kProgramKey[] = u"Software\\Ordane Technologies, Inc.\\WYStatus";

// Page ids.
enum PageId { kSignalPage = 0, kProfilePage = 1, kIpv4Page = 2, kVersionsPage = 3, kLogPage = 4 };

// The program's entry: disabled check, single instance, version record, library and shell
// binding, the frame; its exit code.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// The page creator that the frame calls.
void CreateStatusPages(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host);
// Starts "peghelp.exe" with the topic of a page id (any other id: the main topic).
void LaunchHelp(int pageId);
const WCHAR* HelpTopic(int pageId);

// The program's process-wide records (valid while WinMain runs).
SERVICES_API_TABLE& ServicesTable();
PAGE_FRAME_HOST& FrameHost();

// ---- Pages: dialog procedures -----------------------------------------------------------------

INT_PTR CALLBACK SignalPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK ProfilePageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK Ipv4PageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK LogPageProc(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK VersionPageProc(HWND, UINT, WPARAM, LPARAM);

// Timers of the pages.
inline constexpr UINT kSignalTimer = 1;       // 2000 ms
inline constexpr UINT kSignalFirstTimer = 2;  // once, 50 ms after a show
inline constexpr UINT kProfileTimer = 11;     // 2000 ms

// Messages of the log page's reader thread.
inline constexpr UINT WM_LOG_READ_ALL = WM_USER + 201;  // 1225
inline constexpr UINT WM_LOG_READ_NEW = WM_USER + 202;  // 1226

// Control ids.
inline constexpr int IDC_SIGNAL_LIST = 1010;
inline constexpr int IDC_SIGNAL_ICON_FIRST = 1012;  // 1012..1017: quality 0..5
inline constexpr int IDC_SIGNAL_ICON_NO_ADAPTER = 1021;
inline constexpr int IDC_PROFILE_LIST = 1003;
inline constexpr int IDC_IPV4_LIST = 1005;
inline constexpr int IDC_IPV4_RENEW = 1006;
inline constexpr int IDC_VERSION_LIST = 1004;
inline constexpr int IDC_LOG_LIST = 1019;
inline constexpr int IDC_LOG_SAVE = 1006;
inline constexpr int IDC_LOG_CLEAR = 1007;
inline constexpr int IDC_LOG_AUTOSCROLL = 1020;

// ---- Signal Strength: the rate row -------------------------------------------------------------

// The rate row from the statistics' rate in whole Mbit/s: "11.0 Mbps" for 11, "5.5 Mbps" for 5
// (5.5 Mbit/s without its half), else "%.f Mbps"; empty for 0 (no rate measured yet).
std::u16string StatisticsRateText(DWORD mbits);
// The rate row from WYS_GetCurrentDataRate's kbit/s: "5.5 Mbps" for 5000 and 5500, else
// "%.f Mbps" of the Mbit/s; empty for 0.
std::u16string DataRateText(DWORD kbps);

// ---- Current Profile: the country names and channels ---------------------------------------------

// Builds the working country list once from the radio's table (the second radio's table when
// the capabilities' radio kind is 1, else the suite's radio's).
void BuildCountryList(SERVICES_API_TABLE* table);
// The working list (empty until built).
const std::vector<regulatory::CountryRow>& CountryList();
// Replaces the working list (tests).
void SetCountryList(std::vector<regulatory::CountryRow> list);
// The name of a two-unit code: FALSE when the list is empty, the code is unknown or an
// argument is missing.
BOOL LookupCountryName(const WCHAR* code, std::u16string* name);
// The radio's country (WYS_GetCountryCode) named into out when it fits (length + 1 <= size);
// out is left alone otherwise. FALSE when nothing was written.
BOOL GetCountryName(SERVICES_API_TABLE* table, WCHAR* out, DWORD size);
// The channel of a centre frequency in kHz; false when none.
bool ChannelFromFrequency(DWORD kHz, DWORD* channel);

// ---- IPv4 Status: rows ---------------------------------------------------------------------------

// A text that reads as four numbers of at most 255, not empty, not "127.0.0.1" nor "0.0.0.0".
bool IsUsableAddress(const char* text);
// The value of an address row: the address widened when usable, else the fallback when it is
// "0.0.0.0" or begins with a digit 1 to 9, else empty.
std::u16string AddressRowText(const char* address, const char16_t* fallback);
// The TCP/IP key of an adapter name: "COMM\PCCARD" + the name from its first "\" when it has
// one, else "COMM\" + the name; then "\Parms\Tcpip".
std::u16string TcpipKeyOf(const std::u16string& adapterName);
// The strings of a registry multi-string read within the bytes answered: every string is
// ended at the data's end even without its terminator.
std::vector<std::u16string> SplitMultiString(const BYTE* data, DWORD bytes);

// ---- Wireless Log ----------------------------------------------------------------------------

// The most lines the Wireless Log page keeps; the oldest go first. Four rings' worth of the
// service's log (a connect writes about ten lines), some fifty screens of the page on a
// 240 x 320 screen, and a saved file of at most about 130 KB: more than anyone scrolls
// through with a stylus, and a program that a log flood cannot grow.
inline constexpr int kLogPageMaxLines = 1000;

// Writes the lines as 8-bit text (each unit's low byte), each followed by CR LF, into a new
// file; FALSE (nothing written) when the file cannot be created.
BOOL SaveLinesAsText(const std::vector<std::u16string>& lines, LPCWSTR fileName);

// ---- Versions ----------------------------------------------------------------------------------

// The order of the Versions page: labels holding "Kovane Build" first, then by UTF-16 code
// units (case-sensitive). Negative, 0 or positive.
int CompareVersionLabels(const std::u16string& a, const std::u16string& b);

}  // namespace wystatus
