// The sample dialog program (see sample_dialog.h).
#include "sample_dialog.h"

#include <chrono>
#include <thread>

#include "plat/commctrl.h"
#include "plat/gdi.h"
#include "plat/kernel.h"

namespace sample {
namespace {

// Reads at most 31 characters plus the terminator. A failed call gives n = 0 and so an empty
// string, which matches no class in CodeName and makes it fall back to the number.
const std::string Name(HWND h) {
  WCHAR buf[32];
  int n = GetClassNameW(h, buf, 32);
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(buf[i]));
  return s;
}

// A thread timer carries no window and no user data, so the callback finds the Program through the
// window titled "Sample" and the pointer in its DWLP_USER slot. A null pointer there means nothing
// is logged. The id itself stays out of the log; only a zero is marked.
void CALLBACK ThreadTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  auto* p = reinterpret_cast<Program*>(GetWindowLongPtrW(FindWindowW(nullptr, u"Sample"), DWLP_USER));
  if (p)
    p->Add(std::string("thread-timer hwnd=") + (hwnd ? "set" : "null") + " msg=" + std::to_string(msg) +
           (id ? "" : " id=0"));
}

// Runs inside SampleProc's DialogBoxParamW call and writes to the same log. The Program pointer
// comes in as WM_INITDIALOG's lParam and is kept in DWLP_USER, so p is null for earlier messages;
// those fall to the default case, which doesn't touch it.
INT_PTR NestedProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Program*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      reinterpret_cast<Program*>(lp)->Add("nested init");
      return TRUE;
    case WM_TIMER:
      p->Add("nested timer " + std::to_string(wp));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        p->Add("nested end " + std::to_string(LOWORD(wp)));
        // 77 and 78 become DialogBoxParamW's result and end up in nestedResult, where they can't
        // be mistaken for the ids IDOK (1) and IDCANCEL (2).
        EndDialog(dlg, LOWORD(wp) == IDOK ? 77 : 78);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// Dialog procedure for the templates ExplorerProcOf doesn't claim. Nearly every case logs what
