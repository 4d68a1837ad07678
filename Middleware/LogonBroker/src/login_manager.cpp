// The login manager: dispatching login messages, the dialog's rows, the user's actions and
// sending their records.
#include "logonbroker/login_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kvcrypto/wipe.h"
#include "logonbroker/login_dialogs.h"
#include "logonbroker/login_fields.h"
#include "logonbroker/resource_ids.h"
#include "logonbroker/tooltip.h"
#include "plat/aygshell.h"
#include "plat/dialogs.h"
#include "plat/errors.h"
#include "plat/metrics.h"
#include "plat/modules.h"
#include "plat/resources.h"
#include "plat/threads.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "wys/access_codes.h"

namespace {

// The longest "user@domain" the service takes, in characters, terminator excluded.
constexpr int kUserAtDomainLimit = 64;
// The status when no services API can be reached.
constexpr DWORD kNoServicesApi = 5290;
// The two exports of "WYSAPI.DLL" the login service binds by name.
using InitApiFn = DWORD (*)(LPCWSTR accessCode);
using SetUserCredentialsFn = DWORD (*)(DWORD session, const WYS_Credentials* credentials);

std::mutex g_managerLock;
CLoginManager* g_manager = nullptr;

std::u16string LoadText(HMODULE module, UINT id) {
  WCHAR text[512] = {};
  LoadStringW(module, id, text, 512);
  return text;
}

// The tip of a control: its string and where it goes under the control.
enum class Placement { Left, Centre, FarLeft };
struct ControlTip {
  int control;
  UINT text;
  Placement placement;
};
constexpr ControlTip kTips[] = {
    {IDC_SUBMIT, IDS_TIP_SUBMIT, Placement::Centre},
    {IDCANCEL, IDS_TIP_CANCEL, Placement::Left},
    {IDC_LOG_OFF, IDS_TIP_LOG_OFF, Placement::Centre},
    {IDC_DEVICE_USER_EDIT, IDS_TIP_DEVICE_USER, Placement::Left},
    {IDC_DEVICE_USER_LIST, IDS_TIP_DEVICE_USER, Placement::Left},
    {IDC_PROFILE_EDIT, IDS_TIP_PROFILE, Placement::Left},
    {IDC_PROFILE_LIST, IDS_TIP_PROFILE, Placement::Left},
    {IDC_USER_NAME_EDIT, IDS_TIP_USER_NAME, Placement::Left},
    {IDC_PASSWORD_EDIT, IDS_TIP_PASSWORD, Placement::Left},
    {IDC_SHOW_PASSWORD, IDS_TIP_SHOW_PASSWORD, Placement::FarLeft},
    {IDC_DOMAIN_EDIT, IDS_TIP_DOMAIN, Placement::Left},
};

// The focus notifications of a control's class: set and kill.
struct FocusCodes {
  WORD set, kill;
};
FocusCodes FocusCodesOf(HWND control) {
  WCHAR cls[32] = {};
  GetClassNameW(control, cls, 32);
  std::u16string c(cls);
  for (auto& ch : c)
    if (ch >= u'a' && ch <= u'z') ch = char16_t(ch - u'a' + u'A');
  if (c == u"COMBOBOX") return {CBN_SETFOCUS, CBN_KILLFOCUS};
  if (c == u"BUTTON") return {BN_SETFOCUS, BN_KILLFOCUS};
  return {EN_SETFOCUS, EN_KILLFOCUS};
}

// Ends every modal box or dialog owned by the window.
void EndOwnedDialogs(HWND owner) {
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        WCHAR cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (GetWindow(w, GW_OWNER) == reinterpret_cast<HWND>(lp) && std::u16string(cls) == u"Dialog") {
          EndOwnedDialogs(w);
          EndDialog(w, 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(owner));
}

size_t Length(const WCHAR* text, size_t units) {
  size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  return n;
}

bool SameText(const WCHAR* a, const WCHAR* b, size_t units) {
  const size_t n = Length(a, units);
  return n == Length(b, units) && std::memcmp(a, b, n * sizeof(WCHAR)) == 0;
}

// The status line and the Log Off button are written as they come; the other kinds describe
// the fields the person works in.
bool IsFieldMessage(DWORD kind) { return kind != PWD_MSG_STATUS && kind != PWD_MSG_LOGOFF_BUTTON; }
// The entries of a list follow its field's message, which empties the list.
bool IsEntry(DWORD kind) { return kind == PWD_MSG_PROFILE_ENTRY || kind == PWD_MSG_DEVICE_USER_ENTRY; }
DWORD EntryOf(DWORD kind) {
  return kind == PWD_MSG_PROFILE ? PWD_MSG_PROFILE_ENTRY : kind == PWD_MSG_DEVICE_USER ? PWD_MSG_DEVICE_USER_ENTRY : 0;
}
// The credential fields are told by how they show (their flags), not by their text, which the
// person types over.
bool IsCredentialField(DWORD kind) {
  return kind == PWD_MSG_USER_NAME || kind == PWD_MSG_PASSWORD || kind == PWD_MSG_DOMAIN;
}

// Whether a field message says what an earlier one of its field said. An entry's selection is
// the person's to change.
bool SaysTheSame(const WYS_LoginMessage& shown, const WYS_LoginMessage& m) {
  if (shown.dwKind != m.dwKind) return false;
  if (IsCredentialField(m.dwKind)) return shown.dwFlags == m.dwFlags;
  const DWORD mask = IsEntry(m.dwKind) ? ~DWORD(PWD_FLAG_SELECT) : ~DWORD(0);
  return (shown.dwFlags & mask) == (m.dwFlags & mask) && SameText(shown.szText, m.szText, WYS_LOGIN_TEXT_UNITS) &&
         SameText(shown.szKey, m.szKey, WYS_LOGIN_KEY_UNITS);
}

// The n-th message of a kind in a list of messages, or none.
const WYS_LoginMessage* NthOf(const std::vector<WYS_LoginMessage>& messages, DWORD kind, size_t n) {
  for (const WYS_LoginMessage& m : messages)
    if (m.dwKind == kind && n-- == 0) return &m;
  return nullptr;
}

size_t CountOf(const std::vector<WYS_LoginMessage>& messages, DWORD kind) {
  return size_t(std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.dwKind == kind; }));
}

