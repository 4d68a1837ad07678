// The page objects (one per page window, kept in the window's user data). The program's own
// code reaches them only through their dialog procedures; the declarations are here so the
// tests can look at a running page (its worker, its events, its graph).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "wydiag/wydiag.h"

namespace wydiag {

// The counters of a ping test: one block, cleared at each start (minimum RTT then
// 0xFFFFFFFF). Written by the worker, read by the page.
struct PingCounters {
  DWORD sent = 0;
  DWORD received = 0;
  DWORD lost = 0;
  DWORD rateSamples = 0;
  DWORD rates[12] = {};  // 54, 48, 36, 24, 18, 12, 9, 6, 11, 5.5, 2, 1 Mbit/s
  DWORD totalRtt = 0;
  DWORD lastRtt = 0;
  DWORD averageRtt = 0;
  DWORD minimumRtt = 0;
  DWORD maximumRtt = 0;
};

// "ICMP Ping" (dialog 105).
class CIcmpPingPage {
 public:
  CIcmpPingPage(HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host);
  virtual ~CIcmpPingPage();

  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void Start();
  void Stop();
  void RefreshSignal();
  void UpdateCounters();
  void CountDataRate();
  void LayoutControls(bool running);

  // What tests look at.
  bool running() const { return running_ != 0; }
  HANDLE goEvent() const { return go_; }
  HANDLE worker() const { return worker_; }
  CGraphWnd* graph() const { return graph_; }
  int graphRow() const { return graphRow_; }
  DWORD currentRateRow() const { return currentRow_.load(); }
  bool fullList() const { return full_; }

 private:
  static DWORD WINAPI PingThread(LPVOID self);
  void Echoes();
  HWND List() const { return GetDlgItem(page_, IDC_PING_LIST); }
  // The list row of a row in the full numbering, or -1 when the list has no such row.
  int ListRow(int fullRow) const;
  void WriteRow(int fullRow, DWORD value, bool feedGraph);
  void ClearRow(int fullRow);
  void OpenGraph(int row, bool activated);
  void ReleaseGraph();
  void Draw(const DRAWITEMSTRUCT* item);

  HWND page_;
  HINSTANCE instance_;
  SERVICES_API_TABLE* table_;
  bool full_;  // 22 rows (the suite's radio), else 16
  DWORD running_ = 0;
  HANDLE stop_ = nullptr;
  HANDLE go_ = nullptr;
  PingCounters c_;
  std::atomic<DWORD> currentRow_{0};
  CRITICAL_SECTION startLock_;
  HANDLE worker_ = nullptr;
  CGraphWnd* graph_ = nullptr;
  int graphRow_ = 0;
  WYS_Statistics statistics_{};
  std::u16string saved_;
  // The address text of the running test, for the history once it is found.
  std::u16string started_;
  // What the worker is given at its start.
  std::string address_;
  WORD size_ = 32;
};

// "Trace Route" (dialog 122).
class CTraceRoutePage {
 public:
  CTraceRoutePage(HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host);
  virtual ~CTraceRoutePage();

  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void Start();
  void Stop();
  void AppendLine(const std::u16string& text);
  void LayoutControls(bool running);

  bool running() const { return running_ != 0; }
  HANDLE worker() const { return worker_; }
  DWORD widestLine() const { return widest_; }

 private:
  static DWORD WINAPI TraceRouteThread(LPVOID self);
  void Trace();
  // A line from the worker, written by the page's thread.
  void Send(const std::u16string& text);

  HWND page_;
  HINSTANCE instance_;
  SERVICES_API_TABLE* table_;
  DWORD widest_ = 0;
  DWORD running_ = 0;
  std::u16string saved_;
  // The address text of the running trace, for the history once it is found.
  std::u16string started_;
  HANDLE stop_ = nullptr;
  HANDLE worker_ = nullptr;
  std::string address_;
};

// "Known APs" (dialog 102) and "Known Peers" (dialog 115): a scan, the list of one of the
// service's answers, sorted by a column.
class CKnownListPage {
 public:
  enum class Kind { AccessPoints, Peers };
  CKnownListPage(Kind kind, HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host);
  virtual ~CKnownListPage();

  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  // Subclasses the list (once the object is the page's user data).
  void Subclass();
  void Refresh();
  // Read by other threads (the test driver's waits): a refresh under way, and how many have
  // ended since the page was made.
  bool refreshing() const { return refreshing_.load(); }
  unsigned refreshes() const { return refreshes_.load(); }

  int sortColumn() const { return sortColumn_; }
  int sortOrder() const { return sortOrder_; }
  size_t entries() const { return count_; }

 private:
  static LRESULT CALLBACK ListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam);
  static int CALLBACK Compare(LPARAM a, LPARAM b, LPARAM self);
  HWND List() const;
  int RefreshId() const { return kind_ == Kind::AccessPoints ? IDC_APS_REFRESH : IDC_PEERS_REFRESH; }
  void FinishRefresh();
  void Fetch();
  void AddRow(size_t index, int flags);
  void MenuAt(POINT pt);
  void MenuForMark();
  void SetMandatory();
  void SetRoaming();
  void LinkPing();
  void Draw(const DRAWITEMSTRUCT* item);

  Kind kind_;
  HWND page_;
  HINSTANCE instance_;
  SERVICES_API_TABLE* table_;
  CRITICAL_SECTION listLock_;
  std::vector<BYTE> buffer_;  // the last answer: 104-byte entries
  size_t count_ = 0;          // entries of buffer_ the rows stand for
  int sortColumn_ = 1;
  int sortOrder_ = 0;
  HIMAGELIST images_ = nullptr;
  // A refresh waiting for its scan's pause: the address selected before it, the cursor.
  std::atomic<bool> refreshing_{false};
  std::atomic<unsigned> refreshes_{0};
  std::u16string selected_;
  HCURSOR savedCursor_ = nullptr;
};

// The link-layer ping (dialog 104): as ICMP Ping, addressed by a MAC address; its worker
// returns at once.
class CLinkPingPage {
 public:
  CLinkPingPage(HINSTANCE instance, HWND page, PAGE_FRAME_HOST* host);
  virtual ~CLinkPingPage();

  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void Start();
  void Stop();
  void Refresh();
  void UpdateCounters();
  void LayoutControls(bool running);

  bool running() const { return running_ != 0; }

 private:
  static DWORD WINAPI LinkPingThread(LPVOID self);
  HWND List() const { return GetDlgItem(page_, IDC_LINK_LIST); }
  void WriteRow(int row, DWORD value);
  void OpenGraph(int row);
  void ReleaseGraph();
  void Draw(const DRAWITEMSTRUCT* item);

  HWND page_;
  HINSTANCE instance_;
  SERVICES_API_TABLE* table_;
  DWORD running_ = 0;
  HANDLE stop_ = nullptr;
  PingCounters c_;
  DWORD currentRow_ = 0;
  CRITICAL_SECTION startLock_;
  HANDLE worker_ = nullptr;
  CGraphWnd* graph_ = nullptr;
  int graphRow_ = 0;
  WYS_Statistics statistics_{};
};

}  // namespace wydiag