// arrived, then reacts according to the atomic switches in Program, which another thread may set
// while the dialog runs. p is null until WM_INITDIALOG has stored it, so a case that can run
// earlier must not use it.
INT_PTR SampleProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Program*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      p = reinterpret_cast<Program*>(lp);
      p->dialog = dlg;
      // Typing past 8 characters makes the edit send EN_MAXTEXT, which the WM_COMMAND case logs.
      SendDlgItemMessageW(dlg, 1002, EM_LIMITTEXT, 8, 0);
      // The same procedure serves several templates, so the list view is filled only where the
      // template has one.
      if (HWND view = GetDlgItem(dlg, 1016)) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.cx = 160;
        col.pszText = const_cast<LPWSTR>(u"Profile Name");
        SendMessageW(view, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
        int row = 0;
        for (const char16_t* t : {u"Home", u"Office", u"Cafe"}) {
          LVITEMW it{};
          it.mask = LVIF_TEXT | LVIF_PARAM;
          it.iItem = row;
          it.pszText = const_cast<LPWSTR>(t);
          // iItem was set before this increment, so rows 0, 1 and 2 carry the params 100, 200 and
          // 300.
          it.lParam = 100 * ++row;
          SendMessageW(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        }
      }
      // Control 1070 stands for its whole group: when it exists, 1071, 1080, 1081, 1090 and 1091
      // are filled without a check of their own.
      if (HWND list = GetDlgItem(dlg, 1070)) {
        for (auto* t : {u"Gamma", u"alpha", u"Beta"}) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        HWND combo = GetDlgItem(dlg, 1080);
        LPARAM data = 11;
        for (auto* t : {u"One", u"Two", u"Three"}) {
          auto i = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
          // The index comes from CB_ADDSTRING because a sorting combo box may not append. The data
          // thus stays with its text: One 11, Two 22, Three 33.
          SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
          data += 11;
        }
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        SendDlgItemMessageW(dlg, 1081, CB_LIMITTEXT, 5, 0);
        SendDlgItemMessageW(dlg, 1071, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"quiet"));
        // The low word is the minimum and the high word the maximum, so the bar runs from 0 to 5.
        SendDlgItemMessageW(dlg, 1090, PBM_SETRANGE, 0, MAKELPARAM(0, 5));
        int at = 0;
        for (const char16_t* t : {u"Certs", u"PACs"}) {
          TCITEMW item{};
          item.mask = TCIF_TEXT;
          item.pszText = const_cast<LPWSTR>(t);
          SendDlgItemMessageW(dlg, 1091, TCM_INSERTITEMW, static_cast<WPARAM>(at++), reinterpret_cast<LPARAM>(&item));
        }
      }
      // Without a callback the timer arrives as WM_TIMER with wp 7, once a second, also while a
      // nested modal loop on this thread dispatches messages.
      SetTimer(dlg, 7, 1000, nullptr);
      // wp is the control due to get the focus; returning TRUE lets the dialog manager set it
      // there.
      p->Add("init focus-param " + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(wp))));
      return TRUE;
    case WM_TIMER:
      p->Add("timer " + std::to_string(wp));
      return TRUE;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      // Every notification structure starts with an NMHDR, so the sender's id can be read before
      // choosing the full type.
      if (hdr->idFrom == 1016) {
        // The list view's notifications with their item (and states, key or column).
        auto* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
        std::string e = "lv ";
        switch (hdr->code) {
          case LVN_ITEMCHANGING:
            // An item that goes from no state to focused and selected logs as "0>3", since
            // LVIS_FOCUSED is 1 and LVIS_SELECTED is 2.
            e += "ITEMCHANGING " + std::to_string(nm->iItem) + " " + std::to_string(nm->uOldState) + ">" +
                 std::to_string(nm->uNewState);
            break;
          case LVN_ITEMCHANGED:
            e += "ITEMCHANGED " + std::to_string(nm->iItem) + " " + std::to_string(nm->uOldState) + ">" +
                 std::to_string(nm->uNewState);
            break;
          case LVN_INSERTITEM:
            e += "INSERTITEM " + std::to_string(nm->iItem);
            break;
          case LVN_DELETEITEM:
            e += "DELETEITEM " + std::to_string(nm->iItem);
            break;
          case LVN_DELETEALLITEMS:
            e += "DELETEALLITEMS";
            break;
          case LVN_COLUMNCLICK:
            e += "COLUMNCLICK " + std::to_string(nm->iSubItem);
            break;
          case LVN_ITEMACTIVATE:
            e += "ITEMACTIVATE " + std::to_string(nm->iItem) + " param=" + std::to_string(nm->lParam);
            break;
          case LVN_KEYDOWN:
            // A key notification has its own layout behind the header, so lp is cast again instead
            // of reading nm.
            e += "KEYDOWN " + std::to_string(reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey);
            break;
          // The common NM_ codes are negative while hdr->code is unsigned, hence the cast. The
          // default case casts back, so an unlisted NM_SETFOCUS logs as -7.
          case static_cast<UINT>(NM_CLICK):
            e += "NM_CLICK " + std::to_string(nm->iItem);
            break;
          case static_cast<UINT>(NM_DBLCLK):
            e += "NM_DBLCLK " + std::to_string(nm->iItem);
            break;
          case static_cast<UINT>(NM_RETURN):
            e += "NM_RETURN";
            break;
          default:
            e += std::to_string(static_cast<int>(hdr->code));
        }
        p->Add(e);
        return TRUE;
      }
      std::string code = hdr->code == TCN_SELCHANGE     ? "TCN_SELCHANGE"
                         : hdr->code == TCN_SELCHANGING ? "TCN_SELCHANGING"
                                                        : std::to_string(static_cast<int>(hdr->code));
      p->Add("notify " + std::to_string(hdr->idFrom) + " " + code);
      if (hdr->code == TCN_SELCHANGING && p->keepTab) {
        // The control reads its answer from DWLP_MSGRESULT; the TRUE returned below only says the
        // message was handled. A TRUE answer here stops the tab change.
        SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return TRUE;
    }
    case WM_INITMENUPOPUP:
      p->Add("initmenupopup");
      return TRUE;
    case WM_DRAWITEM: {
      // The owner-drawn button: red, blue while pushed, a white bar when it has the focus.
      auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (dis->CtlID != 1042) return FALSE;
      HBRUSH b = CreateSolidBrush((dis->itemState & ODS_SELECTED) ? RGB(0, 0, 255) : RGB(255, 0, 0));
      FillRect(dis->hDC, &dis->rcItem, b);
      // The solid brush is made for each drawing and must be freed here, while the system colour
      // brush used for the bar belongs to the system and is not deleted.
      DeleteObject(b);
      if (dis->itemState & ODS_FOCUS) {
        // The bottom edge is exclusive: for a button from 0 to 20 the bar covers rows 17, 18 and
        // 19.
        RECT bar{dis->rcItem.left, dis->rcItem.bottom - 3, dis->rcItem.right, dis->rcItem.bottom};
        FillRect(dis->hDC, &bar, GetSysColorBrush(COLOR_WINDOW));
      }
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      // The name label in white on green.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lp)) == 1050) {
        // The dialog paints with the brush after this case returns, so it has to outlive the call.
        // Making it once also avoids a new brush for each repaint.
        static HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
        return reinterpret_cast<INT_PTR>(green);
      }
      return FALSE;
    case WM_CONTEXTMENU: {
      HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(p->menu.load()));
      // With TPM_RETURNCMD the result is the chosen command id, or 0 for none, and no WM_COMMAND
      // follows. Without it the choice arrives as WM_COMMAND and r only tells whether the call
      // succeeded.
      BOOL r = TrackPopupMenu(GetSubMenu(bar, 0), p->menuReturnsCommand ? TPM_RETURNCMD : 0, GET_X_LPARAM(lp),
                              GET_Y_LPARAM(lp), 0, dlg, nullptr);
      p->Add("menu " + std::to_string(r));
      DestroyMenu(bar);
      return TRUE;
    }
    case WM_HELP: {
      auto* hi = reinterpret_cast<const HELPINFO*>(lp);
      p->Add(std::string("help ") + (hi && hi->cbSize == sizeof(HELPINFO) && hi->iContextType == HELPINFO_WINDOW &&
                                             hi->hItemHandle == reinterpret_cast<HANDLE>(dlg)
                                         ? "window"
                                         : "other"));
      return TRUE;
    }
    case Program::kBusyUntilKeyUp: {
      p->Add("busy");
      MSG m;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Peeking with PM_NOREMOVE leaves the key release queued for the normal loop. Until then
      // this thread dispatches no posted messages, so input piles up behind this case.
      while (!PeekMessageW(&m, nullptr, WM_KEYUP, WM_KEYUP, PM_NOREMOVE) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return TRUE;
    }
    case WM_CLOSE:
      p->Add("close " + std::to_string(wp));
      // FALSE passes the message on to the default dialog handling, which turns it into an
      // IDCANCEL command and so ends the dialog below. TRUE swallows it.
      return p->ignoreClose ? TRUE : FALSE;
    case WM_COMMAND: {
      WORD id = LOWORD(wp), code = HIWORD(wp);
      HWND ctl = reinterpret_cast<HWND>(lp);
      p->Add("cmd " + std::to_string(id) + " " + CodeName(ctl, code) + (ctl ? "" : " no-control"));
      if (code == EN_SETFOCUS && id == p->selectOnFocus) SendMessageW(ctl, EM_SETSEL, 0, -1);
      if (id == 1040 && code == BN_CLICKED) {
        // Blocks this case until NestedProc ends its dialog, while the nested loop keeps
        // dispatching this thread's messages, the outer timer included.
        p->nestedResult = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(102), dlg, NestedProc, reinterpret_cast<LPARAM>(p));
      } else if (id == 1041 && code == BN_CLICKED) {
        p->messageBoxAnswer = MessageBoxW(dlg, u"Save changes?", u"Sample question", MB_YESNO | MB_ICONQUESTION);
      } else if (id == 1042 && code == BN_CLICKED) {
        // Arms a thread timer (no window) whose callback runs in whichever loop runs.
        SetTimer(nullptr, 0x5555, 500, ThreadTimerProc);
      } else if ((id == IDOK && ctl) || id == IDCANCEL) {
        // IDOK without a control (Enter with no default button) is only recorded.
        EndDialog(dlg, id);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// The same number means different things per control class: 1 is LBN_SELCHANGE from a list box and
// CBN_SELCHANGE from a combo box. So the class picks the table, and a code or class not listed
// falls through to the plain number.
std::string CodeName(HWND ctl, WORD code) {
  if (!ctl) return std::to_string(code);
  std::string cls = Name(ctl);
  if (cls == "EDIT") {
    switch (code) {
      case EN_SETFOCUS:
        return "EN_SETFOCUS";
      case EN_KILLFOCUS:
        return "EN_KILLFOCUS";
      case EN_CHANGE:
        return "EN_CHANGE";
      case EN_UPDATE:
        return "EN_UPDATE";
      case EN_MAXTEXT:
        return "EN_MAXTEXT";
    }
  } else if (cls == "LISTBOX") {
    switch (static_cast<short>(code)) {
      case LBN_SELCHANGE:
        return "LBN_SELCHANGE";
      case LBN_DBLCLK:
        return "LBN_DBLCLK";
      case LBN_SETFOCUS:
        return "LBN_SETFOCUS";
      case LBN_KILLFOCUS:
        return "LBN_KILLFOCUS";
    }
  } else if (cls == "COMBOBOX") {
    switch (static_cast<short>(code)) {
      case CBN_SELCHANGE:
        return "CBN_SELCHANGE";
      case CBN_SETFOCUS:
        return "CBN_SETFOCUS";
      case CBN_KILLFOCUS:
        return "CBN_KILLFOCUS";
      case CBN_EDITCHANGE:
        return "CBN_EDITCHANGE";
      case CBN_EDITUPDATE:
        return "CBN_EDITUPDATE";
      case CBN_DROPDOWN:
        return "CBN_DROPDOWN";
      case CBN_CLOSEUP:
        return "CBN_CLOSEUP";
      case CBN_SELENDOK:
        return "CBN_SELENDOK";
      case CBN_SELENDCANCEL:
        return "CBN_SELENDCANCEL";
    }
  } else if (cls == "BUTTON") {
    switch (code) {
      case BN_CLICKED:
        return "BN_CLICKED";
      case BN_DOUBLECLICKED:
        return "BN_DOUBLECLICKED";
      case BN_SETFOCUS:
        return "BN_SETFOCUS";
      case BN_KILLFOCUS:
        return "BN_KILLFOCUS";
    }
  }
  return std::to_string(code);
}

Program::Program(int dialog) : template_(dialog) {}

// Destroying a joinable std::thread ends the process, and the thread uses this object, so the
// destructor waits. It blocks for as long as the dialog stays open.
Program::~Program() {
  if (thread_.joinable()) thread_.join();
}

// The dialog is created and its messages are handled on the new thread, since a window belongs to
// the thread that makes it. Start must not be called again before Join: assigning over a joinable
// std::thread ends the process.
void Program::Start() {
  thread_ = std::thread([this] {
    DLGPROC proc = ExplorerProcOf(template_);
    result_ = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(template_), nullptr, proc ? proc : SampleProc,
                              reinterpret_cast<LPARAM>(this));
  });
}

// result_ has no lock; the join is what makes the thread's write visible here. Later calls skip
// the join and return the same value.
INT_PTR Program::Join() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

// Called from the dialog procedures on the program thread while another thread may read the log,
// so each access to log_ takes lock_.
void Program::Add(const std::string& entry) {
  std::lock_guard<std::mutex> g(lock_);
  log_.push_back(entry);
}

std::vector<std::string> Program::Log() {
  std::lock_guard<std::mutex> g(lock_);
  // Returns a copy made under the lock, so the caller can walk it while the dialog keeps logging.
  return log_;
}

void Program::ClearLog() {
  std::lock_guard<std::mutex> g(lock_);
  log_.clear();
}

// A match has to begin at position 0, so "timer 7" also finds "timer 70", and an empty prefix
// finds every entry.
std::vector<std::string> Program::LogOf(const std::string& prefix) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  for (auto& e : log_)
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

}  // namespace sample
