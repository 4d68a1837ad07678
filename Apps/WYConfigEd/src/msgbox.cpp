#include "msgbox.h"

#include <string>

#include "plat/resources.h"
#include "plat/wformat.h"
#include "wys/api_request.h"

namespace {

constexpr int kCaptionUnits = 32;
constexpr int kTextUnits = 128;
constexpr int kLongTextUnits = 256;

// The string of the id cut to its buffer, or the fallback when it cannot be loaded.
std::u16string Load(HINSTANCE instance, UINT id, int units, const char16_t* fallback) {
  std::u16string buffer(static_cast<size_t>(units), u'\0');
  const int n = id ? LoadStringW(instance, id, buffer.data(), units) : 0;
  if (n <= 0) return fallback;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// Whether a status code may be looked up as a string: only the service's own conditions (5206
// to 5223), of which the editor's string table holds none, so they show as numbers. Every
// other code (the transport's errors, the NT-style statuses, the services API's 5290 to 5293)
// is never looked up, so no other string of the editor whose id equals the code (5 "Ad-Hoc",
// 50 "SetProfile", ...) can stand in for it.
bool MayHaveStatusText(DWORD code) { return code >= WYS_ERROR_SERVICE_DISABLED && code <= WYS_ERROR_NOT_ASSOCIATED; }

int Show(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style) {
  return MessageBoxW(owner, text.c_str(), caption.c_str(), style);
}

}  // namespace

int CMsgBox::ShowError(HWND owner, UINT captionId, UINT textId) {
  return Show(owner, Load(instance_, textId, kTextUnits, u"System"), Load(instance_, captionId, kCaptionUnits, u"Error"),
              kErrorStyle);
}

int CMsgBox::ShowErrorDetail(HWND owner, UINT captionId, UINT textId, UINT detailId) {
  const std::u16string text =
      Load(instance_, textId, kTextUnits, u"System") + u"\n" + Load(instance_, detailId, kTextUnits, u"Error");
  return Show(owner, text, Load(instance_, captionId, kCaptionUnits, u"Error"), kErrorStyle);
}

int CMsgBox::ShowErrorCode(HWND owner, UINT captionId, UINT textId, UINT detailId, DWORD code) {
  std::u16string status(static_cast<size_t>(kTextUnits), u'\0');
  int n = MayHaveStatusText(code) ? LoadStringW(instance_, code, status.data(), kTextUnits) : 0;
  if (n <= 0) n = wsprintfW(status.data(), u"(0x%X)", code);
  status.resize(static_cast<size_t>(n > 0 ? n : 0));
  const std::u16string text = Load(instance_, textId, kTextUnits, u"Configuration Editor") + u"\n" +
                              Load(instance_, detailId, kTextUnits, u"System") + u"\n" + status;
  return Show(owner, text, Load(instance_, captionId, kCaptionUnits, u"Error"), kErrorStyle);
}

int CMsgBox::ShowErrorText(HWND owner, UINT captionId, UINT textId, UINT detailId, LPCWSTR text) {
  std::u16string extra;
  for (size_t i = 0; text && text[i] && i < kTextUnits - 1; ++i) extra.push_back(text[i]);
  const std::u16string lines = Load(instance_, textId, kTextUnits, u"Configuration Editor") + u"\n" +
                               Load(instance_, detailId, kTextUnits, u"System") + u"\n" + extra;
  return Show(owner, lines, Load(instance_, captionId, kCaptionUnits, u"Error"), kErrorStyle);
}

int CMsgBox::AskYesNo(HWND owner, UINT captionId, UINT textId, LPCWSTR extra) {
  std::u16string text = Load(instance_, textId, kTextUnits, u"System");
  if (extra) {
    text += u" ";
    text += extra;
  }
  text += u"\nAre You Sure?";
  return Show(owner, text, Load(instance_, captionId, kCaptionUnits, u"Error"), kQuestionStyle);
}

int CMsgBox::ShowWarning(HWND owner, UINT captionId, UINT textId) {
  return Show(owner, Load(instance_, textId, kLongTextUnits, u"System"),
              Load(instance_, captionId, kCaptionUnits, u"Warning"), kWarningStyle);
}

int CMsgBox::ShowInfo(HWND owner, UINT captionId, UINT textId) {
  return Show(owner, Load(instance_, textId, kLongTextUnits, u"System"),
              Load(instance_, captionId, kCaptionUnits, u"Warning"), kInfoStyle);
}
