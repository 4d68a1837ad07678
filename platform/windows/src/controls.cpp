// The built-in window classes: the dialog class, buttons, statics and edits, each with the
// notifications the platform's own controls send (and no others).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/clipboard.h"
#include "plat/kernel.h"
#include "plat/resources.h"

namespace plat::win {

// Gives buttons, statics and edits their behaviour: each procedure turns window messages into
// changes of a state struct kept with the control, asks for a repaint, and reports to the parent
// through WM_COMMAND. A button's mouse, keyboard and BM_CLICK input meets in Click; typing,
// deleting and pasting in an edit meet in EditReplace. Some style bits serve as state too, so
// SetStyleBits changes them under the global lock. RegisterSystemClasses has to run before a
// window of these classes is created.
ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);
std::u16string EditDisplayText(HWND h);

// The send is synchronous: when this returns, the parent's handler has already run and may have
// changed or destroyed the control. Callers therefore bring their own state up to date first.
void NotifyParent(HWND ctrl, WORD code) {
  HWND parent = GetParent(ctrl);
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(IdOf(ctrl)), code), reinterpret_cast<LPARAM>(ctrl));
}

namespace {

template <class T>
T* ControlOf(HWND h) {
  return ControlStateOf<T>(h);
}

// Clears first and sets afterwards, so a bit in both masks ends up set. Passing WS_TABSTOP in
// `clear` and 0 in `set` turns it off; passing it in both turns it on.
void SetStyleBits(HWND h, DWORD clear, DWORD set) {
  auto w = Find(h);
  if (!w) return;
  // Reading the old style and storing the new one happen under one lock, so two changes can't lose
  // each other's bits.
  std::lock_guard<std::mutex> g(state().lock);
  StoreStyle(*w, (w->style & ~clear) | set);
}

// ---- Button -----------------------------------------------------------------------------------

struct ButtonState : ControlState {
  // Holds 0 (unchecked), 1 (checked) or 2 (indeterminate); the step through the three states in
  // Click counts on these values.
  UINT check = BST_UNCHECKED;
  // True while the mouse or the space bar holds the button down. A release becomes a click only if
  // this is still set.
  bool pushed = false;
  HANDLE image = nullptr;
};

// The kind is a number in the low style bits, not a set of flags, so it is masked out and compared
// as a whole.
DWORD ButtonType(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

bool IsRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// An auto radio button checks itself and clears the other radio buttons of its group.
void CheckRadioGroup(HWND button) {
  HWND parent = GetParent(button);
  HWND dlg = parent;
  // Walk the group around the button: back to its WS_GROUP start, forward to the next.
  std::vector<HWND> kids;
  {
    // The children are copied under the lock and visited after its release, because SetStyleBits
    // below takes the same std::mutex, which a thread can't lock twice.
    std::lock_guard<std::mutex> g(state().lock);
    auto p = FindLocked(parent);
    if (p)
      for (DWORD c : p->children) kids.push_back(W(c));
  }
  auto it = std::find(kids.begin(), kids.end(), button);
  if (it == kids.end()) return;
  size_t pos = static_cast<size_t>(it - kids.begin());
  // The walk back stops at a control with WS_GROUP, the button itself included, or at the first
  // child. With WS_GROUP on children 0, 3 and 6 and the button at 4, first becomes 3 and last
  // becomes 5.
  size_t first = pos;
  while (first > 0 && !(StyleOf(kids[first]) & WS_GROUP)) --first;
  size_t last = pos;
  while (last + 1 < kids.size() && !(StyleOf(kids[last + 1]) & WS_GROUP)) ++last;
  for (size_t i = first; i <= last; ++i) {
    // Plain BS_RADIOBUTTON controls in the group keep their check: only the automatic kind is
    // managed here.
    if (kids[i] == button || ButtonType(kids[i]) != BS_AUTORADIOBUTTON) continue;
    if (auto* s = ControlOf<ButtonState>(kids[i]); s && s->check != BST_UNCHECKED) {
      s->check = BST_UNCHECKED;
      // The tab stop goes away with the check, so Tab enters the group at its checked button.
      SetStyleBits(kids[i], WS_TABSTOP, 0);
      InvalidateRect(kids[i], nullptr, FALSE);
    }
  }
  (void)dlg;
}

// A click: the auto kinds change their state, then BN_CLICKED.
void Click(HWND h) {
  auto* s = ControlOf<ButtonState>(h);
  if (!s) return;
  DWORD type = ButtonType(h);
  if (type == BS_AUTOCHECKBOX) {
    s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  } else if (type == BS_AUTO3STATE) {
    // Steps 0, 1, 2 and back to 0: unchecked, checked, indeterminate, unchecked.
    s->check = (s->check + 1) % 3;
  } else if (type == BS_AUTORADIOBUTTON) {
    // A click on a button that is already checked skips this, yet the group is still cleared and
    // BN_CLICKED still sent.
    if (s->check != BST_CHECKED) {
      s->check = BST_CHECKED;
      SetStyleBits(h, 0, WS_TABSTOP);
    }
    CheckRadioGroup(h);
  }
  // The notification comes last, so the parent's handler reads the new check, and nothing here
  // touches the control's state after it. A group box neither repaints nor notifies.
  if (type != BS_GROUPBOX) {
    InvalidateRect(h, nullptr, FALSE);
    NotifyParent(h, BN_CLICKED);
  }
}

// A press, by mouse or space bar, takes the capture and sets `pushed` through BM_SETSTATE; the
// release clears both and calls Click if the press still held. The kind is read once, before the
// message has any effect.
LRESULT ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD type = ButtonType(h);
  switch (msg) {
    case WM_GETDLGCODE:
      switch (type) {
        case BS_PUSHBUTTON:
        case BS_OWNERDRAW:
          // An owner-drawn button answers like a plain push button, so Enter in a dialog presses
          // it when it has the focus.
          return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON:
          return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
          return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX:
          // Answering as a label makes the dialog manager pass a group box's mnemonic on to the
          // next control that can take the focus.
          return DLGC_STATIC;
        default:
          return DLGC_BUTTON;
      }
    case BM_GETCHECK: {
      auto* s = ControlOf<ButtonState>(h);
      return s ? s->check : 0;
    }
    case BM_SETCHECK: {
      auto* s = ControlOf<ButtonState>(h);
      if (!s || type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX) return 0;
      UINT v = static_cast<UINT>(wp);
      // A value the kind can't show becomes checked: 2 on a two-state check box turns into 1, and
      // so does 7 on a three-state one.
      if (v > BST_INDETERMINATE || (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE))
        v = v ? BST_CHECKED : BST_UNCHECKED;
      if (s->check != v) {
        s->check = v;
        // Only this button's tab stop follows its check. The rest of the group is left alone, so
        // the sender has to clear it, as CheckRadioButton does.
        if (IsRadio(type)) SetStyleBits(h, WS_TABSTOP, v ? WS_TABSTOP : 0);
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    case BM_GETSTATE: {
      auto* s = ControlOf<ButtonState>(h);
      if (!s) return 0;
      // The check value sits in the low two bits with the flags above it: a checked button with
      // the focus answers 1 + 8 = 9.
      return s->check | (s->pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
    }
    case BM_SETSTATE: {
      auto* s = ControlOf<ButtonState>(h);
      // Any nonzero wp means pressed, so it is reduced to a bool before the comparison; an
      // unchanged state causes no repaint.
      if (s && s->pushed != (wp != 0)) {
        s->pushed = wp != 0;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    case BM_SETSTYLE:
      SetStyleBits(h, BS_TYPEMASK, static_cast<DWORD>(wp) & BS_TYPEMASK);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case BM_CLICK:
      if (IsWindowEnabled(h)) Click(h);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX) return 0;
      // The focus moves before the press begins, so the handlers that the focus change runs are
      // finished by then.
      if (GetFocus() != h) SetFocus(h);
      SetCapture(h);
      SendMessageW(h, BM_SETSTATE, TRUE, 0);
      // The second press of a double click is still a press, so its release sends another
      // BN_CLICKED. BN_DOUBLECLICKED comes on top of that, for radio buttons, owner-drawn buttons
      // and those with BS_NOTIFY.
      if (msg == WM_LBUTTONDBLCLK && (IsRadio(type) || type == BS_OWNERDRAW || (StyleOf(h) & BS_NOTIFY)))
        NotifyParent(h, BN_DOUBLECLICKED);
      return 0;
    case WM_LBUTTONUP: {
      auto* s = ControlOf<ButtonState>(h);
      // Both facts are read before the capture is released and the pressed state cleared, since
      // those steps wipe them out.
      bool wasPushed = s && s->pushed;
      bool captured = GetCapture() == h;
      if (captured) ReleaseCapture();
      SendMessageW(h, BM_SETSTATE, FALSE, 0);
      if (wasPushed && captured) Click(h);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_SPACE) {
        SetCapture(h);
        // Key repeat sends this again while the space bar is held, which changes nothing because
        // `pushed` is already set.
        SendMessageW(h, BM_SETSTATE, TRUE, 0);
      }
      return 0;
    case WM_KEYUP:
      if (wp == VK_SPACE) {
        auto* s = ControlOf<ButtonState>(h);
        bool wasPushed = s && s->pushed;
        if (GetCapture() == h) ReleaseCapture();
        SendMessageW(h, BM_SETSTATE, FALSE, 0);
        // A space bar pressed in another control and released here finds `pushed` false and gives
        // no click.
        if (wasPushed) Click(h);
      }
      return 0;
    case WM_CHAR:
      return 0;
    case WM_SETFOCUS:
      InvalidateRect(h, nullptr, FALSE);
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS: {
      auto* s = ControlOf<ButtonState>(h);
      // Losing the focus during a press cancels it: the later release finds `pushed` cleared and
      // doesn't click.
      if (s && s->pushed) SendMessageW(h, BM_SETSTATE, FALSE, 0);
      if (GetCapture() == h) ReleaseCapture();
      InvalidateRect(h, nullptr, FALSE);
      if (StyleOf(h) & BS_NOTIFY) NotifyParent(h, BN_KILLFOCUS);
      return 0;
    }
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text, so the repaint is asked for after it.
      LRESULT r = DefWindowProcW(h, msg, wp, lp);
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_PAINT:
      PaintButton(h);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// ---- Static -----------------------------------------------------------------------------------

struct StaticState : ControlState {
  // The image to show, either loaded at creation or given by STM_SETIMAGE. One that was given is
  // not freed here.
  HANDLE image = nullptr;
  HANDLE loaded = nullptr;  // the image the static loaded itself (released with it)
};

LRESULT StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      // SS_ICON and SS_BITMAP statics of a template name their image by their text ("#103"
      // or "103"), a resource of the instance they are created with.
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      DWORD type = StyleOf(h) & SS_TYPEMASK;
      // A null or empty name loads nothing, and the image stays null until STM_SETIMAGE supplies
      // one.
      if ((type == SS_ICON || type == SS_BITMAP) && cs->lpszName && cs->lpszName[0]) {
        HANDLE img = LoadImageW(cs->hInstance, cs->lpszName, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, 0, 0, 0);
        auto* st = ControlOf<StaticState>(h);
        st->image = st->loaded = img;
      }
      return 0;
    }
    case WM_NCDESTROY: {
      auto* st = ControlOf<StaticState>(h);
      // Only the image loaded at creation is freed, with the call that fits its kind; the style
      // bits still tell an icon from a bitmap.
      if (st->loaded) {
        if ((StyleOf(h) & SS_TYPEMASK) == SS_ICON)
          DestroyIcon(reinterpret_cast<HICON>(st->loaded));
        else
          DeleteObject(reinterpret_cast<HGDIOBJ>(st->loaded));
        st->loaded = nullptr;
      }
      return DefWindowProcW(h, msg, wp, lp);
    }
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETIMAGE: {
      auto* s = ControlOf<StaticState>(h);
      // `loaded` isn't changed here, so an image loaded at creation is still freed with the window
      // after being replaced.
      HANDLE old = s->image;
      s->image = reinterpret_cast<HANDLE>(lp);
      InvalidateRect(h, nullptr, FALSE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(ControlOf<StaticState>(h)->image);
    case WM_LBUTTONDOWN:
      if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
      return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(h, msg, wp, lp);
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_PAINT:
      PaintStatic(h);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// ---- Edit -------------------------------------------------------------------------------------

struct EditState : ControlState {
  std::u16string text;
  size_t anchor = 0, caret = 0;  // the selection runs between them
  size_t first = 0;               // the first character a single line shows
  // Counted in characters and applied by EditReplace only: WM_SETTEXT and the text given at
  // creation may be longer.
  size_t limit = 30000;
  bool modified = false;
  // Zero means that the text is shown as it is; WM_NCCREATE sets that for an edit without
  // ES_PASSWORD.
  WCHAR password = u'*';
  // The whole text before the last undoable change, one step deep. It has a meaning only while
  // canUndo is true.
  std::u16string undo;
  bool canUndo = false;
  unsigned placed = 0;  // counts the program's settings of the caret and selection
  // The anchor can lie on either side of the caret: after Shift+Left from 5 the anchor is 5 and
  // the caret 4, so lo() is 4 and hi() is 5.
  size_t lo() const { return std::min(anchor, caret); }
  size_t hi() const { return std::max(anchor, caret); }
};

EditState* EditOf(HWND h) { return ControlOf<EditState>(h); }

void EditChanged(HWND h) {
  InvalidateRect(h, nullptr, FALSE);
  NotifyParent(h, EN_UPDATE);
  NotifyParent(h, EN_CHANGE);
}

// Replaces the selection with `in`, cut to the limit; `user` applies the typing rules of
// the style. Answers false when nothing could be inserted because of the limit.
bool EditReplace(HWND h, std::u16string in, bool keepUndo) {
  auto* s = EditOf(h);
  size_t lo = s->lo(), hi = s->hi();
  // The room is the limit less what remains without the selection. With a limit of 10, 8
  // characters and 3 selected, 5 remain and 5 fit. The comparison comes first because the unsigned
  // subtraction would wrap for a text already over the limit.
  size_t room = s->limit > s->text.size() - (hi - lo) ? s->limit - (s->text.size() - (hi - lo)) : 0;
  bool cut = in.size() > room;
  if (cut) in.resize(room);
  // With nothing to insert and nothing selected the text stays as it is, so there is no undo step
  // and no EN_CHANGE.
  if (in.empty() && lo == hi) {
    if (cut) NotifyParent(h, EN_MAXTEXT);
    return !cut;
  }
  // Without keepUndo the earlier undo text and its flag are left as they were.
  if (keepUndo) {
    s->undo = s->text;
    s->canUndo = true;
  }
  DWORD style = StyleOf(h);
  for (auto& c : in) {
    // Only the letters A to Z change case, 32 apart: 'a' is 97 and 'A' is 65. Accented letters
    // pass unchanged.
    if ((style & ES_UPPERCASE) && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if ((style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  // A deletion arrives as an empty `in`: the selection disappears and the caret lands at its lower
  // end.
  s->text.replace(lo, hi - lo, in);
  s->anchor = s->caret = lo + in.size();
  s->modified = true;
  EditChanged(h);
  if (cut) NotifyParent(h, EN_MAXTEXT);
  return true;
}

// The edit's answers that only read its state: false for any other message.
inline bool EditRead(const EditState& s, UINT msg, LRESULT* r) {
  switch (msg) {
    case WM_GETTEXTLENGTH:
      *r = static_cast<LRESULT>(s.text.size());
      return true;
    case EM_GETLIMITTEXT:
      *r = static_cast<LRESULT>(s.limit);
      return true;
    case EM_GETPASSWORDCHAR:
      *r = s.password;
      return true;
    case EM_GETMODIFY:
      *r = s.modified ? TRUE : FALSE;
      return true;
    case EM_CANUNDO:
      *r = s.canUndo ? TRUE : FALSE;
      return true;
    default:
      return false;
  }
}

// The edit's procedure; `known` is its state when the caller has it at hand, else it is
// looked up where a message needs it.
[[gnu::noinline]] LRESULT EditOn(EditState* known, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // The first call stores the state it finds in `known`, and later calls for the same message
  // reuse it.
  auto edit = [&known, h] { return known ? known : (known = EditOf(h)); };
  // The style is read where a message needs it.
  auto style = [h] { return StyleOf(h); };
  switch (msg) {
    case WM_GETTEXTLENGTH:
    case EM_GETLIMITTEXT:
    case EM_GETPASSWORDCHAR:
    case EM_GETMODIFY:
    case EM_CANUNDO: {
      LRESULT r = 0;
      EditRead(*edit(), msg, &r);
      return r;
    }
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      auto* s = edit();
      // A name that is really a resource number isn't a pointer to text and must not be read as
      // one.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) s->text = cs->lpszName;
      if (!(style() & ES_PASSWORD)) s->password = 0;
      return TRUE;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // With this code the dialog manager hands over each key, so Enter reaches the edit as a line
      // break and doesn't press the default button.
      if (style() & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      auto* s = edit();
      s->text = Text(reinterpret_cast<LPCWSTR>(lp));
      s->anchor = s->caret = 0;
      // Counts as a placement by the program, so a tap that is just bringing the focus leaves the
      // caret where this put it.
      ++s->placed;
      s->modified = false;
      s->canUndo = false;
      // The single-line edit tells its parent about the program's own text too.
      if (style() & ES_MULTILINE)
        InvalidateRect(h, nullptr, FALSE);
      else
        EditChanged(h);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* s = edit();
      auto buf = reinterpret_cast<LPWSTR>(lp);
      if (!buf || wp == 0) return 0;
      // wp includes the closing null: a buffer of 5 receives at most 4 characters.
      size_t n = std::min<size_t>(s->text.size(), wp - 1);
      std::memcpy(buf, s->text.data(), n * 2);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case EM_GETSEL: {
      auto* s = edit();
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(s->lo());
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(s->hi());
      // The result has 16 bits for each end, so larger positions are capped at 65535; the pointers
      // receive the full values.
      return MAKELRESULT(static_cast<WORD>(std::min<size_t>(s->lo(), 0xFFFF)),
                         static_cast<WORD>(std::min<size_t>(s->hi(), 0xFFFF)));
    }
    case EM_SETSEL: {
      auto* s = edit();
      ++s->placed;
      // Both ends are signed, and a negative one other than a start of -1 means the end of the
      // text. With 5 characters, (0, -1) selects 0 to 5, and (4, 2) puts the anchor at 4 and the
      // caret at 2.
      LONG a = static_cast<LONG>(wp), b = static_cast<LONG>(lp);
      size_t n = s->text.size();
      if (a == -1) {
        s->anchor = s->caret;  // no selection, caret stays
      } else {
        size_t sa = a < 0 ? n : std::min<size_t>(static_cast<size_t>(a), n);
        size_t sb = b < 0 ? n : std::min<size_t>(static_cast<size_t>(b), n);
        s->anchor = sa;
        s->caret = sb;
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case EM_REPLACESEL:
      EditReplace(h, Text(reinterpret_cast<LPCWSTR>(lp)), wp != 0);
      return 0;
    case EM_LIMITTEXT:
      edit()->limit = wp ? wp : 0x7FFFFFFE;
      return 0;
    case EM_SETPASSWORDCHAR:
      edit()->password = static_cast<WCHAR>(wp);
      SetStyleBits(h, ES_PASSWORD, wp ? ES_PASSWORD : 0);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case EM_SETREADONLY:
      SetStyleBits(h, ES_READONLY, wp ? ES_READONLY : 0);
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case EM_SETMODIFY:
      edit()->modified = wp != 0;
      return 0;
    case EM_EMPTYUNDOBUFFER:
      edit()->canUndo = false;
      return 0;
    case EM_UNDO:
    case WM_UNDO: {
      auto* s = edit();
      if (!s->canUndo) return FALSE;
      // The swap keeps the undone text and canUndo stays true, so a second undo brings the change
      // back.
      std::swap(s->text, s->undo);
      s->anchor = s->caret = s->text.size();
      s->modified = true;
      EditChanged(h);
      return TRUE;
    }
    case WM_PASTE: {
      // The clipboard's text, up to its first line break for a single-line edit.
      if (style() & ES_READONLY) return 0;
      std::u16string text;
      if (!OpenClipboard(h)) return 0;
      // Copied before CloseClipboard, because the data belongs to the clipboard and can't be
      // relied on once it is closed.
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) text = reinterpret_cast<LPCWSTR>(data);
      CloseClipboard();
      if (!(style() & ES_MULTILINE)) {
        size_t br = text.find_first_of(u"\r\n");
        if (br != std::u16string::npos) text.resize(br);
      }
      // An empty text stops here; otherwise EditReplace would delete the selection.
      if (!text.empty()) EditReplace(h, text, true);
      return 0;
    }
    case WM_CLEAR:
    case WM_CUT: {
      auto* s = edit();
      if ((style() & ES_READONLY) || s->lo() == s->hi()) return 0;
      EditReplace(h, u"", true);
      return 0;
    }
    case WM_CHAR: {
      if (style() & ES_READONLY) return 0;
      auto* s = edit();
      WCHAR c = static_cast<WCHAR>(wp);
      if (c == VK_BACK) {
        if (s->lo() == s->hi()) {
          if (s->caret == 0) return 0;
          // Backspace without a selection selects the character before the caret and lets
          // EditReplace delete it.
          s->anchor = s->caret - 1;
        }
        EditReplace(h, u"", true);
        return 0;
      }
      // Ctrl+V, Ctrl+X and Ctrl+A arrive as the control characters 0x16, 0x18 and 0x01 and are
      // sent on as messages.
      if (c == 0x16) return SendMessageW(h, WM_PASTE, 0, 0);
      if (c == 0x18) return SendMessageW(h, WM_CUT, 0, 0);
      if (c == 0x01) return SendMessageW(h, EM_SETSEL, 0, -1);
      if (c == u'\r' && (style() & ES_MULTILINE)) {
        EditReplace(h, u"\r\n", true);
        return 0;
      }
      if (c < 32) return 0;
      if ((style() & ES_NUMBER) && (c < u'0' || c > u'9')) return 0;
      EditReplace(h, std::u16string(1, c), true);
      return 0;
    }
    case WM_KEYDOWN: {
      auto* s = edit();
      size_t n = s->text.size();
      bool shift = KeyDown(VK_SHIFT);
      switch (wp) {
        case VK_LEFT:
          if (s->caret) --s->caret;
          break;
        case VK_RIGHT:
          if (s->caret < n) ++s->caret;
          break;
        case VK_HOME:
          s->caret = 0;
          break;
        case VK_END:
          s->caret = n;
          break;
        case VK_DELETE:
          if (style() & ES_READONLY) return 0;
          if (s->lo() == s->hi()) {
            if (s->caret >= n) return 0;
            // Delete without a selection selects the character after the caret, which EditReplace
            // then removes.
            s->anchor = s->caret + 1;
          }
          EditReplace(h, u"", true);
          return 0;
        default:
          return 0;
      }
      // With Shift the anchor stays and the selection grows: from 3, Shift+Right gives anchor 3
      // and caret 4. Without it the selection collapses to the caret.
      if (!shift) s->anchor = s->caret;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // A tap puts the caret where it fell. A tap that brings the focus keeps the selection the
      // program made while the focus came (a field that selects its text as it gets the focus).
      if (GetFocus() != h) {
        // SetFocus runs the parent's EN_SETFOCUS handler. If that sends EM_SETSEL or WM_SETTEXT,
        // the count differs afterwards and the tap leaves the caret alone.
        const unsigned placed = edit()->placed;
        SetFocus(h);
        // Handlers may have destroyed the edit or moved the focus on, and its state must not be
        // used then. For the same reason it is looked up again below.
        if (!IsWindow(h) || GetFocus() != h) return 0;
        known = EditOf(h);
        if (known->placed != placed) return 0;
      }
      auto* s = edit();
      // The position is measured on the displayed text, so in a password edit it is found among
      // the password characters.
      s->anchor = s->caret = EditCharAt(h, EditDisplayText(h), s->first, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case WM_SETFOCUS:
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, EN_KILLFOCUS);
      return 0;
    case WM_PAINT: {
      auto* s = edit();
      PaintEdit(h, EditDisplayText(h), s->caret, s->anchor, &s->first);
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

LRESULT EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return EditOn(nullptr, h, msg, wp, lp); }
// With the state at hand, a read answers without the whole procedure.
LRESULT EditWithState(ControlState* s, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // The cast holds because this procedure is registered for the EDIT class alone.
  auto* edit = static_cast<EditState*>(s);
  if (LRESULT r = 0; EditRead(*edit, msg, &r)) return r;
  return EditOn(edit, h, msg, wp, lp);
}

}  // namespace

// The text a person sees in an edit: password characters for a password edit.
std::u16string EditDisplayText(HWND h) {
  auto* s = EditOf(h);
  if (!s) return {};
  // One password character stands for each character of the text, so caret positions fit both
  // strings.
  if (s->password) return std::u16string(s->text.size(), s->password);
  return s->text;
}

void RegisterSystemClasses() {
  static std::once_flag once;
  // The first caller registers the classes while others wait until it is done; later calls pass
  // straight through.
  std::call_once(once, [] {
    struct Def {
      const char16_t* name;
      WNDPROC proc;
      int extra;
      // When set, the class goes through RegisterControlClass, and its messages can be answered
      // with the state at hand.
      StateProc withState = nullptr;
      UINT classStyle = 0;
    };
    // Dialogs and buttons take double clicks (a button's counts as a press).
    const Def defs[] = {
        {u"Dialog", DialogWindowProc, DLGWINDOWEXTRA, nullptr, CS_DBLCLKS},
        {u"BUTTON", ButtonProc, 0, nullptr, CS_DBLCLKS},
        {u"STATIC", StaticProc, 0},
        {u"EDIT", EditProc, 0, EditWithState},
    };
    for (auto& d : defs) {
      WNDCLASSW wc{};
      wc.style = CS_GLOBALCLASS | d.classStyle;
      wc.lpfnWndProc = d.proc;
      wc.cbWndExtra = d.extra;
      wc.lpszClassName = d.name;
      if (d.withState)
        RegisterControlClass(&wc, d.withState);
      else
        RegisterClassInternal(&wc, true);
    }
    RegisterListClasses();
    RegisterMenuClass();
    RegisterCommonControlClasses();
    RegisterListViewClass();
    RegisterTreeViewClass();
  });
}

}  // namespace plat::win
