// The fields of the "Network Login" dialog: each a label and a value control on one row (the
// status field three), shown, filled and hidden by the login messages of its kinds, and
// filling its part of the credential record. The login manager makes them when the dialog
// opens and deletes them when it closes; all of their work runs on the dialog's thread.
#pragma once

#include "plat/gdi.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/windows.h"
#include "wys/credentials.h"
#include "wys/login_message.h"

class CLoginManager;

// View states.
inline constexpr int PWD_VIEW_HIDDEN = 0;
inline constexpr int PWD_VIEW_READONLY = 1;
inline constexpr int PWD_VIEW_EDITABLE = 2;
inline constexpr int PWD_VIEW_LIST = 3;

// Events of Notify.
inline constexpr int PWD_NOTIFY_PROFILE_CHANGED = 1;
inline constexpr int PWD_NOTIFY_PASSWORD_BOX = 2;
inline constexpr int PWD_NOTIFY_USER_NAME_FOCUS = 4;
inline constexpr int PWD_NOTIFY_USER_NAME_UPDATE = 5;

// Text limits of the value controls and the units a field copies into the record.
inline constexpr int PWD_FIELD_LIMIT = 63;
inline constexpr int PWD_STATUS_LIMIT = 159;
inline constexpr int PWD_RECORD_UNITS = 64;

// The red of a required field's label and of the alert brush.
inline constexpr COLORREF PWD_RED = 0x000000FF;  // RGB(255, 0, 0)

class CLoginField {
 public:
  // Finds the controls in the open dialog, sets the label to its string and the value
  // control's text limit; the field starts hidden.
  CLoginField(int slot, CLoginManager* manager, int labelId, int valueId, int labelString, int limit);
  virtual ~CLoginField() = default;
  CLoginField(const CLoginField&) = delete;
  CLoginField& operator=(const CLoginField&) = delete;

  // Acts on the message when it is of the field's kinds.
  virtual void OnMessage(const WYS_LoginMessage& message) = 0;
  // Puts the label and value controls into the rectangles of its rows.
  virtual void Layout(int rows, const RECT& label, const RECT& control);
  // The value as shown (the control's text, a list's current text; nothing when hidden).
  virtual int GetText(WCHAR* buffer, int capacity);
  virtual int GetTextLength();
  // Takes its rows from the manager and lays itself out in them.
  virtual void ShowAtRow();
  // Writes its part of the record; FALSE only when it is required and its value empty.
  virtual BOOL FillRecord(WYS_Credentials* record);
  virtual void Notify(int event);
  // The text colour and brush of one of its controls (*claimed TRUE), else nothing.
  virtual COLORREF CtlColor(int id, HBRUSH* brush, BOOL* claimed);
  virtual void Hide();

  int Slot() const { return slot_; }
  int ViewState() const { return view_; }
  BOOL Required() const { return required_; }

 protected:
  // The common reading of a message of the field's main kind: the first of READONLY,
  // EDITABLE (when `editable`), COMBOBOX, HIDE present acts. Returns the view state shown,
  // or -1 when none of them was present.
  int ShowFromFlags(const WYS_LoginMessage& message, bool editable, bool list);
  // Shows the field in a view state: its row, the value text, the required flag and label,
  // its label and value control.
  virtual void ShowView(int view, const WYS_LoginMessage& message);
  // The control that shows the value in a view state.
  virtual HWND ValueControl(int view) const;
  virtual int Rows() const { return 1; }
  void SetLabel();
  void Copy(const WCHAR* text, WCHAR* out, size_t units);
  HWND Item(int id) const;
  bool HasRow() const { return hasRow_; }

  CLoginManager* manager_;
  int view_ = PWD_VIEW_HIDDEN;
  int slot_;
  BOOL required_ = FALSE;
  HWND label_ = nullptr;
  HWND value_ = nullptr;
  int labelString_;
  bool hasRow_ = false;
  long recordOffset_ = -1;  // where its text goes in WYS_Credentials (-1: nowhere)
  friend class CLoginManager;
};

