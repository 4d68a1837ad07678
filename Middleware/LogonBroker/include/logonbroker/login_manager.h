// The login manager: turns the credential cache's login messages into the "Network Login"
// dialog and the user's actions in it into WYS_Credentials records for the core service.
//
// Threads. Dispatch runs on the queue thread; it hands each message that touches the dialog
// to the dialog's own thread (a message sent to the dialog), so the fields, their controls,
// the rows and the tip are only ever used on the dialog thread, which also runs the actions.
// Suspend runs on the power thread and only suspends or resumes the two window threads.
#pragma once

#include <atomic>
#include <vector>

#include "plat/gdi.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/windows.h"
#include "wys/credentials.h"
#include "wys/login_message.h"

class CLoginField;
class CToolTipWindow;

// The six field slots, in the order the fields are made and asked.
enum LoginSlot { kSlotDeviceUser = 0, kSlotProfile, kSlotUserName, kSlotPassword, kSlotStatus, kSlotDomain, kSlotCount };

// Platform types, from the system's platform-type text.
inline constexpr DWORD PWD_PLATFORM_UNKNOWN = 0;
inline constexpr DWORD PWD_PLATFORM_WINCE = 1;
inline constexpr DWORD PWD_PLATFORM_POCKETPC = 2;
// From this OS version (major x 256 + minor, 4.20) a Pocket PC's title-bar OK cancels.
inline constexpr DWORD PWD_OS_FULLSCREEN_VERSION = 1056;

// Bounds of the waits (device clock).
inline constexpr DWORD PWD_GO_AHEAD_WAIT_MS = 10000;  // the dialog's initialisation
inline constexpr DWORD PWD_MUTEX_WAIT_MS = 6000;      // "WYS_PWD_MUTEX" (the cache holds it at most 5000 ms)
inline constexpr DWORD PWD_CLOSE_WAIT_MS = 10000;     // the dialog thread's end after a close

inline constexpr WCHAR PWD_GO_AHEAD_EVENT[] = u"PwdDlgGoAhead";

// Private messages of the login dialog.
inline constexpr UINT PWD_WM_MESSAGE = WM_APP + 0x201;  // lParam: a checked WYS_LoginMessage
inline constexpr UINT PWD_WM_OPENED = WM_APP + 0x202;   // the opening sequence after the go-ahead
inline constexpr UINT PWD_WM_CLOSE = WM_APP + 0x203;    // close without sending (the queue thread's)

// The shell helpers of "AYGSHELL.DLL" (each may be absent).
struct PwdShell {
  HMODULE library = nullptr;
  BOOL (*SHInitDialog)(void*) = nullptr;
  DWORD (*SHRecognizeGesture)(void*) = nullptr;
  BOOL (*SHSipPreference)(HWND, int) = nullptr;
  BOOL (*SHSipInfo)(UINT, UINT, PVOID, UINT) = nullptr;
  BOOL (*SHCreateMenuBar)(void*) = nullptr;
  BOOL (*SHFullScreen)(HWND, DWORD) = nullptr;
  BOOL (*SHDoneButton)(HWND, DWORD) = nullptr;
  HRESULT (*DMProcessConfigXML)(LPCWSTR, DWORD, LPWSTR*) = nullptr;
};

class CLoginManager {
 public:
  explicit CLoginManager(HMODULE module);
  // Closes an open dialog (on its thread) and releases the tip, the fields, the rows, the
  // event, the mutex, the shell library and the dialog thread's handle.
  virtual ~CLoginManager();
  CLoginManager(const CLoginManager&) = delete;
  CLoginManager& operator=(const CLoginManager&) = delete;

  // Set up by the queue thread before the first message.
  void SetPlatform(DWORD osVersion, DWORD platformType);
  void LoadShell();

  // One login message (already checked by the queue thread).
  void Dispatch(const WYS_LoginMessage& message);

  // Actions of the dialog (dialog thread).
  void Submit();
  void Cancel();
  void ProfileChanged();
  void AskLogOff();
  BOOL LogOff();
  BOOL SwitchUser();
  void CloseDialog(INT_PTR result);
  // Sends the record through the services API: 0, or a status (5290 when the dialog is not
  // open or the services API or its entries are missing).
  DWORD SendCredentials(const WYS_Credentials* record);
  // 0 suspends the tip thread and the dialog thread, 1 resumes them.
  void Suspend(DWORD flag);

  // Rows of the fields.
  BOOL PlaceRow(int slot, int rows, RECT* label, RECT* control);
  BOOL RemoveRow(int slot);
  void ClearRows();

  // Helpers of the dialog procedure.
  COLORREF CtlColor(int id, HBRUSH* brush);
  void ShowControlTip(HWND control, WORD command);
  void NotifyFields(int event);
  void UserNameFocus(int id);
  void UserNameUpdate(int id);

