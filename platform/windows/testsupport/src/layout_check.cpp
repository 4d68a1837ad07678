#include "kvwin/layout_check.h"

#include <algorithm>
#include <sstream>

#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"
#include "plat/device.h"

namespace kvwin::layout {
namespace {

// Drawing margins of the built-in controls, as they paint themselves.
constexpr LONG kPushMargin = 2;      // a push button's frame (2 for the default button)
constexpr LONG kMarkRoom = 12 + 4;   // a check box's or radio button's mark and the gap after it
constexpr LONG kGroupTitleLeft = 8;  // where a group box's title starts
constexpr LONG kGroupTitleRight = 6;
constexpr LONG kComboArrow = 14;     // a drop-down's arrow button
constexpr LONG kComboField = 20;     // its field's height
constexpr LONG kComboText = 3 + 2;   // its text's margins
constexpr LONG kRowText = 2 + 2;     // a list box row's text margins
constexpr LONG kListBorder = 1;      // a list box's rows inside a one-pixel margin
constexpr LONG kListRow = 16;        // a list box row's height
constexpr LONG kLabelGap = 2;       // between a label's text and the control after it
constexpr LONG kCellLeft = 4;        // a list view cell's and column title's text margins
constexpr LONG kCellRight = 2;

std::string Utf8(const std::u16string& s) { return plat::ToUtf8(s); }

std::u16string Upper(std::u16string s) {
  for (auto& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

std::string Rect(const RECT& r) {
  std::ostringstream o;
  o << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
  return o.str();
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Text measured as the control draws it: with its font in a context of its own.
class Measure {
 public:
  explicit Measure(HWND control) {
    dc_ = CreateCompatibleDC(nullptr);
    if (HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)); font && dc_)
      old_ = SelectObject(dc_, font);
  }
  ~Measure() {
    if (old_) SelectObject(dc_, old_);
    if (dc_) DeleteDC(dc_);
  }
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;

  // One line's extent; '&' marks a mnemonic unless `noPrefix`.
  SIZE Line(const std::u16string& text, bool noPrefix = true) const {
    RECT r{0, 0, 0, 0};
    if (!dc_ || text.empty()) return SIZE{0, 0};
    DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | (noPrefix ? DT_NOPREFIX : 0));
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  // Lines broken between words within `width`: the height they take and the widest word
  // (a word never breaks, so one wider than the room runs past it).
  SIZE Wrapped(const std::u16string& text, LONG width, bool noPrefix, LONG* widestWord) const {
    *widestWord = 0;
    if (!dc_ || text.empty()) return SIZE{0, 0};
    RECT r{0, 0, width, 0};
    DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | (noPrefix ? DT_NOPREFIX : 0));
    std::u16string word;
    for (size_t i = 0; i <= text.size(); ++i) {
      const char16_t c = i < text.size() ? text[i] : u' ';
      if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t') {
        word += c;
        continue;
      }
      if (!word.empty()) *widestWord = std::max(*widestWord, Line(word, noPrefix).cx);
      word.clear();
    }
    return SIZE{r.right - r.left, r.bottom - r.top};
  }

 private:
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

struct Checker {
  HWND top = nullptr;
  std::string title;
  RECT visible{};  // the part of the work area the window may use
  std::vector<std::string> faults;

  void Fault(const kvwin::ControlInfo* c, const std::string& what) {
    std::ostringstream o;
    o << "\"" << title << "\"";
    if (c) {
      o << ", control " << c->id << " " << Utf8(c->cls);
      if (!c->text.empty()) o << " \"" << Utf8(c->text) << "\"";
    }
    o << ": " << what;
    faults.push_back(o.str());
  }

  void TooNarrow(const kvwin::ControlInfo& c, const std::u16string& text, LONG need, LONG room,
                 const std::string& where = "") {
    std::string what = "\"";
    what += Utf8(text);
    what += "\"" + where + " needs " + std::to_string(need) + " pixels, has " + std::to_string(room);
    Fault(&c, what);
  }

