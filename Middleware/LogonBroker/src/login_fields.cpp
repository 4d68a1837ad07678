// The login dialog's fields: the common behaviour and the device-user, user-name, password,
// status and domain fields (the wireless profile's field is in profile_field.cpp).
#include "logonbroker/login_fields.h"

#include <cstring>
#include <string>

#include "kvcrypto/wipe.h"
#include "logonbroker/login_manager.h"
#include "logonbroker/resource_ids.h"
#include "plat/dialogs.h"
#include "plat/resources.h"

// ---- The common behaviour ---------------------------------------------------------------

CLoginField::CLoginField(int slot, CLoginManager* manager, int labelId, int valueId, int labelString, int limit)
    : manager_(manager), slot_(slot), labelString_(labelString) {
  // The manager's dialog must already exist, since the controls are looked up in it. A control the
  // dialog lacks gives a null handle, which is why the uses below test for null.
  label_ = Item(labelId);
  value_ = Item(valueId);
  SetLabel();
  // Limits what the user can type. Text set by the program through SetWindowTextW is not cut by
  // it.
  if (value_ != nullptr) SendMessageW(value_, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
  // A field starts out hidden and without a row. It appears only when a message for it asks for a
  // view.
  if (label_ != nullptr) ShowWindow(label_, SW_HIDE);
  if (value_ != nullptr) ShowWindow(value_, SW_HIDE);
}

HWND CLoginField::Item(int id) const { return GetDlgItem(manager_->Dialog(), id); }

// Builds the caption from required_, so it has to be called again after each change of that flag.
// A required field gets a leading "*".
void CLoginField::SetLabel() {
  WCHAR text[64] = {};
  LoadStringW(manager_->Module(), static_cast<UINT>(labelString_), text, 64);
  std::u16string label = required_ ? u"*" : u"";
  label += text;
  if (label_ != nullptr) SetWindowTextW(label_, label.c_str());
}

// Copies at most units - 1 characters and always terminates. With 4 units, "abcde" becomes "abc".
// A null text gives an empty string, and units must be at least 1.
void CLoginField::Copy(const WCHAR* text, WCHAR* out, size_t units) {
  size_t n = 0;
  for (; text != nullptr && n + 1 < units && text[n] != 0; ++n) out[n] = text[n];
  out[n] = 0;
}

// Read-only and editable views share one edit here. A field with a second control overrides this,
// and the common code then reaches that control through it.
HWND CLoginField::ValueControl(int view) const { return view == PWD_VIEW_HIDDEN ? nullptr : value_; }

// The first matching flag wins, in the order read-only, editable, list, hide, so a message with
// both the read-only and the hide flag shows the field. A view the field does not offer is passed
// over. If nothing matches, the result is -1 and the field stays as it was.
int CLoginField::ShowFromFlags(const WYS_LoginMessage& m, bool editable, bool list) {
  int view = -1;
  if (m.dwFlags & PWD_FLAG_READONLY)
    view = PWD_VIEW_READONLY;
  else if (editable && (m.dwFlags & PWD_FLAG_EDITABLE))
    view = PWD_VIEW_EDITABLE;
  else if (list && (m.dwFlags & PWD_FLAG_COMBOBOX))
    view = PWD_VIEW_LIST;
  else if (m.dwFlags & PWD_FLAG_HIDE)
    view = PWD_VIEW_HIDDEN;
  if (view == PWD_VIEW_HIDDEN) {
    Hide();
    // Hide only deals with the windows, so the row is given back here. Clearing hasRow_ makes the
    // next ShowView ask for a new one.
    manager_->RemoveRow(slot_);
    hasRow_ = false;
  } else if (view > 0) {
    ShowView(view, m);
  }
  return view;
}

void CLoginField::ShowView(int view, const WYS_LoginMessage& m) {
  view_ = view;
  // A field that already has a row keeps it. Fields whose layout may have changed clear hasRow_
  // first to be placed again.
  if (!hasRow_) ShowAtRow();
  HWND shown = ValueControl(view);
  // Only an edit takes its text from this message. A list is filled by separate entry messages.
  if ((view == PWD_VIEW_READONLY || view == PWD_VIEW_EDITABLE) && shown != nullptr) {
    SendMessageW(shown, EM_SETREADONLY, view == PWD_VIEW_READONLY, 0);
    SetWindowTextW(shown, m.szText);
  }
  // Must precede SetLabel, which reads it for the star.
  required_ = (m.dwFlags & PWD_FLAG_REQUIRED) ? TRUE : FALSE;
  SetLabel();
  if (label_ != nullptr) ShowWindow(label_, SW_SHOW);
  // These two views cover both possible controls, because the editable view uses the same edit as
  // the read-only one. Whichever is not shown is hidden, so that the two do not overlap in the
  // row.
  for (int v : {PWD_VIEW_READONLY, PWD_VIEW_LIST}) {
    HWND c = ValueControl(v);
    if (c != nullptr && c != shown) ShowWindow(c, SW_HIDE);
  }
  if (shown != nullptr) ShowWindow(shown, SW_SHOW);
}

void CLoginField::ShowAtRow() {
  RECT label{}, control{};
  // If no row can be placed, hasRow_ stays false and the next ShowView tries again.
  if (!manager_->PlaceRow(slot_, Rows(), &label, &control)) return;
  hasRow_ = true;
  Layout(Rows(), label, control);
}

void CLoginField::Layout(int, const RECT& label, const RECT& control) {
  if (label_ != nullptr) MoveWindow(label_, label.left, label.top, label.right - label.left, label.bottom - label.top, TRUE);
  if (value_ != nullptr)
    MoveWindow(value_, control.left, control.top, control.right - control.left, control.bottom - control.top, TRUE);
}

// The capacity includes the terminator. A usable buffer is always terminated, so a hidden field
// reads as an empty string with length 0.
int CLoginField::GetText(WCHAR* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = 0;
  HWND c = ValueControl(view_);
  if (view_ == PWD_VIEW_HIDDEN || c == nullptr) return 0;
  return GetWindowTextW(c, buffer, capacity);
}

int CLoginField::GetTextLength() {
  HWND c = ValueControl(view_);
  if (view_ == PWD_VIEW_HIDDEN || c == nullptr) return 0;
  return GetWindowTextLengthW(c);
}

// Writes the field's text at its byte offset in the record, where PWD_RECORD_UNITS characters must
// fit. A negative offset means that the field has no place there and counts as success. An empty
// required field returns FALSE, but its empty text is still written.
BOOL CLoginField::FillRecord(WYS_Credentials* record) {
  if (recordOffset_ < 0) return TRUE;
  WCHAR text[PWD_RECORD_UNITS] = {};
  const int n = GetText(text, PWD_RECORD_UNITS);
  auto* out = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(record) + recordOffset_);
  Copy(text, out, PWD_RECORD_UNITS);
  // The password passes through this buffer too, so it is wiped before the stack frame is given
  // up.
  kvcrypto::SecureWipe(text, sizeof text);
  return required_ && n == 0 ? FALSE : TRUE;
}