  // What the dialog procedures use.
  HMODULE Module() const { return module_; }
  HWND Dialog() const { return dialog_; }
  const PwdShell& Shell() const { return shell_; }
  bool OnPocketPc() const { return platformType_ == PWD_PLATFORM_POCKETPC; }
  bool FullScreenVersion() const { return OnPocketPc() && osVersion_ >= PWD_OS_FULLSCREEN_VERSION; }
  // The dialog's initialisation: stores the window and sets the go-ahead event.
  void DialogReady(HWND dialog);
  // The dialog's own thread handles its private messages here.
  LRESULT OnDialogMessage(UINT msg, WPARAM wp, LPARAM lp);

  // Layout metrics (for the fields).
  int BorderWidth() const { return border_; }
  int SmallIcon() const { return smallIcon_; }
  int RowHeight() const { return rowHeight_; }
  int ClientWidth() const { return clientWidth_; }
  // The colour depth of the display: true when it shows at most 16 colours.
  bool FewColours() const;
  CLoginField* Field(int slot) const { return slot >= 0 && slot < kSlotCount ? fields_[slot] : nullptr; }

 private:
  struct Row {
    Row* next;
    int slot;
    int top;
    int rows;
  };

  void Open(bool confirmCancel);
  void Opened();
  // A message for the open dialog, handed to its thread. A show for the open dialog starts the
  // prompt written again: its field messages are held back while they say what the fields show
  // already, so that what the person typed stays; the first that differs writes the held-back
  // ones and the rest of the run, as for a new prompt.
  void DispatchToDialog(const WYS_LoginMessage& message);
  void SendToDialog(const WYS_LoginMessage& message);
  bool ShownAlready(const WYS_LoginMessage& message) const;
  // The end of a run written again (the Log Off button's message, which ends every prompt, or
  // the next dialog message): one whose lists came shorter than shown changed as well.
  void EndRunAgain();
  void WriteHeldBack();
  void ApplyOnDialog(const WYS_LoginMessage& message);
  void CloseNow(INT_PTR result);
  bool OnDialogThread() const;
  // Fills a zeroed record from every field; false when a field reports its required value
  // empty (and `stopAtRequired`).
  bool FillFromFields(WYS_Credentials* record, bool stopAtRequired);
  // Sends the record under "WYS_PWD_MUTEX" (waited for with a bound while the dialog keeps
  // painting); true when it was sent. On failure the user is told and nothing changes.
  // `closes`: the dialog closes once the record is sent (a submit, a cancel, a log off).
  bool SendUnderMutex(const WYS_Credentials& record, bool closes);
  // The dialog's last record is on its way: a show that comes meanwhile (the cache's next
  // prompt, written as soon as it has the record) waits for the close and opens a new dialog
  // rather than bringing forward the one that is about to go.
  void BeginLastSend();
  void LastSendSettled();
  // Waits for "WYS_PWD_MUTEX" at most ms while the thread handles its messages; true when held.
  bool WaitMutex(DWORD ms, bool pump);
  int Box(UINT textId, UINT captionId, UINT type, const WCHAR* text = nullptr);
  void FullScreenAgain();
  void DeleteFields();

  HMODULE module_;
  PwdShell shell_;
  DWORD platformType_ = PWD_PLATFORM_UNKNOWN;
  DWORD osVersion_ = 0;
  std::atomic<HWND> dialog_{nullptr};
  std::atomic<DWORD> dialogThreadId_{0};
  CLoginField* fields_[kSlotCount] = {};
  HANDLE dialogThread_ = nullptr;
  HANDLE goAhead_ = nullptr;
  std::atomic<bool> confirmCancel_{false};
  std::atomic<bool> closing_{false};  // BeginLastSend until the close or a failed send
  HANDLE settled_ = nullptr;          // manual reset: set while closing_ is false
  // Layout metrics.
  int border_ = 1, smallIcon_ = 16;
  int clientWidth_ = 0, clientHeight_ = 0, rowHeight_ = 0, rowGap_ = 0, nextTop_ = 0;
  int labelLeft_ = 0, labelRight_ = 0, controlLeft_ = 0, controlRight_ = 0;
  CToolTipWindow* tip_ = nullptr;
  HANDLE mutex_ = nullptr;  // "WYS_PWD_MUTEX"
  Row head_{nullptr, -1, 0, 0};
  // What the open dialog's fields show (queue thread only): the last message that set each
  // field (with the entries of the device user's and the profile's lists); the status line and
  // the Log Off button are not among them.
  std::vector<WYS_LoginMessage> shown_;
  bool again_ = false;                      // a prompt written again for the open dialog comes
  std::vector<WYS_LoginMessage> heldBack_;  // its field messages so far, each shown already
  bool acting_ = false;  // an action is sending (its wait handles messages)
  // Guards the thread handles Suspend reads against a new dialog's.
  CRITICAL_SECTION threadsLock_;
};

// Sends a record to the core service through the services API ("WYSAPI.DLL" loaded by name
// for the call, the client access code, WYS_SetUserCredentials): 0, or a status (5290 when
// the services API or its entries are missing).
DWORD PwdSendRecord(const WYS_Credentials& record);

// The process's one login manager, published by the queue thread while it exists, and the
// power thread's way to it: Suspend under the publication's lock (false when there is none).
void PwdPublishManager(CLoginManager* manager);
bool PwdSuspendDialog(DWORD flag);