  void CheckTexts(HWND h, const kvwin::ControlInfo& c) {
    const std::u16string cls = Upper(c.cls);
    const LONG w = c.rect.right - c.rect.left, ht = c.rect.bottom - c.rect.top;
    Measure m(h);
    if (cls == u"STATIC") {
      const DWORD type = c.style & SS_TYPEMASK;
      if (type == SS_ICON || type == SS_BITMAP || c.text.empty()) return;
      LONG word = 0;
      const SIZE need = m.Wrapped(c.text, w, (c.style & SS_NOPREFIX) != 0, &word);
      if (word > w) TooNarrow(c, c.text, word, w, " (its longest word)");
      if (need.cy > ht) Fault(&c, "its lines need " + std::to_string(need.cy) + " pixels of height, it has " +
                                      std::to_string(ht));
      return;
    }
    if (cls == u"BUTTON") {
      if (c.text.empty()) return;
      const DWORD type = c.style & BS_TYPEMASK;
      const SIZE need = m.Line(c.text, false);
      LONG room = w;
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)
        room = w - 2 * kPushMargin;
      else if (type == BS_GROUPBOX)
        room = w - kGroupTitleLeft - kGroupTitleRight;
      else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
               type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE)
        room = w - kMarkRoom;
      else
        return;  // owner-drawn: its owner's business
      if (need.cx > room) TooNarrow(c, c.text, need.cx, room);
      if (type != BS_GROUPBOX && need.cy > ht)
        Fault(&c, "its text needs " + std::to_string(need.cy) + " pixels of height, it has " + std::to_string(ht));
      return;
    }
    if (cls == u"COMBOBOX") {
      if ((c.style & 3) != CBS_DROPDOWNLIST || c.current < 0 || static_cast<size_t>(c.current) >= c.items.size())
        return;
      const std::u16string& text = c.items[static_cast<size_t>(c.current)];
      const LONG room = w - kComboArrow - kComboText;
      const LONG need = m.Line(text).cx;
      if (need > room) TooNarrow(c, text, need, room, " (its choice)");
      return;
    }
    if (cls == u"LISTBOX") {
      if (c.style & WS_HSCROLL) return;  // scrolls sideways to its rows' ends
      const LONG rows = static_cast<LONG>(c.items.size()) * kListRow;
      const LONG bar = (c.style & WS_VSCROLL) && rows > ht - 2 * kListBorder ? GetSystemMetrics(SM_CXVSCROLL) : 0;
      const LONG room = w - 2 * kListBorder - bar - kRowText;
      for (const auto& item : c.items) {
        const LONG need = m.Line(item).cx;
        if (need > room) TooNarrow(c, item, need, room, " (a row)");
      }
      return;
    }
    if (cls == u"SYSLISTVIEW32") {
      if ((c.style & 3) != LVS_REPORT || (c.style & LVS_OWNERDRAWFIXED)) return;
      for (int k = 0;; ++k) {
        WCHAR buf[128] = {};
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = buf;
        col.cchTextMax = 128;
        if (!SendMessageW(h, LVM_GETCOLUMNW, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(&col))) break;
        if (!(c.style & LVS_NOCOLUMNHEADER)) {
          const LONG room = col.cx - kCellLeft - kCellRight;
          const LONG need = m.Line(buf).cx;
          if (need > room) TooNarrow(c, buf, need, room, " (column " + std::to_string(k) + "'s title)");
        }
        for (size_t row = 0; row < c.rows.size(); ++row) {
          if (static_cast<size_t>(k) >= c.rows[row].cells.size()) continue;
          RECT cell{k == 0 ? LVIR_LABEL : LVIR_BOUNDS, k, 0, 0};
          if (!SendMessageW(h, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell))) continue;
          const std::u16string& text = c.rows[row].cells[static_cast<size_t>(k)];
          const LONG room = cell.right - cell.left - kCellLeft - kCellRight;
          const LONG need = m.Line(text).cx;
          if (need > room)
            TooNarrow(c, text, need, room, " (row " + std::to_string(row) + ", column " + std::to_string(k) + ")");
        }
      }
    }
  }

  // A visible child and its visible children: inside its parent and the visible work area,
  // clear of its siblings, its text fitting.
  void CheckChildren(HWND parent, const RECT& parentRect) {
    struct Placed {
      HWND h;
      kvwin::ControlInfo info;
      bool holder;  // a group box or a tab control: other controls lie on it
    };
    std::vector<Placed> shown;
    for (HWND h : kvwin::Children(parent)) {
      if (!IsWindowVisible(h)) continue;
      kvwin::ControlInfo c = kvwin::Read(h);
      const std::u16string cls = Upper(c.cls);
      // A combo box shows its field; the rest of its height is its list's room, used only while
      // the list is dropped (a window of its own, which the platform keeps on the screen).
      if (cls == u"COMBOBOX") c.rect.bottom = std::min(c.rect.bottom, c.rect.top + kComboField);
      if (Empty(c.rect)) continue;
      const bool holder = (cls == u"BUTTON" && (c.style & BS_TYPEMASK) == BS_GROUPBOX) || cls == u"SYSTABCONTROL32";
      if (!Inside(c.rect, parentRect))
        Fault(&c, "lies at " + Rect(c.rect) + ", outside its parent " + Rect(parentRect));
      else if (!Inside(c.rect, visible))
        Fault(&c, "lies at " + Rect(c.rect) + ", outside the work area's " + Rect(visible));
      CheckTexts(h, c);
      shown.push_back({h, std::move(c), holder});
    }
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j) {
        if (shown[i].holder || shown[j].holder || !Overlap(shown[i].info.rect, shown[j].info.rect)) continue;
        Fault(&shown[i].info, "at " + Rect(shown[i].info.rect) + " overlaps control " +
                                  std::to_string(shown[j].info.id) + " \"" + Utf8(shown[j].info.text) + "\" at " +
                                  Rect(shown[j].info.rect));
      }
    // A left-aligned label's text keeps a gap to the control after it on its row.
    for (const Placed& label : shown) {
      const kvwin::ControlInfo& c = label.info;
      if (Upper(c.cls) != u"STATIC" || (c.style & SS_TYPEMASK) != SS_LEFT || c.text.empty()) continue;
      // Its widest line: the whole text on one line, or the label's width once it wraps.
      const LONG textRight =
          c.rect.left + std::min(Measure(label.h).Line(c.text, (c.style & SS_NOPREFIX) != 0).cx, c.rect.right - c.rect.left);
      for (const Placed& next : shown) {
        const RECT& n = next.info.rect;
        if (&next == &label || next.holder || n.top >= c.rect.bottom || n.bottom <= c.rect.top) continue;
        if (n.left >= c.rect.left && n.left < textRight + kLabelGap)
          Fault(&c, "its text ends at x " + std::to_string(textRight) + ", touching control " +
                        std::to_string(next.info.id) + " at x " + std::to_string(n.left));
      }
    }
    for (const Placed& p : shown) CheckChildren(p.h, p.info.rect);
  }
};

