// The wireless profile's field: one profile read-only, or a sorted list of the 802.1X
// profiles with their icons; it fills the record with the chosen profile's key.
#include <cstring>
#include <new>

#include "kvcrypto/wipe.h"
#include "logonbroker/login_fields.h"
#include "logonbroker/login_manager.h"
#include "logonbroker/resource_ids.h"
#include "plat/dialogs.h"

namespace {

// The icon statics in the order of icons_: cancelled, current, enabled.
constexpr int kIconIds[3] = {IDC_ICON_CANCELLED, IDC_ICON_CURRENT, IDC_ICON_ENABLED};

// The icon static an entry's flags show: 0x40 alone the current profile's, 0x80 alone an
// enabled profile's, 0x100 alone a cancelled one's; anything else none.
int IconFor(DWORD flags) {
  // The masked value is compared whole, not bit by bit, so 0x40 and 0x80 together make 0xC0, match
  // no case and show no icon.
  switch (flags & PWD_FLAG_SECURITY_ICONS) {
    case PWD_FLAG_ICON_CURRENT:
      return IDC_ICON_CURRENT;
    case PWD_FLAG_ICON_ENABLED:
      return IDC_ICON_ENABLED;
    case PWD_FLAG_ICON_CANCELLED:
      return IDC_ICON_CANCELLED;
    default:
      return 0;
  }
}

}  // namespace

CProfileField::CProfileField(CLoginManager* manager)
    : CLoginField(kSlotProfile, manager, IDC_PROFILE_LABEL, IDC_PROFILE_EDIT, IDS_PROFILE, PWD_FIELD_LIMIT) {
  // This lock guards the chain at entries_. The controls looked up next may be missing from the
  // dialog, which is why each use of them tests for null.
  InitializeCriticalSection(&entriesLock_);
  list_ = Item(IDC_PROFILE_LIST);
  if (list_ != nullptr) ShowWindow(list_, SW_HIDE);
  for (int i = 0; i < 3; ++i) {
    icons_[i] = Item(kIconIds[i]);
    if (icons_[i] != nullptr) ShowWindow(icons_[i], SW_HIDE);
  }
}

CProfileField::~CProfileField() {
  FreeEntries();
  kvcrypto::SecureWipe(key_, sizeof key_);
  DeleteCriticalSection(&entriesLock_);
}

// Frees the whole chain and leaves it empty, so a second call finds nothing to do. The combo box
// items carry raw pointers to these entries and must not be asked for them afterwards.
void CProfileField::FreeEntries() {
  EnterCriticalSection(&entriesLock_);
  for (ProfileEntry* e = entries_; e != nullptr;) {
    ProfileEntry* next = e->next;
    delete e;
    e = next;
  }
  entries_ = nullptr;
  LeaveCriticalSection(&entriesLock_);
}

HWND CProfileField::ValueControl(int view) const {
  if (view == PWD_VIEW_LIST) return list_;
  return view == PWD_VIEW_HIDDEN ? nullptr : value_;
}

// Goes through all the icons each time, so showing one also hides the one before it; flags of 0
// hide them all.
void CProfileField::ShowIcon(DWORD flags) {
  const int shown = IconFor(flags);
  for (HWND icon : icons_)
    if (icon != nullptr) ShowWindow(icon, GetDlgCtrlID(icon) == shown ? SW_SHOW : SW_HIDE);
}

// The result is null without a list or a selection. Otherwise it points into the chain, which
// still owns it: the pointer is good only until FreeEntries runs.
CProfileField::ProfileEntry* CProfileField::Selected() const {
  if (list_ == nullptr) return nullptr;
  const LRESULT i = SendMessageW(list_, CB_GETCURSEL, 0, 0);
  if (i < 0) return nullptr;
  const LRESULT data = SendMessageW(list_, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
  return data == CB_ERR ? nullptr : reinterpret_cast<ProfileEntry*>(data);
}

// A profile message resets the field and picks the view; each entry message after it adds one
// item. Entries that arrive while the view is not the list are ignored.
void CProfileField::OnMessage(const WYS_LoginMessage& m) {
  if (m.dwKind == PWD_MSG_PROFILE) {
    if (value_ != nullptr) SetWindowTextW(value_, u"");
    // The items go before the entries they point to, so no item is left with a freed pointer.
    if (list_ != nullptr) SendMessageW(list_, CB_RESETCONTENT, 0, 0);
    FreeEntries();
    ShowIcon(0);
    // Only a read-only profile or the list: an editable view is not offered.
    const int view = ShowFromFlags(m, false, true);
    // The list view leaves key_ as it was, which does no harm because FillRecord reads it only in
    // the read-only view.
    if (view == PWD_VIEW_READONLY) {
      Copy(m.szKey, key_, WYS_LOGIN_KEY_UNITS);
      ShowIcon(PWD_FLAG_ICON_CURRENT);
    }
    return;
  }
  if (m.dwKind != PWD_MSG_PROFILE_ENTRY || view_ != PWD_VIEW_LIST || list_ == nullptr) return;
  auto* entry = new (std::nothrow) ProfileEntry{};
  if (entry == nullptr) return;
  Copy(m.szKey, entry->key, WYS_LOGIN_KEY_UNITS);
  Copy(m.szText, entry->text, 64);
  entry->flags = m.dwFlags & PWD_FLAG_SECURITY_ICONS;
  EnterCriticalSection(&entriesLock_);
  // Linked in before the combo box is asked, so an entry whose item cannot be added is still freed
  // with the others.
  entry->next = entries_;
  entries_ = entry;
  LeaveCriticalSection(&entriesLock_);
  const LRESULT i = SendMessageW(list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m.szText));
  if (i < 0) return;
  // The item carries the pointer, not an index, because a later sorted insertion can move it to
  // another position.
  SendMessageW(list_, CB_SETITEMDATA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry));
  if (m.dwFlags & PWD_FLAG_SELECT) {
    // Selecting from code raises no selection-change notice, so the icon is set here as well.
    SendMessageW(list_, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    ShowIcon(entry->flags);
  }
}