void Wipe(std::vector<WYS_LoginMessage>& messages) {
  if (!messages.empty()) kvcrypto::SecureWipe(messages.data(), messages.size() * sizeof(WYS_LoginMessage));
  messages.clear();
}

// Keeps a field message written to the dialog in what its fields show: an entry joins its
// list; any other replaces what its field showed (a list's field message also its entries).
void Describe(std::vector<WYS_LoginMessage>& shown, const WYS_LoginMessage& m) {
  if (!IsFieldMessage(m.dwKind)) return;
  if (!IsEntry(m.dwKind)) {
    const DWORD entry = EntryOf(m.dwKind);
    const auto gone = std::remove_if(shown.begin(), shown.end(), [&](const WYS_LoginMessage& old) {
      return old.dwKind == m.dwKind || (entry != 0 && old.dwKind == entry);
    });
    if (gone != shown.end()) kvcrypto::SecureWipe(&*gone, size_t(shown.end() - gone) * sizeof(WYS_LoginMessage));
    shown.erase(gone, shown.end());
  }
  shown.push_back(m);
}

}  // namespace

void PwdPublishManager(CLoginManager* manager) {
  std::lock_guard<std::mutex> g(g_managerLock);
  g_manager = manager;
}

bool PwdSuspendDialog(DWORD flag) {
  std::lock_guard<std::mutex> g(g_managerLock);
  if (g_manager == nullptr) return false;
  g_manager->Suspend(flag);
  return true;
}

CLoginManager::CLoginManager(HMODULE module) : module_(module) {
  InitializeCriticalSection(&threadsLock_);
  goAhead_ = CreateEventW(nullptr, FALSE, FALSE, PWD_GO_AHEAD_EVENT);
  mutex_ = CreateMutexW(nullptr, FALSE, WYS_PWD_MUTEX_NAME);
  settled_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (goAhead_ == nullptr || mutex_ == nullptr || settled_ == nullptr) OutputDebugStringW(u"PWD: login manager events missing\r\n");
}

