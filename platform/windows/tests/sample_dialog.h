// The sample dialog program: a program written against the platform's window calls, run
// on a thread of its own, that records what its dialog procedures see.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/dialogs.h"
#include "plat/resources.h"

namespace sample {

class Program {
 public:
  // Dialog 101 ("Sample") unless another template is given (108 "Security", 109 "Known
  // APs" run their own procedures).
  explicit Program(int dialog = 101);
  ~Program();
  // Runs the dialog modally on the program thread (returns at once).
  void Start();
  // Waits for the program thread to end and answers DialogBoxParamW's result.
  INT_PTR Join();

  // What the procedures saw, oldest first ("cmd 1001 EN_CHANGE", "timer 7", ...).
  std::vector<std::string> Log();
  void ClearLog();
  // Log entries that start with the prefix.
  std::vector<std::string> LogOf(const std::string& prefix);

  // Posted to the dialog: the program is busy until a key's release has been queued for it
  // (a person typing while the program is still on what came before), at most 10 s.
  static constexpr UINT kBusyUntilKeyUp = WM_APP + 0x60;

  std::atomic<bool> ignoreClose{false};
  std::atomic<bool> menuReturnsCommand{true};
  std::atomic<int> menu{119};         // the menu whose first pop-up WM_CONTEXTMENU shows
  std::atomic<int> selectOnFocus{0};  // an edit whose whole text the dialog selects as it gets the focus
  std::atomic<bool> keepTab{false};  // answers TCN_SELCHANGING with TRUE
  std::atomic<int> messageBoxAnswer{0};
  std::atomic<INT_PTR> nestedResult{0};
  HWND dialog = nullptr;        // set by WM_INITDIALOG
  void* images = nullptr;       // the image list of dialogs 108 and 109
  void* savedCursor = nullptr;  // the cursor a refresh of dialog 109 puts back

  void Add(const std::string& entry);

 private:
  int template_;
  std::thread thread_;
  INT_PTR result_ = 0;
  std::mutex lock_;
  std::vector<std::string> log_;
};

// The name of a WM_COMMAND notification of the control kinds built so far.
std::string CodeName(HWND ctl, WORD code);

// The procedures of the security views (108: a tab control with a certificate list whose
// texts come on demand and a PAC tree, an import button with the open-file dialog) and the
// access-point list (109: owner-drawn rows with pictures, sorted by a tap on a column,
// a refresh under the wait cursor); NULL for the other dialogs.
DLGPROC ExplorerProcOf(int dialog);

}  // namespace sample