// The lowest of the process's menu bars that show (they lie along the screen's bottom): the
// top of the highest one, or the screen's bottom without one.
LONG MenuBarsTop() {
  LONG top = GetSystemMetrics(SM_CYSCREEN);
  for (HWND h : kvwin::TopLevelWindows())
    if (kvwin::shell::IsMenuBar(h)) {
      RECT r{};
      GetWindowRect(h, &r);
      top = std::min(top, r.top);
    }
  return top;
}

bool Skipped(HWND h) {
  if (kvwin::shell::IsMenuBar(h)) return true;
  const std::u16string cls = Upper(kvwin::Read(h).cls);
  // The task bar, an open pop-up menu and a dropped combo box's list are the platform's own.
  return cls == u"HHTASKBAR" || cls == u"MENU" || cls == u"COMBOLBOX";
}

}  // namespace

std::vector<std::string> CheckWindow(HWND top) {
  Checker k;
  if (!IsWindow(top) || !IsWindowVisible(top)) return {};
  const kvwin::ControlInfo info = kvwin::Read(top);
  k.top = top;
  k.title = Utf8(info.text);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  work.bottom = std::min(work.bottom, MenuBarsTop());
  RECT r = info.rect;
  if (!Inside(r, work)) k.Fault(nullptr, "the window lies at " + Rect(r) + ", outside the work area " + Rect(work));
  const bool fullScreen = r.top == work.top && r.left == work.left && r.right == work.right;
  if ((info.style & WS_CAPTION) == WS_CAPTION && !fullScreen && r.top - GetSystemMetrics(SM_CYCAPTION) < work.top)
    k.Fault(nullptr, "its caption bar at y " + std::to_string(r.top - GetSystemMetrics(SM_CYCAPTION)) +
                         " lies over the task bar (the work area begins at y " + std::to_string(work.top) + ")");
  k.visible = RECT{std::max(r.left, work.left), std::max(r.top, work.top), std::min(r.right, work.right),
                   std::min(r.bottom, work.bottom)};
  k.CheckChildren(top, r);
  return k.faults;
}

std::vector<std::string> CheckAllWindows() {
  std::vector<std::string> out;
  for (HWND h : kvwin::TopLevelWindows()) {
    if (Skipped(h)) continue;
    auto f = CheckWindow(h);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::string Describe(const std::vector<std::string>& faults) {
  std::string out;
  for (const auto& f : faults) out += f + "\n";
  return out;
}

}  // namespace kvwin::layout