void CLoginField::Notify(int) {}

// The claimed flag tells the caller whether the control belongs to this field. When it is FALSE
// the brush is left untouched and the returned colour means nothing.
COLORREF CLoginField::CtlColor(int id, HBRUSH* brush, BOOL* claimed) {
  *claimed = FALSE;
  if (label_ != nullptr && id == GetDlgCtrlID(label_)) {
    *claimed = TRUE;
    *brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    return required_ ? PWD_RED : RGB(0, 0, 0);
  }
  // Goes by each view's control rather than the current view, so the edit and the list are both
  // recognised whichever is showing.
  for (int v : {PWD_VIEW_READONLY, PWD_VIEW_LIST}) {
    HWND c = ValueControl(v);
    if (c == nullptr || id != GetDlgCtrlID(c)) continue;
    *claimed = TRUE;
    *brush = static_cast<HBRUSH>(GetStockObject(view_ == PWD_VIEW_READONLY ? LTGRAY_BRUSH : WHITE_BRUSH));
    return RGB(0, 0, 0);
  }
  return RGB(0, 0, 0);
}

// Leaves the row taken. The callers that want it back call RemoveRow and clear hasRow_ themselves.
void CLoginField::Hide() {
  view_ = PWD_VIEW_HIDDEN;
  if (label_ != nullptr) ShowWindow(label_, SW_HIDE);
  if (value_ != nullptr) ShowWindow(value_, SW_HIDE);
}

