// The dialog manager: dialogs from templates, modal loops, the default dialog procedure,
// keyboard navigation, dialog item helpers and message boxes.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/metrics.h"
#include "plat/resources.h"

namespace plat::win {

// Builds dialogs from templates, runs modal ones in a nested message loop and supplies the default
// handling of the Dialog class. CreateFromTemplate serves both modal and modeless dialogs: it
// makes the window, attaches its DialogState, creates the controls and then sends WM_INITDIALOG,
// and later code counts on that order. In the modal loop IsDialogMessageW sees each fetched
// message first and turns navigation keys and mnemonics into focus changes, clicks or commands.
// EndDialog marks the state as ended, and the loop then destroys the window and returns the
// result. Message boxes are templates built in memory that take the same path.
WORD MnemonicOf(const std::u16string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    // A doubled ampersand stands for a literal one and is skipped as a pair, so "A&&B &Copy"
    // answers 'C'.
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    char16_t c = text[i + 1];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return c;
  }
  return 0;
}

namespace {

// Null for a window that isn't a dialog, and also for a dialog still being created, before its
// state is attached.
DialogState* StateOf(HWND h) {
  auto w = Find(h);
  return w ? w->dialog.get() : nullptr;
}

// Answers a copy taken under the lock, so callers can send messages that add or remove children
// while they walk it. Tab order, groups and mnemonics follow the order of this list.
std::vector<HWND> Children(HWND dlg) {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> g(state().lock);
  auto w = FindLocked(dlg);
  if (w)
    for (DWORD c : w->children) out.push_back(W(c));
  return out;
}

bool Usable(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }

// The window that runs the dialog's keyboard (the direct child of dlg that holds h).
HWND DirectChild(HWND dlg, HWND h) {
  // A window nested deeper is lifted to the dialog's own child that contains it. A walk that
  // reaches a window without WS_CHILD ends with null, so a focus outside the dialog counts as no
  // starting point.
  while (h && GetParent(h) != dlg) {
    if (!(StyleOf(h) & WS_CHILD)) return nullptr;
    h = GetParent(h);
  }
  return h;
}

std::u16string TextOf(HWND h) {
  auto w = Find(h);
  if (!w) return {};
  int n = GetWindowTextLengthW(h);
  // One character more than the length, for the null that GetWindowTextW writes; the string is
  // then cut to what was really copied.
  std::u16string s(static_cast<size_t>(n) + 1, u'\0');
  int got = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(0, got)));
  return s;
}