void CProfileField::Layout(int rows, const RECT& label, const RECT& control) {
  const int b = manager_->BorderWidth(), i = manager_->SmallIcon();
  RECT c = control;
  // With a border of 1, an icon of 16 and a control from 100 to 200, c.right becomes 185: the
  // field spans 100 to 181 and the icon static 183 to 203.
  c.right -= i - b;
  const int height = control.bottom - control.top;
  if (label_ != nullptr) MoveWindow(label_, label.left, label.top, label.right - label.left, label.bottom - label.top, TRUE);
  if (value_ != nullptr) MoveWindow(value_, c.left, c.top, c.right - 4 * b - c.left, height, TRUE);
  // The list has room below its field for its items when it drops down.
  if (list_ != nullptr) MoveWindow(list_, c.left, c.top, c.right - 4 * b - c.left, 5 * manager_->RowHeight(), TRUE);
  for (HWND icon : icons_) {
    if (icon == nullptr) continue;
    const int dy = GetDlgCtrlID(icon) == IDC_ICON_CURRENT ? b : -b;
    MoveWindow(icon, c.right - 2 * b, c.top + dy, i + 4 * b, height, TRUE);
  }
  (void)rows;
}

int CProfileField::GetText(WCHAR* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = 0;
  if (view_ == PWD_VIEW_LIST && list_ != nullptr) {
    const LRESULT i = SendMessageW(list_, CB_GETCURSEL, 0, 0);
    if (i < 0) return 0;
    const LRESULT n = SendMessageW(list_, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    // CB_GETLBTEXT takes no buffer size, so this test keeps the copy in bounds. The length leaves
    // out the terminator: 10 characters need a capacity of 11, and a longer text yields an empty
    // result, not a cut one.
    if (n < 0 || n >= capacity) return 0;
    return static_cast<int>(SendMessageW(list_, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer)));
  }
  return CLoginField::GetText(buffer, capacity);
}

int CProfileField::GetTextLength() {
  if (view_ == PWD_VIEW_LIST && list_ != nullptr) {
    const LRESULT i = SendMessageW(list_, CB_GETCURSEL, 0, 0);
    return i < 0 ? 0 : static_cast<int>(SendMessageW(list_, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
  }
  return CLoginField::GetTextLength();
}

// FALSE means a required field has no key, which includes a view that is neither read-only nor the
// list. The record must not be null.
BOOL CProfileField::FillRecord(WYS_Credentials* record) {
  // The key, not the text shown.
  WCHAR* out = record->szProfileKey;
  out[0] = 0;
  if (view_ == PWD_VIEW_READONLY) {
    Copy(key_, out, WYS_LOGIN_KEY_UNITS);
  } else if (view_ == PWD_VIEW_LIST) {
    // Held across lookup and copy, so FreeEntries cannot delete the entry in between.
    EnterCriticalSection(&entriesLock_);
    if (ProfileEntry* e = Selected()) Copy(e->key, out, WYS_LOGIN_KEY_UNITS);
    LeaveCriticalSection(&entriesLock_);
  }
  return required_ && out[0] == 0 ? FALSE : TRUE;
}

void CProfileField::Notify(int event) {
  if (event != PWD_NOTIFY_PROFILE_CHANGED || view_ != PWD_VIEW_LIST) return;
  ProfileEntry* e = Selected();
  ShowIcon(e != nullptr ? e->flags : 0);
}

COLORREF CProfileField::CtlColor(int id, HBRUSH* brush, BOOL* claimed) {
  // The base class answers first; the icon statics get black on white only if it claimed nothing.
  // The brush is a stock object, so nobody has to delete it.
  const COLORREF colour = CLoginField::CtlColor(id, brush, claimed);
  for (HWND icon : icons_)
    if (!*claimed && icon != nullptr && id == GetDlgCtrlID(icon)) {
      *claimed = TRUE;
      *brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      return RGB(0, 0, 0);
    }
  return colour;
}

void CProfileField::Hide() {
  CLoginField::Hide();
  if (list_ != nullptr) ShowWindow(list_, SW_HIDE);
  ShowIcon(0);
}