// ---- Device user --------------------------------------------------------------------------

CDeviceUserField::CDeviceUserField(CLoginManager* manager)
    : CLoginField(kSlotDeviceUser, manager, IDC_DEVICE_USER_LABEL, IDC_DEVICE_USER_EDIT, IDS_DEVICE_USER,
                  PWD_FIELD_LIMIT) {
  recordOffset_ = offsetof(WYS_Credentials, szDeviceUser);
  // The base class does not know this second control, so its limit and its initial hiding are set
  // here.
  list_ = Item(IDC_DEVICE_USER_LIST);
  if (list_ != nullptr) {
    SendMessageW(list_, CB_LIMITTEXT, PWD_FIELD_LIMIT, 0);
    ShowWindow(list_, SW_HIDE);
  }
}

HWND CDeviceUserField::ValueControl(int view) const {
  if (view == PWD_VIEW_LIST) return list_;
  return view == PWD_VIEW_HIDDEN ? nullptr : value_;
}

void CDeviceUserField::OnMessage(const WYS_LoginMessage& m) {
  if (m.dwKind == PWD_MSG_DEVICE_USER) {
    // Each device user message starts afresh: the old text and the old list entries go before the
    // new view is chosen.
    if (value_ != nullptr) SetWindowTextW(value_, u"");
    if (list_ != nullptr) SendMessageW(list_, CB_RESETCONTENT, 0, 0);
    // The edit is always read-only: an editable view is not offered.
    const int view = ShowFromFlags(m, false, true);
    if (view == PWD_VIEW_EDITABLE && value_ != nullptr) SendMessageW(value_, EM_SETREADONLY, TRUE, 0);
    return;
  }
  // Entries count only while the list is showing, so the message that opens the list view must
  // come before them.
  if (m.dwKind == PWD_MSG_DEVICE_USER_ENTRY && view_ == PWD_VIEW_LIST && list_ != nullptr) {
    // Returns the entry's index, which in a sorted list need not be the last one, so the selection
    // uses this value. Errors are negative and select nothing.
    const LRESULT i = SendMessageW(list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m.szText));
    if (i >= 0 && (m.dwFlags & PWD_FLAG_SELECT)) SendMessageW(list_, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  }
}

void CDeviceUserField::Layout(int rows, const RECT& label, const RECT& control) {
  CLoginField::Layout(rows, label, control);
  // The list is five rows high, room for its items when it drops down.
  if (list_ != nullptr)
    MoveWindow(list_, control.left, control.top, control.right - control.left, 5 * manager_->RowHeight(), TRUE);
}

int CDeviceUserField::GetText(WCHAR* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = 0;
  if (view_ == PWD_VIEW_LIST && list_ != nullptr) return GetWindowTextW(list_, buffer, capacity);
  return CLoginField::GetText(buffer, capacity);
}

int CDeviceUserField::GetTextLength() {
  if (view_ == PWD_VIEW_LIST && list_ != nullptr) return GetWindowTextLengthW(list_);
  return CLoginField::GetTextLength();
}

COLORREF CDeviceUserField::CtlColor(int id, HBRUSH* brush, BOOL* claimed) {
  // The edit is grey whatever the view: it is never editable.
  const COLORREF colour = CLoginField::CtlColor(id, brush, claimed);
  if (*claimed && value_ != nullptr && id == GetDlgCtrlID(value_))
    *brush = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  return colour;
}

void CDeviceUserField::Hide() {
  CLoginField::Hide();
  if (list_ != nullptr) ShowWindow(list_, SW_HIDE);
}