// Focus to a control as the keyboard gives it: edits get their text selected.
void FocusControl(HWND dlg, HWND ctl) {
  if (!ctl) return;
  SetFocus(ctl);
  if (SendMessageW(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(ctl, EM_SETSEL, 0, -1);
  (void)dlg;
}

HWND FirstTabStop(HWND dlg) {
  for (HWND c : Children(dlg))
    if ((StyleOf(c) & WS_TABSTOP) && Usable(c)) return c;
  return nullptr;
}

// To the dialog procedure this looks like a button click. ctl is null when no control has the id.
void SendCommand(HWND dlg, WORD id, HWND ctl) {
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

// The first match in child order wins. True means that the key is used up, false that the caller
// should dispatch it.
bool HandleMnemonic(HWND dlg, WORD ch) {
  if (ch >= u'a' && ch <= u'z') ch = static_cast<WORD>(ch - 32);
  auto kids = Children(dlg);
  for (size_t i = 0; i < kids.size(); ++i) {
    HWND c = kids[i];
    // Hidden and disabled controls are passed over, except that a visible label keeps its letter
    // even when disabled.
    if (!Usable(c) && !(IsWindowVisible(c) && (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_STATIC))) continue;
    if (MnemonicOf(TextOf(c)) != ch) continue;
    LRESULT code = SendMessageW(c, WM_GETDLGCODE, 0, 0);
    if (code & DLGC_STATIC) {
      // A label's letter moves to the next control that takes the focus.
      for (size_t k = i + 1; k < kids.size(); ++k)
        if (Usable(kids[k]) && !(SendMessageW(kids[k], WM_GETDLGCODE, 0, 0) & DLGC_STATIC)) {
          FocusControl(dlg, kids[k]);
          return true;
        }
      // The letter belongs to a label with no usable control after it; the key is used up all the
      // same.
      return true;
    }
    if (code & DLGC_BUTTON) {
      // The button takes the focus before the click, so the BN_CLICKED handler finds it there.
      SetFocus(c);
      SendMessageW(c, BM_CLICK, 0, 0);
    } else {
      FocusControl(dlg, c);
    }
    return true;
  }
  return false;
}

}  // namespace

// Climbs from h to the nearest window with dialog state, so a control in a nested dialog answers
// the inner one. A window without WS_CHILD ends the search, which keeps an owned popup from
// counting as part of its owner's dialog.
HWND DialogOf(HWND h) {
  while (h) {
    auto w = Find(h);
    if (!w) return nullptr;
    if (w->dialog) return h;
    if (!(w->style & WS_CHILD)) return nullptr;
    h = W(w->parent);
  }
  return nullptr;
}

// ---- Creation ---------------------------------------------------------------------------------

namespace {

// Where a top-level dialog goes: a DS_CENTER dialog centred on its owner (on the screen
// without one); over an owner of another process, the template's place counts from the
// owner's top left. Kept on the screen where it fits.
void PlaceDialog(HWND dlg, const DialogTemplate& t, HWND owner) {
  if (t.style & WS_CHILD) return;
  bool foreign = owner && IsForeignWindow(owner);
  if (!(t.style & DS_CENTER) && !foreign) return;
  RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT o{};
  bool hasOwner = owner && GetWindowRect(owner, &o);
  RECT r{};
  GetWindowRect(dlg, &r);
  LONG w = r.right - r.left, h = r.bottom - r.top;
  LONG x, y;
  if (t.style & DS_CENTER) {
    const RECT& c = hasOwner ? o : screen;
    // An owner from 100 to 300 and a width of 120 give (400 - 120) / 2 = 140, which leaves 40 on
    // each side.
    x = (c.left + c.right - w) / 2;
    y = (c.top + c.bottom - h) / 2;
  } else {
    x = o.left + t.x;
    y = o.top + t.y;
  }
  // Kept on the screen, its caption bar below the task bar where the dialog fits there.
  const LONG bar = (t.style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
  const LONG work = static_cast<LONG>(plat::GetDeviceSettingDword("TaskBarHeight", 26));
  // With a screen height of 320, a task bar of 26 and a caption of 24, a dialog 200 high may start
  // at 50 at the highest. One 280 high would end at 330, so its highest top is 0.
  const LONG highest = work + bar + h <= screen.bottom ? work + bar : 0;
  // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
  // doesn't allow. A dialog wider than the screen ends up at the left edge.
  x = std::clamp<LONG>(x, 0, std::max<LONG>(0, screen.right - w));
  y = std::clamp<LONG>(y, highest, std::max<LONG>(highest, screen.bottom - h));
  SetWindowPos(dlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateFromTemplate(HINSTANCE instance, const DialogTemplate& t, HWND owner, DLGPROC proc, LPARAM param,
                        bool modal) {
  RegisterSystemClasses();
  // Created hidden, so the dialog appears only once its controls exist and WM_INITDIALOG has run.
  DWORD style = t.style & ~WS_VISIBLE;
  HWND dlg = CreateWindowExW(t.exStyle, u"Dialog", t.caption.c_str(), style, t.x, t.y, t.cx, t.cy, owner,
                             (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(0)) : nullptr,
                             instance, nullptr);
  if (!dlg) return nullptr;
  PlaceDialog(dlg, t, owner);
  {
    auto w = Find(dlg);
    std::lock_guard<std::mutex> g(state().lock);
    // Messages sent from within CreateWindowExW come before this, so DefDlgProcW has to cope with
    // a missing state.
    w->dialog = std::make_unique<DialogState>();
    w->dialog->proc = proc;
    w->dialog->modal = modal;
    LONG_PTR p = reinterpret_cast<LONG_PTR>(proc);
    // The procedure is stored in the extra bytes as well, where a program can replace it through
    // DWLP_DLGPROC; DefDlgProcW looks there first.
    if (w->extra.size() >= static_cast<size_t>(DLGWINDOWEXTRA))
      std::memcpy(&w->extra[static_cast<size_t>(DWLP_DLGPROC)], &p, sizeof p);
  }
  for (auto& item : t.items) {
    HWND c = CreateWindowExW(item.exStyle, item.cls.c_str(), item.text.c_str(), item.style, item.x, item.y, item.cx,
                             item.cy, dlg, reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(static_cast<WORD>(item.id))),
                             instance, nullptr);
    if (!c) {
      // One failed control fails the whole dialog. Its error code is saved because DestroyWindow
      // may overwrite it.
      DWORD err = GetLastError();
      DestroyWindow(dlg);
      SetLastError(err);
      return nullptr;
    }
    // The class has to be checked too, because the same bits mean other things elsewhere: the
    // value 1 is SS_CENTER in a static. With several default buttons the last one in the template
    // wins.
    if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && item.cls.size() == 6 && UpperKey(item.cls) == u"BUTTON") {
      if (auto* ds = StateOf(dlg)) ds->defId = static_cast<WORD>(item.id);
    }
  }
  HWND first = FirstTabStop(dlg);
  // A nonzero answer asks the manager to set the focus; zero leaves it where the procedure put it.
  // The procedure may also have destroyed the control or the dialog, hence the IsWindow tests.
  if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && IsWindow(first))
    FocusControl(dlg, first);
  if (!IsWindow(dlg)) return nullptr;
  if (t.style & WS_VISIBLE) {
    auto* ds = StateOf(dlg);
    // A procedure may call EndDialog during WM_INITDIALOG, and such a dialog must not appear.
    if (!ds || !ds->ended) ShowWindow(dlg, SW_SHOW);
  }
  return dlg;
}

}  // namespace

// Returns as soon as the dialog is set up. The program's own message loop has to call
// IsDialogMessageW if the dialog is to have keyboard navigation.
HWND CreateDialogTemplate(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  return CreateFromTemplate(instance, tmpl, owner, proc, param, false);
}

INT_PTR DialogBoxTemplate(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  // The owner is the top-level window of the given window; it is disabled while the dialog
  // runs.
  HWND root = owner;
  while (root && (StyleOf(root) & WS_CHILD)) root = GetParent(root);
  // Remembered so that a window that was already disabled isn't enabled when the loop ends.
  bool disabled = root && IsWindowEnabled(root);
  // Done before the dialog is created, so the owner takes no input while WM_INITDIALOG runs.
  if (disabled) EnableWindow(root, FALSE);
  HWND dlg = CreateFromTemplate(instance, tmpl, root, proc, param, true);
  if (!dlg) {
    if (disabled) EnableWindow(root, TRUE);
    return -1;
  }
  auto w = Find(dlg);
  // A modal dialog is shown even when its template lacks WS_VISIBLE, unless it has already ended.
  if (!w->dialog->ended) ShowWindow(dlg, SW_SHOW);
  MSG msg;
  // Tested after each message: the loop ends through EndDialog, or through `dead` when the window
  // was destroyed in another way.
  while (!w->dialog->ended && !w->dead) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0) {
      // A zero answer means WM_QUIT. It is posted again so that the loop outside this one ends as
      // well.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (r < 0) break;
    if (!IsDialogMessageW(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  INT_PTR result = w->dialog ? w->dialog->result : 0;
  // The owner is enabled before the dialog is destroyed, so that it can take the activation back.
  if (disabled) EnableWindow(root, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefDlgProcW(hwnd, msg, wp, lp); }

}  // namespace plat::win

using namespace plat::win;

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  const DialogTemplate* t = FindDialogTemplate(hInstance, lpTemplateName);
  // A missing template answers -1, the same as a dialog that couldn't be created.
  if (!t) return -1;
  return DialogBoxTemplate(hInstance, *t, hWndParent, lpDialogFunc, dwInitParam);
}

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  const DialogTemplate* t = FindDialogTemplate(hInstance, lpTemplateName);
  if (!t) return nullptr;
  return CreateDialogTemplate(hInstance, *t, hWndParent, lpDialogFunc, dwInitParam);
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  auto w = Find(hDlg);
  if (!w || !w->dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Nothing is destroyed here: a modal dialog goes away once its loop sees this flag, while a
  // modeless one is only hidden and still needs DestroyWindow.
  w->dialog->ended = true;
  w->dialog->result = nResult;
  // The owner is enabled before the dialog is hidden, so there is an enabled window to activate
  // next.
  if (w->dialog->modal && w->owner) EnableWindow(W(w->owner), TRUE);
  ShowWindow(hDlg, SW_HIDE);
  PostMessageW(hDlg, WM_NULL, 0, 0);  // wakes the dialog's loop
  return TRUE;
}

// The dialog's own procedure goes first. A zero answer from it leads to the default handling
// below.
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hDlg);
  if (!w) return 0;
  DialogState* ds = w->dialog.get();
  DLGPROC proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hDlg, DWLP_DLGPROC));
  if (!proc && ds) proc = ds->proc;
  // Cleared before the procedure runs, so that a result left by an earlier message isn't returned
  // for this one.
  SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, 0);
  INT_PTR r = proc ? proc(hDlg, Msg, wParam, lParam) : 0;
  // The procedure may have destroyed the dialog, and its state must not be touched after that.
  if (!IsWindow(hDlg)) return r;
  if (r) {
    // For these messages the procedure's return value is itself the result, such as a brush. For
    // the others nonzero only means handled, and the result is what the procedure stored in
    // DWLP_MSGRESULT.
    switch (Msg) {
      case WM_CTLCOLORMSGBOX:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSCROLLBAR:
      case WM_CTLCOLORSTATIC:
      case WM_INITDIALOG:
        return r;
      default:
        return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
    }
  }
  switch (Msg) {
    case WM_INITDIALOG:
      return 0;
    case WM_CLOSE: {
      // Not handled by the procedure: the cancel command (unless a Cancel button is there
      // and disabled).
      HWND cancel = GetDlgItem(hDlg, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ACTIVATE:
      if (!ds) break;
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND f = GetFocus();
        // Remembered so that the focus can return to the same control when the dialog is activated
        // again.
        if (f && IsChild(hDlg, f)) ds->lastFocus = f;
      } else {
        HWND f = ds->lastFocus && IsWindow(ds->lastFocus) && IsChild(hDlg, ds->lastFocus) ? ds->lastFocus : nullptr;
        HWND cur = GetFocus();
        // A focus that is already inside the dialog is left where it is.
        if (cur && IsChild(hDlg, cur)) return 0;
        if (!f) f = FirstTabStop(hDlg);
        SetFocus(f ? f : hDlg);
      }
      return 0;
    case WM_SETFOCUS: {
      // The dialog hands the focus on to the control that had it last, if that still exists, or
      // else to the first tab stop. It keeps the focus itself only when there is neither.
      HWND f = ds && ds->lastFocus && IsWindow(ds->lastFocus) && IsChild(hDlg, ds->lastFocus) ? ds->lastFocus
                                                                                              : FirstTabStop(hDlg);
      if (f) SetFocus(f);
      return 0;
    }
    case DM_GETDEFID:
      // DC_HASDEFID in the high word marks a real answer. Without it Enter falls back to IDOK, so
      // a default id of 0 counts as none.
      return ds && ds->defId ? MAKELRESULT(ds->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID: {
      if (!ds) return FALSE;
      WORD old = ds->defId;
      ds->defId = static_cast<WORD>(wParam);
      HWND ob = old ? GetDlgItem(hDlg, old) : nullptr;
      HWND nb = ds->defId ? GetDlgItem(hDlg, ds->defId) : nullptr;
      // The default look moves from the old button to the new one. Each is asked for its dialog
      // code first, so a control that isn't a push button keeps its style.
      if (ob && ob != nb && (SendMessageW(ob, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
        SendMessageW(ob, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (nb && (SendMessageW(nb, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON))
        SendMessageW(nb, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      HWND target =
          LOWORD(lParam) ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hDlg, GetFocus(), wParam ? TRUE : FALSE);
      FocusControl(hDlg, target);
      return 0;
    }
    case WM_ERASEBKGND: {
      // The dialog's background: the brush its procedure answers to WM_CTLCOLORDLG.
      auto dc = reinterpret_cast<HDC>(wParam);
      if (!dc) return 0;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      // The text and background colours are set before the procedure is asked, so it can override
      // them on the same dc.
      auto brush = reinterpret_cast<HBRUSH>(SendMessageW(hDlg, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hDlg)));
      RECT rc;
      GetClientRect(hDlg, &rc);
      FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_WINDOW));
      return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMMAND:
    case WM_NOTIFY:
      // Zero leaves the choice to the sender; WM_ERASEBKGND above then uses the window brush.
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hDlg, Msg, wParam, lParam);
}

// ---- Keyboard navigation ----------------------------------------------------------------------

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  auto kids = Children(hDlg);
  if (kids.empty()) return nullptr;
  hCtl = DirectChild(hDlg, hCtl);
  size_t n = kids.size();
  // Without a starting control, forward begins at the last child so that the first step lands on
  // 0, and backward begins at 0 so that it lands on the last.
  size_t start = n - 1;
  if (hCtl) {
    auto it = std::find(kids.begin(), kids.end(), hCtl);
    if (it != kids.end()) start = static_cast<size_t>(it - kids.begin());
  } else if (bPrevious) {
    start = 0;
  }
  for (size_t k = 1; k <= n; ++k) {
    // Adding n first keeps the unsigned value from going below zero: with 4 children, backward
    // from 0 gives (0 + 4 - 1) % 4 = 3. At k = n the search is back at the start, so a lone tab
    // stop answers itself.
    size_t i = bPrevious ? (start + n - k) % n : (start + k) % n;
    if ((StyleOf(kids[i]) & WS_TABSTOP) && Usable(kids[i])) return kids[i];
  }
  return hCtl;
}

HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  auto kids = Children(hDlg);
  hCtl = DirectChild(hDlg, hCtl);
  auto it = std::find(kids.begin(), kids.end(), hCtl);
  if (it == kids.end()) return nullptr;
  size_t pos = static_cast<size_t>(it - kids.begin());
  // The group: from the nearest control with WS_GROUP at or before pos, to before the next.
  size_t first = pos;
  while (first > 0 && !(StyleOf(kids[first]) & WS_GROUP)) --first;
  size_t last = pos;
  while (last + 1 < kids.size() && !(StyleOf(kids[last + 1]) & WS_GROUP)) ++last;
  size_t n = last - first + 1;
  for (size_t k = 1; k <= n; ++k) {
    // Wraps inside the group. For children 2 to 4, forward from 4 gives 2 + (2 + 1) % 3 = 2, and
    // backward from 2 gives 2 + (0 + 3 - 1) % 3 = 4.
    size_t i = first + (bPrevious ? (pos - first + n - k) % n : (pos - first + k) % n);
    // WS_TABSTOP isn't required here: automatic radio buttons lose it with their check, and the
    // arrow keys must still reach them.
    if (Usable(kids[i])) return kids[i];
  }
  return hCtl;
}

// TRUE means that the message has been dealt with, dispatching included, so the caller must not
// dispatch it again. FALSE means that it belongs to a window outside the dialog and hasn't been
// touched.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  if (!lpMsg || !hDlg) return FALSE;
  if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
  HWND target = lpMsg->hwnd;
  auto dispatch = [&] {
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
  };
  switch (lpMsg->message) {
    case WM_KEYDOWN: {
      LRESULT code = SendMessageW(target, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
      // Tested before any navigation, so such a control receives even Tab and Escape.
      if (code & DLGC_WANTALLKEYS) return dispatch();
      switch (lpMsg->wParam) {
        case VK_TAB:
          if (code & DLGC_WANTTAB) return dispatch();
          FocusControl(hDlg, GetNextDlgTabItem(hDlg, GetFocus(), KeyDown(VK_SHIFT)));
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) return dispatch();
          bool back = lpMsg->wParam == VK_LEFT || lpMsg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(hDlg, GetFocus(), back);
          if (next && next != GetFocus()) {
            FocusControl(hDlg, next);
            LRESULT nc = SendMessageW(next, WM_GETDLGCODE, 0, 0);
            // Moving onto an automatic radio button also checks it, through BM_CLICK, so the
            // parent gets BN_CLICKED as well. Other controls only take the focus.
            if ((nc & DLGC_RADIOBUTTON) && (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
              SendMessageW(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN: {
          HWND f = GetFocus();
          LRESULT fc = f ? SendMessageW(f, WM_GETDLGCODE, 0, 0) : 0;
          // Enter on a focused push button sends that button's command instead of the default one.
          // If the button is disabled, nothing is sent but the key is used up.
          if (f && IsChild(hDlg, f) && (fc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            if (IsWindowEnabled(f)) SendCommand(hDlg, static_cast<WORD>(GetDlgCtrlID(f)), f);
            return TRUE;
          }
          LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
          if (HIWORD(def) == DC_HASDEFID) {
            HWND b = GetDlgItem(hDlg, LOWORD(def));
            // A default id without a control still sends its command, with a null handle; only a
            // disabled button holds it back.
            if (!b || IsWindowEnabled(b)) SendCommand(hDlg, LOWORD(def), b);
          } else {
            SendCommand(hDlg, IDOK, nullptr);
          }
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND cancel = GetDlgItem(hDlg, IDCANCEL);
          if (!cancel || IsWindowEnabled(cancel)) SendCommand(hDlg, IDCANCEL, cancel);
          return TRUE;
        }
        default:
          return dispatch();
      }
    }
    case WM_CHAR: {
      LRESULT code = SendMessageW(target, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
      // A control that takes characters keeps plain letters, so a mnemonic needs Alt (WM_SYSCHAR)
      // while an edit has the focus. On a button the letter alone is enough.
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) return dispatch();
      // These keys act at WM_KEYDOWN, so their characters are dropped rather than looked up as
      // mnemonics.
      if (lpMsg->wParam == u'\t' || lpMsg->wParam == u'\r' || lpMsg->wParam == 0x1B) return TRUE;
      if (HandleMnemonic(hDlg, static_cast<WORD>(lpMsg->wParam))) return TRUE;
      return dispatch();
    }
    case WM_SYSCHAR:
      if (HandleMnemonic(hDlg, static_cast<WORD>(lpMsg->wParam))) return TRUE;
      return dispatch();
    default:
      return dispatch();
  }
}

// ---- Items ------------------------------------------------------------------------------------

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  std::lock_guard<std::mutex> g(state().lock);
  auto w = FindLocked(hDlg);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (DWORD c : w->children) {
    auto x = state().windows.find(c);
    // Ids are compared as 16 bits, so -1 finds a control with id 0xFFFF. Only direct children are
    // searched, and the first match wins.
    if (x != state().windows.end() && static_cast<WORD>(x->second->id) == static_cast<WORD>(nIDDlgItem)) return W(c);
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetDlgCtrlID(HWND hWnd) { return static_cast<int>(IdOf(hWnd)); }

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? SendMessageW(c, Msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? SetWindowTextW(c, lpString) : FALSE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  // Cleared first, so the caller has an empty string even when the control doesn't exist.
  if (lpString && cchMax > 0) lpString[0] = 0;
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? static_cast<UINT>(GetWindowTextW(c, lpString, cchMax)) : 0;
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  std::u16string s;
  bool neg = bSigned && static_cast<int>(uValue) < 0;
  // Widened before the sign is changed, because the positive form of -2147483648 doesn't fit in an
  // int.
  unsigned long long v =
      neg ? static_cast<unsigned long long>(-static_cast<long long>(static_cast<int>(uValue))) : uValue;
  // Runs at least once, so 0 gives "0". Each digit goes in front of the others: 305 grows as "5",
  // "05", "305".
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v);
  if (neg) s.insert(s.begin(), u'-');
  return SetDlgItemTextW(hDlg, nIDDlgItem, s.c_str());
}

// Accepts spaces, a minus if bSigned, digits and more spaces. Anything else answers 0 with
// *lpTranslated FALSE, which is how a caller tells a failure from a real 0.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated) *lpTranslated = FALSE;
  WCHAR buf[64];
  // A length of zero may just mean an empty control, so only a missing one returns here. Empty
  // text fails at the digit test below.
  if (!GetDlgItemTextW(hDlg, nIDDlgItem, buf, 64) && !GetDlgItem(hDlg, nIDDlgItem)) return 0;
  size_t i = 0;
  while (buf[i] == u' ') ++i;
  bool neg = false;
  if (bSigned && buf[i] == u'-') neg = true, ++i;
  if (buf[i] < u'0' || buf[i] > u'9') return 0;
  unsigned long long v = 0;
  for (; buf[i] >= u'0' && buf[i] <= u'9'; ++i) {
    v = v * 10 + static_cast<unsigned>(buf[i] - u'0');
    // Checked after each digit, so v can't overflow its 64 bits. A signed 2147483648 passes here
    // for the sake of -2147483648; without the minus it is turned down further below.
    if (v > (bSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  while (buf[i] == u' ') ++i;
  if (buf[i]) return 0;
  if (bSigned && !neg && v > 0x7FFFFFFFull) return 0;
  if (lpTranslated) *lpTranslated = TRUE;
  // A negative value comes back as its 32-bit pattern: -5 is 0xFFFFFFFB, which the caller casts to
  // int.
  return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND c = GetDlgItem(hDlg, nIDButton);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  HWND c = GetDlgItem(hDlg, nIDButton);
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  // Each button in the range gets a message, because BM_SETCHECK doesn't clear the others. Ids
  // without a control are skipped, and a check id outside the range clears them all.
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    if (HWND c = GetDlgItem(hDlg, id))
      SendMessageW(c, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

// ---- Message boxes ----------------------------------------------------------------------------

namespace {

// Lives on the stack of MessageBoxW and is reached through DWLP_USER. That works because
// DialogBoxTemplate doesn't return before the box has ended.
struct BoxInfo {
  UINT type;
  bool hasCancel;
  int only;  // the id of a single button, else 0
};

INT_PTR MessageBoxProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      auto* info = reinterpret_cast<BoxInfo*>(lp);
      if (UINT icon = info->type & MB_ICONMASK)
        SendDlgItemMessageW(dlg, 0xFFFE, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(MessageBoxIcon(icon)));
      LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
      // The focus goes to the default button, which needn't be the first tab stop; the FALSE below
      // keeps the manager from moving it.
      if (HWND b = GetDlgItem(dlg, LOWORD(def))) SetFocus(b);
      if (info->type & MB_SETFOREGROUND) SetForegroundWindow(dlg);
      return FALSE;
    }
    case WM_COMMAND: {
      auto* info = reinterpret_cast<BoxInfo*>(GetWindowLongPtrW(dlg, DWLP_USER));
      WORD id = LOWORD(wp);
      if (id == IDCANCEL && !info->hasCancel) {
        // Esc and closing answer the only button of an OK box; other boxes without Cancel
        // ignore them.
        if (info->only) EndDialog(dlg, info->only);
        return TRUE;
      }
      // A command for IDOK with no control behind it is ignored in a box without an OK button.
      if (id == IDOK && !lp && !GetDlgItem(dlg, IDOK)) return TRUE;
      // Only the id of a control in the box ends it, and that id becomes the result of
      // MessageBoxW.
      if (GetDlgItem(dlg, id)) EndDialog(dlg, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  struct Button {
    int id;
    const char16_t* text;
  };
  std::vector<Button> buttons;
  switch (uType & MB_TYPEMASK) {
    case MB_OKCANCEL:
      buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
      break;
    case MB_YESNO:
      buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
      break;
    case MB_RETRYCANCEL:
      buttons = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
      break;
    default:
      buttons = {{IDOK, u"OK"}};
      break;
  }
  size_t def = (uType & MB_DEFMASK) >> 8;
  // The index comes from the bits at 0x100 and up, so MB_DEFBUTTON2 gives 1. One past the last
  // button falls back to the first: MB_DEFBUTTON3 on a Yes/No box gives 2, which becomes 0.
  if (def >= buttons.size()) def = 0;
  DialogTemplate t;
  t.caption = lpCaption ? lpCaption : u"Error";
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME | DS_CENTER;
  t.exStyle = (uType & MB_TOPMOST) ? WS_EX_TOPMOST : 0;
  // DS_CENTER makes PlaceDialog work out the position, so x and y here aren't where the box ends
  // up.
  t.x = 10;
  t.y = 80;
  t.cx = 220;
  t.cy = 120;
  if (uType & MB_ICONMASK)
    t.items.push_back({u"STATIC", std::u16string(), 0xFFFE, WS_CHILD | WS_VISIBLE | SS_ICON | (uType & MB_ICONMASK), 0,
                       8, 8, 32, 32});
  // The text takes the icon's column when the box has no icon.
  const int textLeft = (uType & MB_ICONMASK) ? 48 : 8;
  // SS_NOPREFIX shows an ampersand in the message as it is. The width leaves the right edge at 212
  // with or without an icon.
  t.items.push_back({u"STATIC", lpText ? lpText : u"", 0xFFFF, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                     textLeft, 8, 212 - textLeft, 64});
  int x = 8;
  for (size_t i = 0; i < buttons.size(); ++i) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // WS_GROUP on the first button alone puts the buttons in one group, so the arrow keys move
    // among them.
    if (i == 0) style |= WS_GROUP;
    t.items.push_back({u"BUTTON", buttons[i].text, buttons[i].id, style, 0, x, 88, 64, 24});
    // A button is 64 wide with a gap of 6, so three start at 8, 78 and 148 and the last ends at
    // 212, level with the text.
    x += 70;
  }
  BoxInfo info{uType, false, buttons.size() == 1 ? buttons[0].id : 0};
  for (auto& b : buttons)
    if (b.id == IDCANCEL) info.hasCancel = true;
  // Answers the id of the chosen button, or -1 when the box couldn't be created.
  INT_PTR r = DialogBoxTemplate(nullptr, t, hWnd, MessageBoxProc, reinterpret_cast<LPARAM>(&info));
  return static_cast<int>(r);
}