CLoginManager::~CLoginManager() {
  CloseDialog(0);
  Wipe(shown_);
  Wipe(heldBack_);
  // A dialog thread that is still winding down uses the manager until it ends.
  if (dialogThread_ != nullptr) {
    if (WaitForSingleObject(dialogThread_, PWD_CLOSE_WAIT_MS) != WAIT_OBJECT_0)
      OutputDebugStringW(u"PWD: the login dialog's thread did not end\r\n");
    CloseHandle(dialogThread_);
  }
  ClearRows();
  if (goAhead_ != nullptr) CloseHandle(goAhead_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
  if (settled_ != nullptr) CloseHandle(settled_);
  if (shell_.library != nullptr) FreeLibrary(shell_.library);
  DeleteCriticalSection(&threadsLock_);
}

void CLoginManager::SetPlatform(DWORD osVersion, DWORD platformType) {
  osVersion_ = osVersion;
  platformType_ = platformType;
}

void CLoginManager::LoadShell() {
  shell_ = PwdShell{};
  shell_.library = LoadLibraryW(u"AYGSHELL.DLL");
  if (shell_.library == nullptr) return;
  auto bind = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(shell_.library, name));
  };
  bind(shell_.SHRecognizeGesture, "SHRecognizeGesture");
  bind(shell_.SHInitDialog, "SHInitDialog");
  bind(shell_.SHSipPreference, "SHSipPreference");
  bind(shell_.SHSipInfo, "SHSipInfo");
  bind(shell_.SHCreateMenuBar, "SHCreateMenuBar");
  bind(shell_.SHFullScreen, "SHFullScreen");
  bind(shell_.SHDoneButton, "SHDoneButton");
  bind(shell_.DMProcessConfigXML, "DMProcessConfigXML");
}

bool CLoginManager::OnDialogThread() const { return GetCurrentThreadId() == dialogThreadId_.load(); }

bool CLoginManager::FewColours() const {
  HDC dc = GetDC(nullptr);
  const int colours = GetDeviceCaps(dc, NUMCOLORS);
  ReleaseDC(nullptr, dc);
  return colours > 0 && colours <= 16;
}

// ---- Dispatching ----------------------------------------------------------------------------

void CLoginManager::Dispatch(const WYS_LoginMessage& message) {
  if (message.dwKind == PWD_MSG_DIALOG) {
    EndRunAgain();
    if (message.dwFlags & PWD_FLAG_SHOW)
      Open((message.dwFlags & PWD_FLAG_CONFIRM_CANCEL) != 0);
    else if (message.dwFlags & PWD_FLAG_HIDE)
      CloseDialog(0);
    return;
  }
  // Everything else is for the dialog's own thread; dropped while no dialog is open.
  if (dialog_.load() != nullptr) DispatchToDialog(message);
}

void CLoginManager::DispatchToDialog(const WYS_LoginMessage& message) {
  if (again_ && IsFieldMessage(message.dwKind)) {
    if (ShownAlready(message)) {
      heldBack_.push_back(message);
      return;
    }
    WriteHeldBack();
  }
  SendToDialog(message);
  Describe(shown_, message);
  if (message.dwKind == PWD_MSG_LOGOFF_BUTTON) EndRunAgain();
}

void CLoginManager::SendToDialog(const WYS_LoginMessage& message) {
  if (HWND dialog = dialog_.load()) SendMessageW(dialog, PWD_WM_MESSAGE, 0, reinterpret_cast<LPARAM>(&message));
}

bool CLoginManager::ShownAlready(const WYS_LoginMessage& message) const {
  // An entry is compared with the entry at its place in the list shown; every other message
  // with the one that set its field.
  const size_t at = IsEntry(message.dwKind) ? CountOf(heldBack_, message.dwKind) : 0;
  const WYS_LoginMessage* shown = NthOf(shown_, message.dwKind, at);
  return shown != nullptr && SaysTheSame(*shown, message);
}

void CLoginManager::EndRunAgain() {
  if (!again_) return;
  // A list written again with fewer entries than it shows changed.
  for (DWORD list : {DWORD(PWD_MSG_DEVICE_USER), DWORD(PWD_MSG_PROFILE)})
    if (CountOf(heldBack_, list) != 0 && CountOf(heldBack_, EntryOf(list)) != CountOf(shown_, EntryOf(list))) {
      WriteHeldBack();
      return;
    }
  if (!heldBack_.empty())
    OutputDebugStringW(u"PWD: the prompt written again is the one shown; its fields stay as they are\r\n");
  Wipe(heldBack_);
  again_ = false;
}

