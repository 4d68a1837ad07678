// List boxes and combo boxes (drop-down list and drop-down with an edit field), with the
// notifications of the platform's own: user actions notify, the program's messages do not.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"

namespace plat::win {

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

constexpr int kItemHeight = 16;

struct Item {
  std::u16string text;
  LPARAM data = 0;
};

struct ListState : ControlState {
  std::vector<Item> items;
  int cur = -1;
  int top = 0;
  int extent = 0;
  // Combo boxes only.
  bool dropped = false;
  std::u16string text;
  size_t limit = 0x7FFFFFFE;
};

ListState* StateOf(HWND h) {
  auto w = Find(h);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> g(state().lock);
  if (!w->control) w->control = std::make_unique<ListState>();
  return static_cast<ListState*>(w->control.get());
}

bool LessNoCase(const std::u16string& a, const std::u16string& b) { return UpperKey(a) < UpperKey(b); }

int Add(ListState& s, const std::u16string& text, bool sorted) {
  size_t at = s.items.size();
  if (sorted)
    at = static_cast<size_t>(
        std::upper_bound(s.items.begin(), s.items.end(), text,
                         [](const std::u16string& t, const Item& i) { return LessNoCase(t, i.text); }) -
        s.items.begin());
  s.items.insert(s.items.begin() + static_cast<long>(at), Item{text, 0});
  if (s.cur >= static_cast<int>(at)) ++s.cur;
  return static_cast<int>(at);
}

int Insert(ListState& s, WPARAM index, const std::u16string& text) {
  int i = static_cast<int>(static_cast<LONG>(index));
  if (i == -1) i = static_cast<int>(s.items.size());
  if (i < 0 || i > static_cast<int>(s.items.size())) return LB_ERR;
  s.items.insert(s.items.begin() + i, Item{text, 0});
  if (s.cur >= i) ++s.cur;
  return i;
}

int Delete(ListState& s, WPARAM index) {
  int i = static_cast<int>(static_cast<LONG>(index));
  if (i < 0 || i >= static_cast<int>(s.items.size())) return LB_ERR;
  s.items.erase(s.items.begin() + i);
  if (s.cur == i)
    s.cur = -1;
  else if (s.cur > i)
    --s.cur;
  return static_cast<int>(s.items.size());
}

// Finds an item from after `start` on, wrapping: by prefix or whole text, ignoring case.
int FindItem(const ListState& s, WPARAM start, LPCWSTR what, bool exact) {
  if (!what) return LB_ERR;
  std::u16string key = UpperKey(what);
  int n = static_cast<int>(s.items.size());
  int from = static_cast<int>(static_cast<LONG>(start));
  if (from < -1 || from >= n) from = -1;
  for (int k = 1; k <= n; ++k) {
    int i = (from + k) % n;
    std::u16string t = UpperKey(s.items[static_cast<size_t>(i)].text);
    if (exact ? t == key : t.compare(0, key.size(), key) == 0) return i;
  }
  return LB_ERR;
}

LRESULT CopyText(const std::u16string& t, LPARAM buf) {
  if (!buf) return static_cast<LRESULT>(t.size());
  auto* out = reinterpret_cast<LPWSTR>(buf);
  std::memcpy(out, t.data(), t.size() * 2);
  out[t.size()] = 0;
  return static_cast<LRESULT>(t.size());
}

bool Valid(const ListState& s, WPARAM i) {
  return static_cast<LONG>(i) >= 0 && static_cast<size_t>(static_cast<LONG>(i)) < s.items.size();
}

// ---- List box ---------------------------------------------------------------------------------

void UserSelect(HWND h, ListState& s, int i) {
  if (i < 0 || i >= static_cast<int>(s.items.size()) || i == s.cur) return;
  s.cur = i;
  InvalidateRect(h, nullptr, FALSE);
  if (StyleOf(h) & LBS_NOTIFY) NotifyParent(h, static_cast<WORD>(LBN_SELCHANGE));
}

LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ListState* s = StateOf(h);
  if (!s) return 0;
  DWORD style = StyleOf(h);
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
      InvalidateRect(h, nullptr, FALSE);
      return Add(*s, Text(reinterpret_cast<LPCWSTR>(lp)), (style & LBS_SORT) != 0);
    case LB_INSERTSTRING:
      InvalidateRect(h, nullptr, FALSE);
      return Insert(*s, wp, Text(reinterpret_cast<LPCWSTR>(lp)));
    case LB_DELETESTRING:
      InvalidateRect(h, nullptr, FALSE);
      return Delete(*s, wp);
    case LB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      s->top = 0;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_SETCURSEL:
      InvalidateRect(h, nullptr, FALSE);
      if (!Valid(*s, wp)) {
        s->cur = -1;
        return LB_ERR;
      }
      s->cur = static_cast<int>(wp);
      return s->cur;
    case LB_GETCURSEL:
      return s->cur;
    case LB_GETTEXT:
      return Valid(*s, wp) ? CopyText(s->items[wp].text, lp) : LB_ERR;
    case LB_GETTEXTLEN:
      return Valid(*s, wp) ? static_cast<LRESULT>(s->items[wp].text.size()) : LB_ERR;
    case LB_GETCOUNT:
      return static_cast<LRESULT>(s->items.size());
    case LB_GETITEMDATA:
      return Valid(*s, wp) ? s->items[wp].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!Valid(*s, wp)) return LB_ERR;
      s->items[wp].data = lp;
      return LB_OKAY;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return FindItem(*s, wp, reinterpret_cast<LPCWSTR>(lp), msg == LB_FINDSTRINGEXACT);
    case LB_SETHORIZONTALEXTENT:
      s->extent = static_cast<int>(wp);
      return 0;
    case LB_GETHORIZONTALEXTENT:
      return s->extent;
    case LB_SETTOPINDEX:
      if (!Valid(*s, wp)) return LB_ERR;
      s->top = static_cast<int>(wp);
      return LB_OKAY;
    case LB_GETTOPINDEX:
      return s->top;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != h) SetFocus(h);
      int i = s->top + GET_Y_LPARAM(lp) / kItemHeight;
      if (msg == WM_LBUTTONDOWN) {
        UserSelect(h, *s, i);
      } else if (i == s->cur && (style & LBS_NOTIFY)) {
        NotifyParent(h, static_cast<WORD>(LBN_DBLCLK));
      }
      return 0;
    }
    case WM_KEYDOWN: {
      int n = static_cast<int>(s->items.size());
      int i = s->cur;
      switch (wp) {
        case VK_UP:
          i = std::max(0, i - 1);
          break;
        case VK_DOWN:
          i = std::min(n - 1, i + 1);
          break;
        case VK_HOME:
          i = 0;
          break;
        case VK_END:
          i = n - 1;
          break;
        default:
          return 0;
      }
      UserSelect(h, *s, i);
      return 0;
    }
    case WM_SETFOCUS:
      NotifyParent(h, static_cast<WORD>(LBN_SETFOCUS));
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(h, static_cast<WORD>(LBN_KILLFOCUS));
      return 0;
    case WM_PAINT:
      PaintListBox(h);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// ---- Combo box --------------------------------------------------------------------------------