// ---- User name ----------------------------------------------------------------------------

CUserNameField::CUserNameField(CLoginManager* manager)
    : CLoginField(kSlotUserName, manager, IDC_USER_NAME_LABEL, IDC_USER_NAME_EDIT, IDS_USER_NAME, PWD_FIELD_LIMIT) {
  recordOffset_ = offsetof(WYS_Credentials, szUserName);
}

CUserNameField::~CUserNameField() { kvcrypto::SecureWipe(maskedName_, sizeof maskedName_); }

void CUserNameField::OnMessage(const WYS_LoginMessage& m) {
  if (m.dwKind != PWD_MSG_USER_NAME) return;
  if (m.dwFlags & PWD_FLAG_MASKED) {
    masked_ = true;
    revealed_ = false;
    // Kept to recognise the user's first change, and stored before ShowFromFlags puts the text
    // into the edit. The update notification this causes then compares equal and is not taken for
    // typing.
    Copy(m.szText, maskedName_, PWD_RECORD_UNITS);
    // Set before the text goes in, so that a masked name does not appear in clear even briefly.
    if (value_ != nullptr) SendMessageW(value_, EM_SETPASSWORDCHAR, u'*', 0);
  } else {
    masked_ = false;
    if (value_ != nullptr) SendMessageW(value_, EM_SETPASSWORDCHAR, 0, 0);
  }
  ShowFromFlags(m, true, false);
}

void CUserNameField::Notify(int event) {
  // Acts only while an untouched masked name is in the edit. Once it is revealed, the field
  // behaves like an ordinary one until the next masked message.
  if (value_ == nullptr || !masked_ || revealed_) return;
  if (event == PWD_NOTIFY_USER_NAME_FOCUS) {
    // Typing replaces the whole masked name.
    SendMessageW(value_, EM_SETSEL, 0, -1);
  } else if (event == PWD_NOTIFY_PROFILE_CHANGED) {
    SetWindowTextW(value_, u"");
  } else if (event == PWD_NOTIFY_USER_NAME_UPDATE) {
    // Finds the first position where the edit differs from the stored name. With "abcd" stored,
    // "abcdx" differs at index 4 and leaves "x", while "k" typed over the selected name differs at
    // index 0 and leaves "k".
    WCHAR now[PWD_RECORD_UNITS] = {};
    GetWindowTextW(value_, now, PWD_RECORD_UNITS);
    size_t i = 0;
    while (i < PWD_RECORD_UNITS && now[i] != 0 && now[i] == maskedName_[i]) ++i;
    // The loop also stops at a terminator, so equal characters here mean that both texts ended
    // together.
    if (i < PWD_RECORD_UNITS && now[i] == maskedName_[i]) return;  // unchanged
    // The first character the user typed is all that stays; the name shows in clear from now.
    revealed_ = true;
    WCHAR typed[2] = {i < PWD_RECORD_UNITS ? now[i] : u'\0', 0};
    kvcrypto::SecureWipe(now, sizeof now);
    SendMessageW(value_, EM_SETPASSWORDCHAR, 0, 0);
    // Setting the text raises another update notification. It does no harm because revealed_ is
    // already true and Notify returns at once.
    SetWindowTextW(value_, typed);
    // Puts the caret behind the remaining character, so that further typing follows it instead of
    // going in front. If nothing remains, the caret is at 0.
    const LPARAM end = typed[0] != 0 ? 1 : 0;
    SendMessageW(value_, EM_SETSEL, static_cast<WPARAM>(end), end);
    InvalidateRect(value_, nullptr, TRUE);
  }
}

// ---- Password -----------------------------------------------------------------------------

CPasswordField::CPasswordField(CLoginManager* manager)
    : CLoginField(kSlotPassword, manager, IDC_PASSWORD_LABEL, IDC_PASSWORD_EDIT, IDS_PASSWORD, PWD_FIELD_LIMIT) {
  recordOffset_ = offsetof(WYS_Credentials, szPassword);
  box_ = Item(IDC_SHOW_PASSWORD);
  if (box_ != nullptr) ShowWindow(box_, SW_HIDE);
}