// Slot 0: the device user (read-only edit 1001, or the drop-down box 1002).
class CDeviceUserField final : public CLoginField {
 public:
  explicit CDeviceUserField(CLoginManager* manager);
  void OnMessage(const WYS_LoginMessage& message) override;
  void Layout(int rows, const RECT& label, const RECT& control) override;
  int GetText(WCHAR* buffer, int capacity) override;
  int GetTextLength() override;
  COLORREF CtlColor(int id, HBRUSH* brush, BOOL* claimed) override;
  void Hide() override;

 protected:
  HWND ValueControl(int view) const override;

 private:
  HWND list_;
};

// Slot 1: the wireless profile (read-only edit 1004 or sorted list 1005, and three icons).
class CProfileField final : public CLoginField {
 public:
  explicit CProfileField(CLoginManager* manager);
  ~CProfileField() override;
  void OnMessage(const WYS_LoginMessage& message) override;
  void Layout(int rows, const RECT& label, const RECT& control) override;
  int GetText(WCHAR* buffer, int capacity) override;
  int GetTextLength() override;
  BOOL FillRecord(WYS_Credentials* record) override;
  void Notify(int event) override;
  COLORREF CtlColor(int id, HBRUSH* brush, BOOL* claimed) override;
  void Hide() override;

 protected:
  HWND ValueControl(int view) const override;

 private:
  struct ProfileEntry {
    ProfileEntry* next;
    WCHAR key[WYS_LOGIN_KEY_UNITS];
    WCHAR text[64];
    DWORD flags;  // PWD_FLAG_SECURITY_ICONS bits
  };
  void FreeEntries();
  void ShowIcon(DWORD flags);
  ProfileEntry* Selected() const;

  HWND list_;
  HWND icons_[3];  // 1006, 1007, 1008
  WCHAR key_[WYS_LOGIN_KEY_UNITS] = {};
  ProfileEntry* entries_ = nullptr;
  CRITICAL_SECTION entriesLock_;
};

// Slot 2: the user name (edit 1011), possibly masked.
class CUserNameField final : public CLoginField {
 public:
  explicit CUserNameField(CLoginManager* manager);
  ~CUserNameField() override;
  void OnMessage(const WYS_LoginMessage& message) override;
  void Notify(int event) override;

 private:
  bool masked_ = false;
  bool revealed_ = false;
  WCHAR maskedName_[PWD_RECORD_UNITS] = {};
};

// Slot 3: the password (password edit 1013 and the show-password box 1014).
class CPasswordField final : public CLoginField {
 public:
  explicit CPasswordField(CLoginManager* manager);
  void OnMessage(const WYS_LoginMessage& message) override;
  void Layout(int rows, const RECT& label, const RECT& control) override;
  void Notify(int event) override;
  COLORREF CtlColor(int id, HBRUSH* brush, BOOL* claimed) override;
  void Hide() override;

 private:
  HWND box_;
  bool boxInUse_ = false;
};

// Slot 4: the status (read-only multi-line edit 1020, three rows).
class CStatusField final : public CLoginField {
 public:
  explicit CStatusField(CLoginManager* manager);
  ~CStatusField() override;
  void OnMessage(const WYS_LoginMessage& message) override;
  void Layout(int rows, const RECT& label, const RECT& control) override;
  BOOL FillRecord(WYS_Credentials* record) override;
  COLORREF CtlColor(int id, HBRUSH* brush, BOOL* claimed) override;

 protected:
  int Rows() const override { return 3; }

 private:
  bool alert_ = false;
  HBRUSH alertBrush_;
  bool ownBrush_;
};

// Slot 5: the domain (edit 1023).
class CDomainField final : public CLoginField {
 public:
  explicit CDomainField(CLoginManager* manager);
  void OnMessage(const WYS_LoginMessage& message) override;
};