DWORD ComboType(HWND h) { return StyleOf(h) & 3; }

void SetCurrent(ListState& s, int i, bool list) {
  s.cur = i;
  if (i >= 0)
    s.text = s.items[static_cast<size_t>(i)].text;
  else if (list)
    s.text.clear();
}

void CloseUp(HWND h, ListState& s, bool ok) {
  if (!s.dropped) return;
  s.dropped = false;
  NotifyParent(h, static_cast<WORD>(ok ? CBN_SELENDOK : CBN_SELENDCANCEL));
  NotifyParent(h, static_cast<WORD>(CBN_CLOSEUP));
}

LRESULT ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ListState* s = StateOf(h);
  if (!s) return 0;
  DWORD style = StyleOf(h);
  bool list = ComboType(h) == CBS_DROPDOWNLIST;
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (list ? 0 : DLGC_HASSETSEL);
    case CB_ADDSTRING:
      return Add(*s, Text(reinterpret_cast<LPCWSTR>(lp)), (style & CBS_SORT) != 0);
    case CB_INSERTSTRING:
      return Insert(*s, wp, Text(reinterpret_cast<LPCWSTR>(lp)));
    case CB_DELETESTRING: {
      bool wasCurrent = static_cast<LONG>(wp) == s->cur;
      LRESULT r = Delete(*s, wp);
      if (wasCurrent && list) s->text.clear();
      return r;
    }
    case CB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      s->text.clear();
      InvalidateRect(h, nullptr, FALSE);
      return CB_OKAY;
    case CB_SETCURSEL:
      InvalidateRect(h, nullptr, FALSE);
      if (!Valid(*s, wp)) {
        SetCurrent(*s, -1, true);
        return CB_ERR;
      }
      SetCurrent(*s, static_cast<int>(wp), list);
      return s->cur;
    case CB_GETCURSEL:
      return s->cur;
    case CB_GETLBTEXT:
      return Valid(*s, wp) ? CopyText(s->items[wp].text, lp) : CB_ERR;
    case CB_GETLBTEXTLEN:
      return Valid(*s, wp) ? static_cast<LRESULT>(s->items[wp].text.size()) : CB_ERR;
    case CB_GETCOUNT:
      return static_cast<LRESULT>(s->items.size());
    case CB_GETITEMDATA:
      return Valid(*s, wp) ? s->items[wp].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!Valid(*s, wp)) return CB_ERR;
      s->items[wp].data = lp;
      return CB_OKAY;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      return FindItem(*s, wp, reinterpret_cast<LPCWSTR>(lp), msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      int i = FindItem(*s, wp, reinterpret_cast<LPCWSTR>(lp), false);
      if (i >= 0) SetCurrent(*s, i, list);
      InvalidateRect(h, nullptr, FALSE);
      return i;
    }
    case CB_LIMITTEXT:
      s->limit = wp ? wp : 0x7FFFFFFE;
      return TRUE;
    case CB_SHOWDROPDOWN:
      s->dropped = wp != 0;
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s->dropped ? TRUE : FALSE;
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      if (!list && cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) s->text = cs->lpszName;
      return TRUE;
    }
    case WM_SETTEXT: {
      std::u16string t = Text(reinterpret_cast<LPCWSTR>(lp));
      if (list) {
        // A drop-down list shows only its items: the text chooses one.
        int i = FindItem(*s, static_cast<WPARAM>(-1), t.c_str(), true);
        if (i < 0) return CB_ERR;
        SetCurrent(*s, i, true);
      } else {
        s->text = t;
      }
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lp);
      if (!buf || wp == 0) return 0;
      size_t n = std::min<size_t>(s->text.size(), wp - 1);
      std::memcpy(buf, s->text.data(), n * 2);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->text.size());
    case WM_LBUTTONDOWN:
      if (GetFocus() != h) SetFocus(h);
      if (s->dropped) {
        // A tap on a row of the dropped list picks that item; elsewhere it closes the list.
        const int y = static_cast<SHORT>(HIWORD(lp)) - kComboFieldHeight - 1;
        const int i = y >= 0 ? y / kItemHeight : -1;
        if (i >= 0 && i < static_cast<int>(s->items.size())) return ComboProc(h, kChooseItem, static_cast<WPARAM>(i), 0);
        CloseUp(h, *s, false);
      } else {
        s->dropped = true;
        NotifyParent(h, static_cast<WORD>(CBN_DROPDOWN));
      }
      return 0;
    case kChooseItem: {
      // The user picks an item of the dropped list.
      int i = static_cast<int>(static_cast<LONG>(wp));
      if (i < 0 || i >= static_cast<int>(s->items.size())) return 0;
      if (!s->dropped) {
        s->dropped = true;
        NotifyParent(h, static_cast<WORD>(CBN_DROPDOWN));
      }
      bool changed = i != s->cur;
      SetCurrent(*s, i, true);
      InvalidateRect(h, nullptr, FALSE);
      if (changed) NotifyParent(h, static_cast<WORD>(CBN_SELCHANGE));
      CloseUp(h, *s, true);
      return 0;
    }
    case WM_KEYDOWN: {
      int n = static_cast<int>(s->items.size());
      if (!n || (wp != VK_UP && wp != VK_DOWN)) return 0;
      int i = wp == VK_UP ? std::max(0, s->cur - 1) : std::min(n - 1, s->cur + 1);
      if (i == s->cur) return 0;
      SetCurrent(*s, i, true);
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, static_cast<WORD>(CBN_SELCHANGE));
      return 0;
    }
    case WM_CHAR: {
      WCHAR c = static_cast<WCHAR>(wp);
      if (list) {
        // A letter chooses the next item that begins with it.
        if (c < 32) return 0;
        std::u16string key(1, c);
        int i = FindItem(*s, static_cast<WPARAM>(s->cur), key.c_str(), false);
        if (i >= 0 && i != s->cur) {
          SetCurrent(*s, i, true);
          NotifyParent(h, static_cast<WORD>(CBN_SELCHANGE));
        }
        return 0;
      }
      if (c == VK_BACK) {
        if (s->text.empty()) return 0;
        s->text.pop_back();
      } else if (c >= 32) {
        if (s->text.size() >= s->limit) return 0;
        s->text.push_back(c);
      } else {
        return 0;
      }
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, static_cast<WORD>(CBN_EDITUPDATE));
      NotifyParent(h, static_cast<WORD>(CBN_EDITCHANGE));
      return 0;
    }
    case WM_SETFOCUS:
      NotifyParent(h, static_cast<WORD>(CBN_SETFOCUS));
      return 0;
    case WM_KILLFOCUS:
      CloseUp(h, *s, false);
      NotifyParent(h, static_cast<WORD>(CBN_KILLFOCUS));
      return 0;
    case WM_PAINT:
      PaintComboBox(h);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterListClasses() {
  WNDCLASSW wc{};
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = ListBoxProc;
  wc.lpszClassName = u"LISTBOX";
  RegisterClassInternal(&wc, true);
  wc.lpfnWndProc = ComboProc;
  wc.lpszClassName = u"COMBOBOX";
  RegisterClassInternal(&wc, true);
}

// The items of a list box or combo box and the current one (for the test driver).
bool ListItems(HWND h, std::vector<std::u16string>* items, int* current) {
  WCHAR cls[16];
  int n = GetClassNameW(h, cls, 16);
  std::u16string c = UpperKey(std::u16string(cls, static_cast<size_t>(std::max(0, n))));
  if (c != u"LISTBOX" && c != u"COMBOBOX") return false;
  bool isList = c == u"LISTBOX";
  LRESULT count = SendMessageW(h, isList ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
  items->clear();
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT len = SendMessageW(h, isList ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::u16string t(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 1, u'\0');
    SendMessageW(h, isList ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
    t.resize(static_cast<size_t>(std::max<LRESULT>(len, 0)));
    items->push_back(t);
  }
  *current = static_cast<int>(SendMessageW(h, isList ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
  return true;
}

int ListItemHeight() { return kItemHeight; }

bool IsComboBox(HWND h) {
  WCHAR cls[16];
  int n = GetClassNameW(h, cls, 16);
  return UpperKey(std::u16string(cls, static_cast<size_t>(std::max(0, n)))) == u"COMBOBOX";
}

bool IsDroppedCombo(HWND h) { return IsComboBox(h) && SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0) != 0; }

}  // namespace plat::win