void CPasswordField::OnMessage(const WYS_LoginMessage& m) {
  if (m.dwKind != PWD_MSG_PASSWORD) return;
  // Set here as well as in ShowView, because a message without a view flag does not get that far
  // and must still update the star.
  required_ = (m.dwFlags & PWD_FLAG_REQUIRED) ? TRUE : FALSE;
  SetLabel();
  const bool clear = (m.dwFlags & PWD_FLAG_CLEAR_TEXT) != 0;
  if (value_ != nullptr) SendMessageW(value_, EM_SETPASSWORDCHAR, clear ? 0 : u'*', 0);
  if (box_ != nullptr) SendMessageW(box_, BM_SETCHECK, clear ? BST_CHECKED : BST_UNCHECKED, 0);
  // Layout reads this to decide whether to leave room for the box, so it must be set before the
  // row is placed.
  boxInUse_ = (m.dwFlags & PWD_FLAG_SHOW_PASSWORD_BOX) != 0;
  if (m.dwFlags & (PWD_FLAG_READONLY | PWD_FLAG_EDITABLE)) {
    // The row is taken again (laid out with or without the box as it is now).
    hasRow_ = false;
    const int view = ShowFromFlags(m, true, false);
    if (box_ != nullptr) {
      // With a read-only password the box may be visible but cannot be used, so the user cannot
      // switch the masking off through it.
      EnableWindow(box_, view == PWD_VIEW_EDITABLE);
      ShowWindow(box_, boxInUse_ ? SW_SHOW : SW_HIDE);
    }
    return;
  }
  // Without the read-only and editable flags only the hide flag can still take effect, and this
  // class's Hide then takes the box away too.
  ShowFromFlags(m, true, false);
}

void CPasswordField::Layout(int rows, const RECT& label, const RECT& control) {
  if (!boxInUse_ || box_ == nullptr) {
    CLoginField::Layout(rows, label, control);
    return;
  }
  // The box is cut off the right end of the control's area. With a border of 1, an icon width of
  // 16 and a right edge of 230, the box runs from 215 to 230 and the edit ends at 211, leaving a
  // gap of 4.
  const int b = manager_->BorderWidth(), i = manager_->SmallIcon();
  RECT edit = control;
  edit.right -= i - b;
  const int rowHeight = control.bottom - control.top;
  MoveWindow(box_, edit.right, control.top + 2 * b, i - b, rowHeight - 4 * b, TRUE);
  edit.right -= 4 * b;
  if (label_ != nullptr) MoveWindow(label_, label.left, label.top, label.right - label.left, label.bottom - label.top, TRUE);
  if (value_ != nullptr) MoveWindow(value_, edit.left, edit.top, edit.right - edit.left, edit.bottom - edit.top, TRUE);
}

void CPasswordField::Notify(int event) {
  if (event != PWD_NOTIFY_PASSWORD_BOX || value_ == nullptr || box_ == nullptr) return;
  const bool clear = SendMessageW(box_, BM_GETCHECK, 0, 0) == BST_CHECKED;
  SendMessageW(value_, EM_SETPASSWORDCHAR, clear ? 0 : u'*', 0);
  // Changing the password character does not by itself redraw the text already in the edit.
  InvalidateRect(value_, nullptr, TRUE);
}

COLORREF CPasswordField::CtlColor(int id, HBRUSH* brush, BOOL* claimed) {
  const COLORREF colour = CLoginField::CtlColor(id, brush, claimed);
  // The base class knows only the label and the edit, so the box is claimed here to get the same
  // white background.
  if (!*claimed && box_ != nullptr && id == GetDlgCtrlID(box_)) {
    *claimed = TRUE;
    *brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    return RGB(0, 0, 0);
  }
  return colour;
}

void CPasswordField::Hide() {
  CLoginField::Hide();
  if (box_ != nullptr) ShowWindow(box_, SW_HIDE);
}

// ---- Status -------------------------------------------------------------------------------

