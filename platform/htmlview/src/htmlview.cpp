// The HTML view control: the class "DISPLAYCLASS", pages read from the device's file system
// as text, and the record of the addresses navigated to.
#include "plat/htmlctrl.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/modules.h"

namespace {

constexpr char16_t kFileScheme[] = u"file:///";
// Pages larger than this are shown cut.
constexpr DWORD kMaxPage = 256 * 1024;

void RecordAddress(const std::u16string& address) {
  const std::filesystem::path dir = plat::DeviceRoot() / "run" / "htmlview";
  // Without the folder the address goes unrecorded, but the navigation carries on.
  if (!plat::MakePrivateDir(dir)) return;
  std::ofstream log(dir / "navigations.log", std::ios::app);
  log << plat::ToUtf8(address) << "\n";
}

// The page's bytes, or nothing for a missing or unreadable file.
std::string ReadPage(const std::u16string& address) {
  // The array's size counts the closing NUL, so one is taken off: 9 - 1 = 8 characters.
  const size_t scheme = sizeof(kFileScheme) / sizeof(char16_t) - 1;
  if (address.compare(0, scheme, kFileScheme) != 0) return {};
  std::u16string path = u"\\";
  for (char16_t c : address.substr(scheme)) path += c == u'/' ? u'\\' : c;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  // The size is tested before each read, not after it. Full reads of 4096 stop exactly at the
  // limit, 64 of them; after short reads the last one can go past it by less than one buffer.
  while (bytes.size() < kMaxPage && ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  CloseHandle(f);
  return bytes;
}

// Only A to Z change, so the bytes of UTF-8 sequences pass through untouched whatever the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The text of a page: markup left out, block elements on lines of their own.
std::string PageText(const std::string& html) {
  static const char* const kBlocks[] = {"p", "br", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol",
                                        "table", "title", "hr"};
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&#39;", "'"}};
  std::string out;
  // Starts as true so that blanks at the head of the page are dropped.
  bool blank = true;  // the last character put out is a blank or a line break
  // The element whose content is being left out, or empty while text is put out. Only the closing
  // tag of that same element ends the skipping.
  std::string skipUntil;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const size_t end = html.find('>', i);
      // A '<' that is never closed ends the conversion; the text gathered so far is kept.
      if (end == std::string::npos) break;
      std::string tag = Lower(html.substr(i + 1, end - i - 1));
      i = end + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.erase(0, 1);
      // Cutting at a blank or a slash drops the attributes and the slash of "<br/>". The leading
      // slash of a closing tag is already gone, so "</p>" breaks the line just as "<p>" does.
      const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
      if (!skipUntil.empty()) {
        if (closing && name == skipUntil) skipUntil.clear();
        continue;
      }
      if (!closing && (name == "head" || name == "script" || name == "style")) {
        skipUntil = name;
        continue;
      }
      for (const char* block : kBlocks)
        if (name == block) {
          while (!out.empty() && out.back() == ' ') out.pop_back();
          // A break is added only after text, so "</p><p>" gives one line break and not two, and a
          // page does not start with an empty line.
          if (!out.empty() && out.back() != '\n') out += '\n';
          blank = true;
        }
      continue;
    }
    if (!skipUntil.empty()) {
      ++i;
      continue;
    }
    if (html[i] == '&') {
      bool decoded = false;
      for (const auto& [from, to] : kEntities)
        if (html.compare(i, std::strlen(from), from) == 0) {
          out += to;
          i += std::strlen(from);
          // A decoded entity counts as text even when it is a space, so "&nbsp;&nbsp;" keeps both.
          // Since i has moved past the entity, "&amp;lt;" becomes "&lt;" and is not decoded again.
          // An unknown entity falls through and is shown as written.
          blank = false;
          decoded = true;
          break;
        }
      if (decoded) continue;
    }
    const char c = html[i++];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!blank) out += ' ';
      blank = true;
      continue;
    }
    out += c;
    blank = false;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

LRESULT DisplayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case DTM_NAVIGATE: {
      const auto* address = reinterpret_cast<LPCWSTR>(lp);
      const std::u16string text = address != nullptr ? std::u16string(address) : std::u16string();
      // Recorded before the page is read, so addresses that show an empty view are logged too; a
      // null address is logged as an empty line.
      RecordAddress(text);
      const std::u16string page = plat::ToUtf16(PageText(ReadPage(text)));
      // The window's text is the only copy of the page: WM_PAINT reads it back, so it must be set
      // before the repaint is asked for.
      SetWindowTextW(hwnd, page.c_str());
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc == nullptr) return 0;
      RECT r{};
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      // Painting shows at most 8191 characters and the closing NUL; a longer page is cut only on
      // screen.
      WCHAR text[8192] = {};
      GetWindowTextW(hwnd, text, 8192);
      RECT inner{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      // DT_NOPREFIX keeps an '&' in the page visible instead of making it underline the next
      // character.
      DrawTextW(dc, text, -1, &inner, DT_WORDBREAK | DT_NOPREFIX);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Returning FALSE on attach makes loading the library fail. A missing setting counts as "1", so
  // only the exact value "0" does this.
  if (reason == DLL_PROCESS_ATTACH) return plat::GetDeviceSetting("HtmlView", "1") != "0";
  return TRUE;
}

BOOL InitHTMLControl(HINSTANCE hinst) {
  WNDCLASSW wc{};
  // A global class can be used by the other modules of the process, not just by the one whose
  // instance is given.
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = DisplayProc;
  wc.hInstance = hinst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = WC_HTML;
  // Registering fails when the class already exists, so a failure is followed by a lookup: finding
  // the class makes a repeated call succeed.
  if (RegisterClassW(&wc) != 0) return TRUE;
  WNDCLASSW existing{};
  return GetClassInfoW(hinst, WC_HTML, &existing) ? TRUE : FALSE;
}