void CLoginManager::WriteHeldBack() {
  OutputDebugStringW(u"PWD: the prompt written again differs from the one shown; its fields are written anew\r\n");
  for (const WYS_LoginMessage& m : heldBack_) {
    SendToDialog(m);
    Describe(shown_, m);
  }
  Wipe(heldBack_);
  again_ = false;
}

void CLoginManager::Open(bool confirmCancel) {
  EnterCriticalSection(&threadsLock_);
  HANDLE previous = dialogThread_;
  LeaveCriticalSection(&threadsLock_);
  // A dialog whose last record is on its way closes once the record is sent: this show is the
  // next prompt, for a new dialog. A send that fails keeps the dialog, which comes forward.
  if (dialog_.load() != nullptr && closing_.load() && previous != nullptr) {
    HANDLE waits[2] = {settled_, previous};
    WaitForMultipleObjects(settled_ != nullptr ? 2 : 1, settled_ != nullptr ? waits : &previous, FALSE,
                           PWD_CLOSE_WAIT_MS);
  }
  confirmCancel_ = confirmCancel;
  if (HWND dialog = dialog_.load()) {
    SetForegroundWindow(dialog);
    if (FullScreenVersion() && shell_.SHFullScreen) shell_.SHFullScreen(dialog, SHFS_SHOWSIPBUTTON);
    // What follows is the prompt written again: the fields stay as they are unless it changed.
    again_ = true;
    return;
  }
  Wipe(shown_);
  // The closed dialog's thread ends before the next one starts: one login dialog at a time.
  if (previous != nullptr && WaitForSingleObject(previous, PWD_CLOSE_WAIT_MS) != WAIT_OBJECT_0)
    OutputDebugStringW(u"PWD: the last login dialog's thread did not end\r\n");
  LastSendSettled();
  EnterCriticalSection(&threadsLock_);
  if (dialogThread_ != nullptr) CloseHandle(dialogThread_);
  if (goAhead_ != nullptr) ResetEvent(goAhead_);
  DWORD id = 0;
  dialogThread_ = CreateThread(nullptr, 0, LoginDialogThread, this, 0, &id);
  dialogThreadId_ = id;
  HANDLE thread = dialogThread_;
  LeaveCriticalSection(&threadsLock_);
  if (thread == nullptr) {
    OutputDebugStringW(u"PWD: the login dialog's thread did not start\r\n");
    return;
  }
  // The dialog sets the go-ahead once it is made and laid out; a dialog that cannot be made
  // ends its thread instead. Either way the queue thread goes on; the next show tries again.
  HANDLE waits[2] = {goAhead_, thread};
  const DWORD w = WaitForMultipleObjects(2, waits, FALSE, PWD_GO_AHEAD_WAIT_MS);
  if (w != WAIT_OBJECT_0 && dialog_.load() == nullptr)
    OutputDebugStringW(u"PWD: the login dialog could not be made\r\n");
}

void CLoginManager::DialogReady(HWND dialog) {
  // The opening sequence, on the dialog's thread before anyone else sees the dialog: the tip,
  // the layout metrics, the buttons' places and the six fields.
  EnterCriticalSection(&threadsLock_);
  tip_ = new (std::nothrow) CToolTipWindow(module_, dialog);
  LeaveCriticalSection(&threadsLock_);
  dialogThreadId_ = GetCurrentThreadId();
  RECT client{};
  GetClientRect(dialog, &client);
  border_ = GetSystemMetrics(SM_CXBORDER);
  smallIcon_ = GetSystemMetrics(SM_CYSMICON);
  const int b = border_;
  clientWidth_ = client.right - client.left;
  clientHeight_ = client.bottom - client.top;
  rowHeight_ = smallIcon_ + 4 * b;
  rowGap_ = 2 * b;
  nextTop_ = 6 * b;
  labelLeft_ = 6 * b;
  labelRight_ = 111 * b;
  controlLeft_ = 112 * b;
  controlRight_ = clientWidth_ - 6 * b;
  const int top = 8 * rowHeight_;
  MoveWindow(GetDlgItem(dialog, IDC_SUBMIT), 10 * b, top, 50 * b, 20 * b, TRUE);
  MoveWindow(GetDlgItem(dialog, IDC_LOG_OFF), clientWidth_ / 2 - 45 * b, top, 50 * b, 20 * b, TRUE);
  MoveWindow(GetDlgItem(dialog, IDCANCEL), clientWidth_ - 100 * b, top, 50 * b, 20 * b, TRUE);
  MoveWindow(GetDlgItem(dialog, IDC_HELP), clientWidth_ - 30 * b, top, 20 * b, 20 * b, TRUE);
  ShowWindow(GetDlgItem(dialog, IDC_SUBMIT), SW_SHOW);
  ShowWindow(GetDlgItem(dialog, IDCANCEL), SW_SHOW);
  dialog_ = dialog;
  fields_[kSlotDeviceUser] = new (std::nothrow) CDeviceUserField(this);
  fields_[kSlotProfile] = new (std::nothrow) CProfileField(this);
  fields_[kSlotUserName] = new (std::nothrow) CUserNameField(this);
  fields_[kSlotPassword] = new (std::nothrow) CPasswordField(this);
  fields_[kSlotStatus] = new (std::nothrow) CStatusField(this);
  fields_[kSlotDomain] = new (std::nothrow) CDomainField(this);
  if (goAhead_ != nullptr) SetEvent(goAhead_);
}

