// CMsgBox: every box the editor shows, built from string-table ids with fixed fallbacks, so
// that all its texts are resources and every box looks the same.
#pragma once

#include "plat/dialogs.h"
#include "plat/types.h"

class CMsgBox {
 public:
  explicit CMsgBox(HINSTANCE instance) : instance_(instance) {}
  virtual ~CMsgBox() { instance_ = nullptr; }

  // Error icon and OK: the caption ("Error") over the text ("System").
  int ShowError(HWND owner, UINT captionId, UINT textId);
  // ... over the text and the detail ("Error") on two lines.
  int ShowErrorDetail(HWND owner, UINT captionId, UINT textId, UINT detailId);
  // ... over the text ("Configuration Editor"), the detail ("System") and the status line:
  // the string whose id is the code when the code is one of the service's own conditions
  // (5206 to 5223) and the editor holds such a string, else the code as "(0x%X)".
  int ShowErrorCode(HWND owner, UINT captionId, UINT textId, UINT detailId, DWORD code);
  // ... over the text ("Configuration Editor"), the detail ("System") and the caller's text
  // (at most 127 characters).
  int ShowErrorText(HWND owner, UINT captionId, UINT textId, UINT detailId, LPCWSTR text);
  // Question icon, Yes and No: "<text>\nAre You Sure?" or "<text> <extra>\nAre You Sure?".
  // Answers IDYES or IDNO.
  int AskYesNo(HWND owner, UINT captionId, UINT textId, LPCWSTR extra);
  // Warning or information icon and OK: the caption ("Warning") over the text ("System", up
  // to 255 characters).
  int ShowWarning(HWND owner, UINT captionId, UINT textId);
  int ShowInfo(HWND owner, UINT captionId, UINT textId);

  // The styles of the kinds (all with MB_SETFOREGROUND).
  static constexpr UINT kErrorStyle = 0x10010;
  static constexpr UINT kQuestionStyle = 0x10024;
  static constexpr UINT kWarningStyle = 0x10030;
  static constexpr UINT kInfoStyle = 0x10040;

 private:
  HINSTANCE instance_;
};