CStatusField::CStatusField(CLoginManager* manager)
    : CLoginField(kSlotStatus, manager, IDC_STATUS_LABEL, IDC_STATUS_EDIT, IDS_STATUS, PWD_STATUS_LIMIT) {
  // Red; black where the display shows at most 16 colours.
  ownBrush_ = !manager->FewColours();
  // The black brush is a stock object and must not be deleted, so ownBrush_ records which kind
  // this is for the destructor.
  alertBrush_ = ownBrush_ ? CreateSolidBrush(PWD_RED) : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
}

CStatusField::~CStatusField() {
  if (ownBrush_ && alertBrush_ != nullptr) DeleteObject(alertBrush_);
}

void CStatusField::OnMessage(const WYS_LoginMessage& m) {
  if (m.dwKind != PWD_MSG_STATUS) return;
  // Set before the field is shown, because CtlColor reads it when the edit is painted.
  alert_ = (m.dwFlags & PWD_FLAG_ALERT) != 0;
  if (m.dwFlags & PWD_FLAG_SHOW) {
    hasRow_ = false;  // three rows, taken again
    ShowView(PWD_VIEW_READONLY, m);
    // ShowView has just taken this from the message's flags. A status is never an entry to fill
    // in, so the star is removed again.
    required_ = FALSE;
    SetLabel();
    // Forces a repaint in the new colours even if only the alert state has changed and the text is
    // the same.
    if (value_ != nullptr) InvalidateRect(value_, nullptr, TRUE);
  } else if (m.dwFlags & PWD_FLAG_HIDE) {
    Hide();
    manager_->RemoveRow(slot_);
    hasRow_ = false;
  }
}

void CStatusField::Layout(int rows, const RECT& label, const RECT& control) {
  const int b = manager_->BorderWidth();
  // The label reaches one border past half a row, so its line of text fits above the edit.
  const int middle = label.top + manager_->RowHeight() / 2 + b;
  // With a row height of 20, a border of 1, three rows and a top of 100, middle is 111 and bottom
  // is 160. The label then runs from 98 to 111 and the edit from 111 to 160, starting under the
  // label instead of beside it.
  const int bottom = label.top + rows * manager_->RowHeight();
  if (label_ != nullptr) MoveWindow(label_, label.left, label.top - 2 * b, label.right - label.left, middle - (label.top - 2 * b), TRUE);
  if (value_ != nullptr) MoveWindow(value_, label.left + 5 * b, middle, control.right - (label.left + 5 * b), bottom - middle, TRUE);
}

// The status is only displayed, so it adds nothing to the credentials and cannot hold up a submit.
BOOL CStatusField::FillRecord(WYS_Credentials*) { return TRUE; }

// Replaces the common colouring completely. The label is never red, and the read-only edit is
// white instead of grey, or the alert brush with white text.
COLORREF CStatusField::CtlColor(int id, HBRUSH* brush, BOOL* claimed) {
  *claimed = FALSE;
  if (label_ != nullptr && id == GetDlgCtrlID(label_)) {
    *claimed = TRUE;
    *brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    return RGB(0, 0, 0);
  }
  if (value_ != nullptr && id == GetDlgCtrlID(value_)) {
    *claimed = TRUE;
    if (alert_) {
      *brush = alertBrush_;
      return RGB(255, 255, 255);
    }
    *brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    return RGB(0, 0, 0);
  }
  return RGB(0, 0, 0);
}

// ---- Domain -------------------------------------------------------------------------------

CDomainField::CDomainField(CLoginManager* manager)
    : CLoginField(kSlotDomain, manager, IDC_DOMAIN_LABEL, IDC_DOMAIN_EDIT, IDS_DOMAIN, PWD_FIELD_LIMIT) {
  recordOffset_ = offsetof(WYS_Credentials, szDomain);
}

void CDomainField::OnMessage(const WYS_LoginMessage& m) {
  // No list view is offered, so a message with only the combo box flag leaves the field as it is.
  if (m.dwKind == PWD_MSG_DOMAIN) ShowFromFlags(m, true, false);
}