LRESULT CLoginManager::OnDialogMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == PWD_WM_MESSAGE && lp != 0) ApplyOnDialog(*reinterpret_cast<const WYS_LoginMessage*>(lp));
  if (msg == PWD_WM_CLOSE) CloseNow(static_cast<INT_PTR>(wp));
  return TRUE;
}

void CLoginManager::ApplyOnDialog(const WYS_LoginMessage& message) {
  HWND dialog = dialog_.load();
  if (dialog == nullptr) return;
  if (message.dwKind == PWD_MSG_LOGOFF_BUTTON) {
    if (message.dwFlags & PWD_FLAG_SHOW)
      ShowWindow(GetDlgItem(dialog, IDC_LOG_OFF), SW_SHOW);
    else if (message.dwFlags & PWD_FLAG_HIDE)
      ShowWindow(GetDlgItem(dialog, IDC_LOG_OFF), SW_HIDE);
    return;
  }
  for (CLoginField* field : fields_)
    if (field != nullptr && dialog_.load() != nullptr) field->OnMessage(message);
}

// ---- Rows -----------------------------------------------------------------------------------

BOOL CLoginManager::PlaceRow(int slot, int rows, RECT* label, RECT* control) {
  Row* row = nullptr;
  Row* last = &head_;
  for (Row* r = head_.next; r != nullptr; r = r->next) {
    if (r->slot == slot) row = r;
    last = r;
  }
  if (row == nullptr) {
    row = new (std::nothrow) Row{nullptr, slot, nextTop_, rows};
    if (row == nullptr) return FALSE;
    last->next = row;
  }
  row->rows = rows;
  const int bottom = row->top + rows * rowHeight_;
  if (label != nullptr) *label = RECT{labelLeft_, row->top, labelRight_, bottom};
  if (control != nullptr) *control = RECT{controlLeft_, row->top, controlRight_, bottom};
  // A row placed again never pulls the next free top back over the rows below it.
  if (bottom + rowGap_ > nextTop_ || row->next == nullptr) nextTop_ = bottom + rowGap_;
  return TRUE;
}

BOOL CLoginManager::RemoveRow(int slot) {
  Row* before = &head_;
  while (before->next != nullptr && before->next->slot != slot) before = before->next;
  Row* row = before->next;
  if (row == nullptr) return FALSE;
  before->next = row->next;
  nextTop_ = row->top;
  delete row;
  // The rows below close the gap.
  for (Row* r = before->next; r != nullptr; r = r->next) {
    CLoginField* field = Field(r->slot);
    if (field == nullptr) continue;
    r->top = nextTop_;
    const int bottom = r->top + r->rows * rowHeight_;
    field->Layout(r->rows, RECT{labelLeft_, r->top, labelRight_, bottom}, RECT{controlLeft_, r->top, controlRight_, bottom});
    nextTop_ = bottom + rowGap_;
  }
  return TRUE;
}

void CLoginManager::ClearRows() {
  for (Row* r = head_.next; r != nullptr;) {
    Row* next = r->next;
    delete r;
    r = next;
  }
  head_.next = nullptr;
  nextTop_ = 0;
}

// ---- Closing --------------------------------------------------------------------------------

void CLoginManager::CloseDialog(INT_PTR result) {
  if (OnDialogThread()) {
    CloseNow(result);
    return;
  }
  // Another thread (the queue thread) asks the dialog's own thread to close, and waits for it
  // to end, so that the next show makes a new dialog.
  HWND dialog = dialog_.load();
  if (dialog == nullptr) return;
  EnterCriticalSection(&threadsLock_);
  HANDLE thread = dialogThread_;
  LeaveCriticalSection(&threadsLock_);
  PostMessageW(dialog, PWD_WM_CLOSE, static_cast<WPARAM>(result), 0);
  if (thread != nullptr && WaitForSingleObject(thread, PWD_CLOSE_WAIT_MS) != WAIT_OBJECT_0)
    OutputDebugStringW(u"PWD: the login dialog did not close in time\r\n");
}

void CLoginManager::CloseNow(INT_PTR result) {
  HWND dialog = dialog_.load();
  if (dialog == nullptr) return;
  // A box or dialog shown over the login dialog ends first (answered 0, which no caller
  // takes for a yes).
  EndOwnedDialogs(dialog);
  // Closing sends nothing: it goes ahead without the mutex when the cache keeps it too long.
  const bool held = WaitMutex(PWD_MUTEX_WAIT_MS, false);
  if (!held) OutputDebugStringW(u"PWD: WYS_PWD_MUTEX not free; the dialog closes without it\r\n");
  EnterCriticalSection(&threadsLock_);
  CToolTipWindow* tip = tip_;
  tip_ = nullptr;
  LeaveCriticalSection(&threadsLock_);
  delete tip;
  dialog_ = nullptr;
  EndDialog(dialog, result);
  DeleteFields();
  ClearRows();
  if (shell_.library == nullptr) SipShowIM(SIPF_OFF);
  if (held) ReleaseMutex(mutex_);
  LastSendSettled();
}

void CLoginManager::BeginLastSend() {
  closing_ = true;
  if (settled_ != nullptr) ResetEvent(settled_);
}

void CLoginManager::LastSendSettled() {
  closing_ = false;
  if (settled_ != nullptr) SetEvent(settled_);
}

void CLoginManager::DeleteFields() {
  for (CLoginField*& field : fields_) {
    delete field;
    field = nullptr;
  }
}

// ---- Suspending -----------------------------------------------------------------------------

void CLoginManager::Suspend(DWORD flag) {
  EnterCriticalSection(&threadsLock_);
  if (tip_ != nullptr) tip_->Suspend(flag);
  if (dialogThread_ != nullptr) {
    if (flag == 0) {
      SuspendThread(dialogThread_);
      // A thread stops where it next enters a wait: a no-op wakes the dialog's thread from the
      // wait it is in, so it stops before it takes another message.
      if (HWND dialog = dialog_.load()) PostMessageW(dialog, WM_NULL, 0, 0);
    } else {
      ResumeThread(dialogThread_);
    }
  }
  LeaveCriticalSection(&threadsLock_);
  OutputDebugStringW(flag == 0 ? u"PWD: login dialog suspended\r\n" : u"PWD: login dialog resumed\r\n");
}

// ---- Actions --------------------------------------------------------------------------------

bool CLoginManager::WaitMutex(DWORD ms, bool pump) {
  if (mutex_ == nullptr) return false;
  const ULONGLONG deadline = plat::clock::NowMs() + ms;
  for (;;) {
    const ULONGLONG now = plat::clock::NowMs();
    const DWORD left = now < deadline ? DWORD(deadline - now) : 0;
    const DWORD w = pump ? MsgWaitForMultipleObjects(1, &mutex_, FALSE, left, QS_ALLINPUT)
                         : WaitForSingleObject(mutex_, left);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return true;
    if (!pump || w != WAIT_OBJECT_0 + 1) return false;
    // The dialog keeps painting and answering while it waits.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return false;
      }
      HWND dialog = dialog_.load();
      if (dialog == nullptr || !IsDialogMessageW(dialog, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
}

int CLoginManager::Box(UINT textId, UINT captionId, UINT type, const WCHAR* text) {
  const std::u16string own = text != nullptr ? std::u16string(text) : LoadText(module_, textId);
  const std::u16string caption = LoadText(module_, captionId);
  HWND owner = dialog_.load();
  const int answer = MessageBoxW(owner, own.c_str(), caption.c_str(), type);
  return answer;
}

void CLoginManager::FullScreenAgain() {
  HWND dialog = dialog_.load();
  if (dialog != nullptr && shell_.SHFullScreen) shell_.SHFullScreen(dialog, SHFS_SHOWSIPBUTTON);
}

bool CLoginManager::FillFromFields(WYS_Credentials* record, bool stopAtRequired) {
  std::memset(record, 0, sizeof *record);
  for (CLoginField* field : fields_)
    if (field != nullptr && !field->FillRecord(record) && stopAtRequired) return false;
  return true;
}

bool CLoginManager::SendUnderMutex(const WYS_Credentials& record, bool closes) {
  // The cache holds the mutex while it writes a prompt: wait for it with a bound, the dialog
  // painting meanwhile.
  bool held = WaitMutex(PWD_MUTEX_WAIT_MS, true);
  DWORD status = kNoServicesApi;
  if (held) {
    if (closes) BeginLastSend();
    status = dialog_.load() != nullptr ? SendCredentials(&record) : kNoServicesApi;
    ReleaseMutex(mutex_);
    if (status == 0) return true;
    if (closes) LastSendSettled();
  }
  if (dialog_.load() != nullptr) {
    WCHAR line[96];
    swprintf(line, 96, u"PWD: credentials not sent (%u)\r\n", held ? status : DWORD(ERROR_TIMEOUT));
    OutputDebugStringW(line);
    Box(IDS_NOT_SENT, IDS_ATTENTION, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST);
    FullScreenAgain();
  }
  return false;
}

DWORD CLoginManager::SendCredentials(const WYS_Credentials* record) {
  if (dialog_.load() == nullptr || record == nullptr) return kNoServicesApi;
  return PwdSendRecord(*record);
}

DWORD PwdSendRecord(const WYS_Credentials& record) {
  HMODULE api = LoadLibraryW(u"WYSAPI.DLL");
  if (api == nullptr) return kNoServicesApi;
  auto init = reinterpret_cast<InitApiFn>(GetProcAddress(api, "WYS_InitAPI"));
  auto set = reinterpret_cast<SetUserCredentialsFn>(GetProcAddress(api, "WYS_SetUserCredentials"));
  DWORD status = kNoServicesApi;
  if (init != nullptr && set != nullptr) {
    const std::u16string code = wys::ClientAccessCode();
    status = init(code.c_str());
    if (status == 0) status = set(0, &record);
  }
  FreeLibrary(api);
  return status;
}

void CLoginManager::Submit() {
  if (dialog_.load() == nullptr || acting_) return;
  acting_ = true;
  WYS_Credentials record;
  if (!FillFromFields(&record, true)) {
    kvcrypto::SecureWipe(&record, sizeof record);
    Box(IDS_REQUIRED_FIELDS, IDS_ATTENTION, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST);
    FullScreenAgain();
    acting_ = false;
    return;
  }
  const size_t user = Length(record.szUserName, WYS_CREDENTIAL_UNITS);
  const size_t domain = Length(record.szDomain, WYS_CREDENTIAL_UNITS);
  if (int(user + 1 + domain) >= kUserAtDomainLimit) {
    // String 12 names the user and the domain: formatted within its buffer.
    const std::u16string format = LoadText(module_, IDS_TOO_LONG);
    WCHAR text[512] = {};
    swprintf(text, 512, format.c_str(), record.szUserName, record.szDomain, kUserAtDomainLimit);
    kvcrypto::SecureWipe(&record, sizeof record);
    Box(0, IDS_ATTENTION, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST, text);
    kvcrypto::SecureWipe(text, sizeof text);
    acting_ = false;
    return;
  }
  record.dwAction = WYS_CRED_SUBMIT;
  if (SendUnderMutex(record, true)) CloseDialog(0);
  kvcrypto::SecureWipe(&record, sizeof record);
  acting_ = false;
}

void CLoginManager::Cancel() {
  if (dialog_.load() == nullptr || acting_) return;
  acting_ = true;
  const bool confirm = confirmCancel_;
  WYS_Credentials record{};
  if (confirm) {
    const int answer = Box(IDS_CANCEL_QUESTION, IDS_CANCEL_CAPTION,
                           MB_YESNO | MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST);
    if (answer != IDYES || dialog_.load() == nullptr) {
      FullScreenAgain();
      acting_ = false;
      return;
    }
    FillFromFields(&record, false);
  }
  record.dwAction = WYS_CRED_CANCEL;
  if (SendUnderMutex(record, true)) CloseDialog(0);
  kvcrypto::SecureWipe(&record, sizeof record);
  acting_ = false;
}

void CLoginManager::ProfileChanged() {
  if (dialog_.load() == nullptr || acting_) return;
  acting_ = true;
  NotifyFields(PWD_NOTIFY_PROFILE_CHANGED);
  WYS_Credentials record;
  FillFromFields(&record, false);
  record.dwAction = WYS_CRED_PROFILE_CHANGED;
  SendUnderMutex(record, false);
  kvcrypto::SecureWipe(&record, sizeof record);
  acting_ = false;
}

void CLoginManager::AskLogOff() {
  HWND dialog = dialog_.load();
  if (dialog == nullptr || acting_) return;
  const INT_PTR choice = DialogBoxParamW(module_, MAKEINTRESOURCEW(IDD_LOG_OFF), dialog, LogOffDialogProc,
                                         reinterpret_cast<LPARAM>(this));
  if (dialog_.load() == nullptr) return;
  if ((choice == 1 && SwitchUser()) || (choice == 2 && LogOff())) CloseDialog(0);
}

BOOL CLoginManager::LogOff() {
  WYS_Credentials record{};
  record.dwAction = WYS_CRED_LOGOFF;
  acting_ = true;
  const bool sent = SendUnderMutex(record, true);
  acting_ = false;
  return sent ? TRUE : FALSE;
}

BOOL CLoginManager::SwitchUser() {
  WYS_Credentials record{};
  record.dwAction = WYS_CRED_SWITCH_USER;
  acting_ = true;
  const bool sent = SendUnderMutex(record, true);
  acting_ = false;
  return sent ? TRUE : FALSE;
}

// ---- Helpers of the dialog procedure --------------------------------------------------------

COLORREF CLoginManager::CtlColor(int id, HBRUSH* brush) {
  for (CLoginField* field : fields_) {
    if (field == nullptr) continue;
    BOOL claimed = FALSE;
    const COLORREF colour = field->CtlColor(id, brush, &claimed);
    if (claimed) return colour;
  }
  *brush = nullptr;
  return RGB(0, 0, 0);
}

void CLoginManager::ShowControlTip(HWND control, WORD command) {
  HWND dialog = dialog_.load();
  if (control == nullptr || dialog == nullptr || tip_ == nullptr) return;
  const FocusCodes codes = FocusCodesOf(control);
  if (command == codes.kill) {
    tip_->Hide();
    return;
  }
  if (command != codes.set) return;
  const int id = GetDlgCtrlID(control);
  for (const ControlTip& t : kTips) {
    if (t.control != id) continue;
    const std::u16string text = LoadText(module_, t.text);
    RECT r{};
    GetWindowRect(control, &r);
    POINT corner[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(dialog, &corner[0]);
    ScreenToClient(dialog, &corner[1]);
    int x = corner[0].x;
    if (t.placement == Placement::Centre) x = (corner[0].x + corner[1].x) / 2;
    if (t.placement == Placement::FarLeft) x = corner[0].x - 50 * border_;
    tip_->Show(text.c_str(), x, corner[1].y);
    return;
  }
}

void CLoginManager::NotifyFields(int event) {
  for (CLoginField* field : fields_)
    if (field != nullptr) field->Notify(event);
}

void CLoginManager::UserNameFocus(int id) {
  if (id == IDC_USER_NAME_EDIT && dialog_.load() != nullptr && fields_[kSlotUserName] != nullptr)
    fields_[kSlotUserName]->Notify(PWD_NOTIFY_USER_NAME_FOCUS);
}

void CLoginManager::UserNameUpdate(int id) {
  if (id == IDC_USER_NAME_EDIT && dialog_.load() != nullptr && fields_[kSlotUserName] != nullptr)
    fields_[kSlotUserName]->Notify(PWD_NOTIFY_USER_NAME_UPDATE);
}
