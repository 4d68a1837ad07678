// The page frame's main dialog, its page list and the slides between them.
#include "pageframe/pageframe.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "plat/metrics.h"
#include "plat/resources.h"

namespace {

// The style the Pocket PC layout adds to the main dialog: the shell shows no navigation
// Done button of its own.
constexpr LONG WS_NONAVDONEBUTTON = 0x00010000;
constexpr UINT kSlideTimer = 0x5F1D;
constexpr int kRowTextUnits = 256;

// Process-wide state of the frame.
WNDPROC g_listProc = nullptr;         // the page list's own procedure, saved when subclassed
std::atomic<HWND> g_mainWindow{nullptr};
PAGE_FRAME_HOST* g_host = nullptr;    // the host of the running frame
HWND g_menuBar = nullptr;             // the empty menu bar made for the main dialog

// A running slide (one at a time).
struct Slide {
  bool running = false;
  bool in = false;  // sliding in (else out)
  int frame = 0;    // the frame drawn last, 0..4
  int row = -1;
  HWND page = nullptr;
  LPARAM data = 0;
  std::vector<HWND> shownChildren;  // the page's children that were visible before
};
Slide g_slide;
// A page to open once the shown one has slid out (WM_PAGE_SHOW to the main dialog).
struct PendingOpen {
  bool pending = false;
  int row = -1;
  LPARAM data = 0;
};
PendingOpen g_pending;

HWND Wnd(DWORD value) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value)); }
DWORD Word(HWND h) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h)); }

PAGE_FRAME* Frame() { return g_host ? g_host->frame : nullptr; }
const PAGE_FRAME_PROGRAM& Program() { return *g_host->program; }

void ClearFrame(PAGE_FRAME* f) {
  std::memset(f, 0, sizeof(*f));
  f->size = PAGE_FRAME_SIZE;
  f->currentRow = -1;
  f->quitRow = -1;
  for (LONG& r : f->rowOfPage) r = -1;
}

std::u16string LoadText(UINT id) {
  WCHAR buf[kRowTextUnits] = {};
  LoadStringW(Program().instance, id, buf, kRowTextUnits);
  return buf;
}

HWND List(HWND main) { return GetDlgItem(main, IDC_PAGE_LIST); }

// The list item that shows a row number (its item data), or -1.
int ItemOfRow(HWND list, LONG row) {
  if (row < 0) return -1;
  const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = i;
    if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) && it.lParam == row) return i;
  }
  return -1;
}

LONG RowOfItem(HWND list, int item) {
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return -1;
  return static_cast<LONG>(it.lParam);
}

void SetItemState(HWND list, int item, UINT state, UINT mask) {
  LVITEMW it{};
  it.state = state;
  it.stateMask = mask;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

void SetChildrenShown(HWND page, bool shown) {
  if (!shown) {
    g_slide.shownChildren.clear();
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) {
        g_slide.shownChildren.push_back(c);
        ShowWindow(c, SW_HIDE);
      }
  } else {
    for (HWND c : g_slide.shownChildren)
      if (IsWindow(c)) ShowWindow(c, SW_SHOW);
    g_slide.shownChildren.clear();
  }
}

void SetBorder(HWND page, bool on) {
  LONG style = GetWindowLongW(page, GWL_STYLE);
  SetWindowLongW(page, GWL_STYLE, on ? (style | WS_BORDER) : (style & ~WS_BORDER));
}

RECT ClientOr(HWND main, LONG width, LONG height) {
  RECT rc{};
  if (!GetClientRect(main, &rc)) rc = RECT{0, 0, width, height};
  return rc;
}

void Repaint(HWND h) {
  InvalidateRect(h, nullptr, TRUE);
  UpdateWindow(h);
}

// Draws frame k of the running slide.
void DrawSlideFrame(HWND main) {
  const int k = g_slide.frame;
  if (g_slide.in) {
    const RECT rc = ClientOr(main, 240, 320);
    const int w = rc.right, h = rc.bottom - PAGE_FRAME_BAND;
    MoveWindow(g_slide.page, w - k * w / PAGE_FRAME_SLIDE_FRAMES, PAGE_FRAME_BAND, k * w / PAGE_FRAME_SLIDE_FRAMES, h,
               FALSE);
    Repaint(g_slide.page);
  } else {
    const RECT rc = ClientOr(main, 240, 302);
    const int w = rc.right;
    MoveWindow(g_slide.page, k * w / PAGE_FRAME_SLIDE_FRAMES, PAGE_FRAME_BAND, w - k * w / PAGE_FRAME_SLIDE_FRAMES,
               rc.bottom, FALSE);
    Repaint(main);
  }
}

void OpenRow(HWND main, int item, LPARAM data);

// The last step of a slide: the page in place (or gone) and the messages sent.
void FinishSlide(HWND main) {
  if (!g_slide.running) return;
  KillTimer(main, kSlideTimer);
  g_slide.running = false;
  PAGE_FRAME* f = Frame();
  HWND page = g_slide.page;
  HWND list = List(main);
  if (g_slide.in) {
    const RECT rc = ClientOr(main, 240, 320);
    SetBorder(page, false);
    MoveWindow(page, 0, PAGE_FRAME_BAND, rc.right, rc.bottom - PAGE_FRAME_BAND, FALSE);
    Repaint(page);
    SetChildrenShown(page, true);
    if (f) f->currentRow = g_slide.row;
    ShowWindow(list, SW_HIDE);
    ShowWindow(GetDlgItem(main, IDC_PAGE_BACK), SW_SHOW);
    SendMessageW(page, WM_PAGE_SHOW, 0, g_slide.data);
  } else {
    SetBorder(page, false);
    ShowWindow(page, SW_HIDE);
    SetChildrenShown(page, true);  // as they were, for the next show
    SendMessageW(page, WM_PAGE_HIDE, 0, 0);
    if (f) f->currentRow = -1;
    SetDlgItemTextW(main, IDC_PAGE_TITLE, LoadText(Program().titleString).c_str());
    ShowWindow(list, SW_SHOW);
    SetFocus(list);
    if (g_pending.pending) {
      g_pending.pending = false;
      const int item = ItemOfRow(list, g_pending.row);
      if (item >= 0) {
        SetItemState(list, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        SendMessageW(list, LVM_SETSELECTIONMARK, 0, item);
        OpenRow(main, item, g_pending.data);
      }
    }
  }
}

void StepSlide(HWND main) {
  if (!g_slide.running) return;
  if (g_slide.frame + 1 >= PAGE_FRAME_SLIDE_FRAMES) {
    FinishSlide(main);
    return;
  }
  ++g_slide.frame;
  DrawSlideFrame(main);
}

// Shows the page of a row: it slides in from the right over the list. Only while no page is
// shown.
void ShowPage(HWND main, LONG row, LPARAM data) {
  PAGE_FRAME* f = Frame();
  if (!f || f->currentRow != -1 || g_slide.running || row < 0 || row >= PAGE_FRAME_MAX_PAGES) return;
  HWND page = Wnd(f->pageWindows[row]);
  if (!page) return;
  g_slide.running = true;
  g_slide.in = true;
  g_slide.frame = 0;
  g_slide.row = row;
  g_slide.page = page;
  g_slide.data = data;
  const RECT rc = ClientOr(main, 240, 320);
  MoveWindow(page, rc.right, PAGE_FRAME_BAND, 0, rc.bottom - PAGE_FRAME_BAND, FALSE);
  ShowWindow(page, SW_SHOW);
  SetChildrenShown(page, false);
  SetBorder(page, true);
  DrawSlideFrame(main);
  SetTimer(main, kSlideTimer, PAGE_FRAME_SLIDE_MS, nullptr);
}

// Slides the shown page out; 1 when a page was shown, 0 when none was.
int HidePage(HWND main) {
  // A slide-out that ends opens the page asked for meanwhile: finish that one too.
  while (g_slide.running) FinishSlide(main);
  PAGE_FRAME* f = Frame();
  if (!f || f->currentRow < 0 || f->currentRow >= PAGE_FRAME_MAX_PAGES) return 0;
  HWND page = Wnd(f->pageWindows[f->currentRow]);
  ShowWindow(GetDlgItem(main, IDC_PAGE_BACK), SW_HIDE);
  if (!page) {
    f->currentRow = -1;
    ShowWindow(List(main), SW_SHOW);
    return 1;
  }
  g_slide.running = true;
  g_slide.in = false;
  g_slide.frame = 0;
  g_slide.row = f->currentRow;
  g_slide.page = page;
  g_slide.data = 0;
  SetChildrenShown(page, false);
  SetBorder(page, true);
  DrawSlideFrame(main);
  SetTimer(main, kSlideTimer, PAGE_FRAME_SLIDE_MS, nullptr);
  return 1;
}

bool PageShownOrComing() {
  PAGE_FRAME* f = Frame();
  return (f && f->currentRow != -1) || g_slide.running;
}

// Opens the row of a list item (the quit row ends the dialog).
void OpenRow(HWND main, int item, LPARAM data) {
  PAGE_FRAME* f = Frame();
  if (!f || PageShownOrComing()) return;
  HWND list = List(main);
  const LONG row = RowOfItem(list, item);
  if (row < 0) return;
  if (row == f->quitRow) {
    EndDialog(main, 0);
    return;
  }
  WCHAR text[kRowTextUnits] = {};
  LVITEMW it{};
  it.iSubItem = 0;
  it.pszText = text;
  it.cchTextMax = kRowTextUnits;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
  SetDlgItemTextW(main, IDC_PAGE_TITLE, text);
  SetItemState(list, item, LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SendMessageW(list, LVM_SETSELECTIONMARK, 0, -1);
  ShowPage(main, row, data);
  if (row < PAGE_FRAME_MAX_PAGES && f->pageWindows[row]) SetFocus(Wnd(f->pageWindows[row]));
}

// Opens the row that carries the selection mark; nothing without one.
void OpenSelected(HWND main) {
  if (PageShownOrComing()) return;
  const int mark = static_cast<int>(SendMessageW(List(main), LVM_GETSELECTIONMARK, 0, 0));
  if (mark < 0) return;
  OpenRow(main, mark, 0);
}

// Selects, marks and opens a list item.
void SelectAndOpen(HWND main, int item) {
  HWND list = List(main);
  SetItemState(list, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SendMessageW(list, LVM_SETSELECTIONMARK, 0, item);
  OpenRow(main, item, 0);
}

void Fill(HWND main) {
  PAGE_FRAME* f = Frame();
  HWND list = List(main);
  f->mainWindow = Word(main);
  std::memset(f->pageWindows, 0, sizeof(f->pageWindows));
  for (LONG& r : f->rowOfPage) r = -1;
  f->rowCount = 0;
  SetFocus(list);
  if (Program().createPages) Program().createPages(main, list, g_host);
  // The "Quit" row, numbered like a page.
  WCHAR text[kRowTextUnits] = {};
  PageFramePrint(text, kRowTextUnits, u"%d) %s", static_cast<int>(f->rowCount + 1),
                 LoadText(Program().quitString).c_str());
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_PARAM;
  it.iItem = static_cast<int>(f->rowCount);
  it.pszText = text;
  it.lParam = static_cast<LPARAM>(f->rowCount);
  SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  f->quitRow = static_cast<LONG>(f->rowCount);
  ++f->rowCount;
  for (DWORD p : f->pageWindows)
    if (p) ShowWindow(Wnd(p), SW_HIDE);
  ShowWindow(GetDlgItem(main, IDC_PAGE_BACK), SW_HIDE);
  f->currentRow = -1;
  SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  SetItemState(list, 0, LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SendMessageW(list, LVM_SETSELECTIONMARK, 0, -1);
  if (!g_listProc)
    g_listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PageListProc)));
}

// The list of pages keeps its top left corner and ends `margin` pixels above the window's
// bottom (and, `wide`, as far from its right edge); else it keeps its width.
void FitList(HWND main, bool wide, LONG margin) {
  RECT client{}, lr{};
  GetClientRect(main, &client);
  HWND list = List(main);
  GetWindowRect(list, &lr);
  POINT tl{lr.left, lr.top};
  ScreenToClient(main, &tl);
  const LONG width = wide ? client.right - margin - tl.x : lr.right - lr.left;
  MoveWindow(list, tl.x, tl.y, width, std::max<LONG>(0, client.bottom - margin - tl.y), TRUE);
}

// The input panel's information through the shell (record size 48); false when it cannot be read.
bool ReadInputPanel(const SHELL_RECORD& shell, SIPINFO* sip) {
  *sip = SIPINFO{};
  sip->cbSize = 48;
  return shell.SHSipInfo && shell.SHSipInfo(SPI_GETSIPINFO, sip->cbSize, sip, 0);
}

// The Pocket PC size: the visible desktop's width, and its height less the menu bar's unless
// the panel is on and docked (it then lies above the bar). Resized without moving.
void SizeToVisibleDesktop(HWND main, const SIPINFO& sip) {
  const int width = sip.rcVisibleDesktop.right - sip.rcVisibleDesktop.left;
  int height = sip.rcVisibleDesktop.bottom - sip.rcVisibleDesktop.top;
  if (!((sip.fdwFlags & SIPF_ON) && (sip.fdwFlags & SIPF_DOCKED))) height -= 26;
  SetWindowPos(main, nullptr, 0, 0, width, std::max(0, height), SWP_NOMOVE | SWP_NOZORDER);
}

// How far below a page's bottom edge a control may end and still be taken as reaching down to it.
constexpr LONG kReachesBottom = 8;

// The shown page takes the main dialog's new height; its controls that reach down to its
// bottom edge (the pages' lists) end as far above it as before, so they scroll within the
// smaller page instead of running under the input panel.
void FitShownPage(HWND main) {
  PAGE_FRAME* f = Frame();
  if (!f || g_slide.running || f->currentRow < 0 || f->currentRow >= PAGE_FRAME_MAX_PAGES) return;
  HWND page = Wnd(f->pageWindows[f->currentRow]);
  if (!page) return;
  RECT before{};
  GetClientRect(page, &before);
  const RECT rc = ClientOr(main, 240, 320);
  const LONG height = std::max<LONG>(0, rc.bottom - PAGE_FRAME_BAND);
  MoveWindow(page, 0, PAGE_FRAME_BAND, rc.right, height, TRUE);
  if (height == before.bottom) return;
  for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(c, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(page, &tl);
    ScreenToClient(page, &br);
    if (br.y < before.bottom - kReachesBottom || tl.y >= before.bottom) continue;
    const LONG gap = std::max<LONG>(0, before.bottom - br.y);
    MoveWindow(c, tl.x, tl.y, br.x - tl.x, std::max<LONG>(0, height - gap - tl.y), TRUE);
  }
}

// The input panel came up or went down: in the Pocket PC layout the main dialog covers the
// visible desktop again (above a docked panel, else above the menu bar), and its list and the
// shown page follow.
void FollowInputPanel(HWND main) {
  const SHELL_RECORD* shell = g_host ? Program().shell : nullptr;
  if (!shell || !kvapps::IsPocketPcMode(*shell) || !g_menuBar) return;
  SIPINFO sip{};
  if (!ReadInputPanel(*shell, &sip)) return;
  SizeToVisibleDesktop(main, sip);
  FitList(main, false, 0);
  FitShownPage(main);
}

void Layout(HWND main) {
  const SHELL_RECORD* shell = Program().shell;
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  HWND back = GetDlgItem(main, IDC_PAGE_BACK);
  RECT br{};
  GetWindowRect(back, &br);
  const int bw = br.right - br.left, bh = br.bottom - br.top;
  if (shell && kvapps::IsPocketPcMode(*shell)) {
    if (shell->SHInitDialog) {
      SHINITDLGINFO init{SHIDIM_FLAGS, main, SHIDIF_SIZEDLGFULLSCREEN};
      shell->SHInitDialog(&init);
    }
    if (!g_menuBar && shell->SHCreateMenuBar) {
      SHMENUBARINFO bar{};
      bar.cbSize = 36;
      bar.hwndParent = main;
      bar.dwFlags = SHCMBF_EMPTYBAR;
      if (shell->SHCreateMenuBar(&bar)) g_menuBar = bar.hwndMB;
    }
    if (g_menuBar) {
      if (shell->SHSipPreference) shell->SHSipPreference(main, Program().sipState);
      SIPINFO sip{};
      if (ReadInputPanel(*shell, &sip)) {
        SetWindowLongW(main, GWL_STYLE, GetWindowLongW(main, GWL_STYLE) | WS_NONAVDONEBUTTON);
        if (shell->SHDoneButton) shell->SHDoneButton(main, SHDB_SHOW);
        SizeToVisibleDesktop(main, sip);
      }
    }
    const int right = screenW == 320 ? 307 : screenW;
    MoveWindow(back, right - bw, 0, bw, bh, TRUE);
    // The list of pages ends where the window ends (above the menu bar), not where the
    // template's screen-high window would.
    FitList(main, false, 0);
    return;
  }
  int taskBar = 0;
  if (HWND tb = FindWindowW(u"HHTaskBar", nullptr)) {
    RECT r{};
    if (GetWindowRect(tb, &r)) taskBar = r.bottom - r.top;
  }
  if (screenH < 240) {
    SetWindowPos(main, HWND_TOPMOST, 0, 0, screenW, screenH, 0);
  } else {
    SetWindowPos(main, nullptr, 0, taskBar, screenW, screenH - taskBar, SWP_NOZORDER);
  }
  MoveWindow(back, screenW - 8 - bw, 0, bw, bh, TRUE);
  FitList(main, true, 8);
}

BOOL InitFrame(HWND main, PAGE_FRAME_HOST* host) {
  g_mainWindow = main;
  g_host = host;
  const PAGE_FRAME_PROGRAM& program = *host->program;
  const SHELL_RECORD* shell = program.shell;
  if (shell && program.shellCallsAtInit && kvapps::IsPocketPcMode(*shell)) {
    if (shell->SHInitDialog) {
      SHINITDLGINFO init{SHIDIM_FLAGS, main, SHIDIF_SIZEDLGFULLSCREEN};
      shell->SHInitDialog(&init);
    }
    if (shell->SHFullScreen) shell->SHFullScreen(main, SHFS_SHOWTASKBAR);
    if (shell->SHCreateMenuBar) {
      SHMENUBARINFO bar{};
      bar.cbSize = 36;
      bar.hwndParent = main;
      bar.dwFlags = SHCMBF_EMPTYBAR;
      if (shell->SHCreateMenuBar(&bar)) g_menuBar = bar.hwndMB;
    }
  }
  if (!host->frame) {
    EndDialog(main, -1);
    return FALSE;
  }
  SetWindowTextW(main, LoadText(program.titleString).c_str());
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
  if (!InitCommonControlsEx(&icc)) {
    EndDialog(main, -1);
    return FALSE;
  }
  Layout(main);
  HWND list = List(main);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH | LVCF_TEXT;
  col.cx = 140;
  col.pszText = const_cast<LPWSTR>(u"");
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  Fill(main);
  SetFocus(list);
  return FALSE;  // the focus is set
}

LRESULT DrawListRow(HWND main, const DRAWITEMSTRUCT* di) {
  HDC dc = di->hDC;
  HWND list = List(main);
  HBRUSH bg = GetSysColorBrush(COLOR_WINDOW);
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOW));
  HGDIOBJ oldBrush = SelectObject(dc, bg);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Rectangle(dc, di->rcItem.left, di->rcItem.top, di->rcItem.right, di->rcItem.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (GetFocus() == list) {
    if (di->itemState & ODS_FOCUS) DrawFocusFrame(dc, &di->rcItem);
    if (di->itemState & ODS_SELECTED) DrawHighlight(dc, &di->rcItem, nullptr);
  }
  WCHAR text[kRowTextUnits] = {};
  LVITEMW it{};
  it.pszText = text;
  it.cchTextMax = kRowTextUnits;
  SendMessageW(list, LVM_GETITEMTEXTW, di->itemID, reinterpret_cast<LPARAM>(&it));
  RECT label{};
  label.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, di->itemID, reinterpret_cast<LPARAM>(&label));
  label.left += 4;
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text, -1, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  return TRUE;
}

LRESULT DrawBackButton(const DRAWITEMSTRUCT* di) {
  const UINT* pics = Program().backBitmaps;
  const UINT id = (di->itemState & ODS_SELECTED) ? pics[1] : (di->itemState & ODS_FOCUS) ? pics[2] : pics[0];
  HBITMAP bmp = LoadBitmapW(Program().instance, MAKEINTRESOURCEW(id));
  HBRUSH brush = bmp ? CreatePatternBrush(bmp) : nullptr;
  if (brush) {
    SetBrushOrgEx(di->hDC, di->rcItem.left, di->rcItem.top, nullptr);
    FillRect(di->hDC, &di->rcItem, brush);
    DeleteObject(brush);
  }
  if (bmp) DeleteObject(bmp);
  return TRUE;
}

// The page id whose row is shown, or -1.
int ShownPageId() {
  PAGE_FRAME* f = Frame();
  if (!f || f->currentRow < 0) return -1;
  for (int id = 0; id < PAGE_FRAME_MAX_PAGES; ++id)
    if (f->rowOfPage[id] == f->currentRow) return id;
  return -1;
}

}  // namespace

HWND PageFrameMainWindow() { return g_mainWindow.load(); }
bool PageFrameSliding() { return g_slide.running; }

INT_PTR PageFrameRun(PAGE_FRAME_HOST* host) {
  static PAGE_FRAME frame;
  ClearFrame(&frame);
  host->frame = &frame;
  g_listProc = nullptr;
  g_menuBar = nullptr;
  g_slide = Slide{};
  g_pending = PendingOpen{};
  const INT_PTR result = DialogBoxParamW(host->program->instance, MAKEINTRESOURCEW(IDD_PAGE_FRAME), nullptr,
                                         PageFrameProc, reinterpret_cast<LPARAM>(host));
  g_mainWindow = nullptr;
  g_slide = Slide{};
  if (g_menuBar && IsWindow(g_menuBar)) DestroyWindow(g_menuBar);
  g_menuBar = nullptr;
  return result;
}

void PageFrameReset(PAGE_FRAME_HOST* host) {
  PAGE_FRAME* f = host->frame;
  HWND main = g_mainWindow.load();
  if (!f || !main) return;
  // The shown page goes at once: its dialog is ended below.
  KillTimer(main, kSlideTimer);
  g_slide = Slide{};
  g_pending = PendingOpen{};
  if (f->currentRow >= 0) {
    f->currentRow = -1;
    ShowWindow(GetDlgItem(main, IDC_PAGE_BACK), SW_HIDE);
    SetDlgItemTextW(main, IDC_PAGE_TITLE, LoadText(host->program->titleString).c_str());
    ShowWindow(List(main), SW_SHOW);
  }
  SendMessageW(List(main), LVM_DELETEALLITEMS, 0, 0);
  for (DWORD p : f->pageWindows)
    if (p) DestroyWindow(Wnd(p));
  ClearFrame(f);
  Fill(main);
}

BOOL PageFrameAddPage(HINSTANCE instance, int dialogId, HWND parent, DLGPROC proc, PAGE_FRAME_HOST* host, int pageId,
                      LPCWSTR title, HWND list) {
  PAGE_FRAME* f = host ? host->frame : nullptr;
  if (!f || f->rowCount >= PAGE_FRAME_MAX_PAGES) return 0;
  const DWORD row = f->rowCount++;
  HWND page = CreateDialogParamW(instance, MAKEINTRESOURCEW(dialogId), parent, proc, reinterpret_cast<LPARAM>(host));
  if (!page) return 0;
  f->pageWindows[row] = Word(page);
  WCHAR text[kRowTextUnits] = {};
  const size_t length = title ? std::char_traits<char16_t>::length(title) : 0;
  if (length > 250) {
    std::memcpy(text, title, sizeof(WCHAR) * std::min<size_t>(length, 255));
  } else {
    PageFramePrint(text, kRowTextUnits, u"%d) %s", static_cast<int>(row + 1), title ? title : u"");
  }
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_PARAM;
  it.iItem = static_cast<int>(row);
  it.pszText = text;
  it.lParam = static_cast<LPARAM>(row);
  SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  if (pageId >= 0 && pageId < PAGE_FRAME_MAX_PAGES) f->rowOfPage[pageId] = static_cast<LONG>(row);
  return 1;
}

INT_PTR CALLBACK PageFrameProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return InitFrame(hDlg, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
    case WM_TIMER:
      if (wParam == kSlideTimer) {
        StepSlide(hDlg);
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == IDC_PAGE_BACK) {
        HidePage(hDlg);
        return TRUE;
      }
      if (id == IDOK && lParam == 0 && code == 0) {
        // The Enter key: back only when the back button has the focus.
        if (GetFocus() == GetDlgItem(hDlg, IDC_PAGE_BACK)) HidePage(hDlg);
        return TRUE;
      }
      if (id == IDCANCEL || id == IDOK) {
        if (!HidePage(hDlg)) EndDialog(hDlg, 0);
        return TRUE;
      }
      return FALSE;
    }
    case WM_PAGE_SHOW: {
      PAGE_FRAME* f = Frame();
      const WPARAM id = wParam;
      if (!f || id >= PAGE_FRAME_MAX_PAGES || f->rowOfPage[id] < 0) return TRUE;
      const LONG row = f->rowOfPage[id];
      if (HidePage(hDlg)) {
        g_pending = PendingOpen{true, row, lParam};
      } else {
        HWND list = List(hDlg);
        const int item = ItemOfRow(list, row);
        if (item >= 0) {
          SetItemState(list, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
          SendMessageW(list, LVM_SETSELECTIONMARK, 0, item);
          OpenRow(hDlg, item, lParam);
        }
      }
      return TRUE;
    }
    case WM_PAGE_FRAME_CLOSE:
      FinishSlide(hDlg);
      EndDialog(hDlg, 0);
      return TRUE;
    case WM_HELP:
      if (g_host && Program().launchHelp) Program().launchHelp(ShownPageId());
      return TRUE;
    case WM_DRAWITEM: {
      const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!di) return FALSE;
      if (di->CtlID == IDC_PAGE_LIST) return DrawListRow(hDlg, di);
      if (di->CtlID == IDC_PAGE_BACK) return DrawBackButton(di);
      return FALSE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_STATICTEXT));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC));
    }
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC));
    case WM_SETTINGCHANGE:
      if (wParam == SPI_SETSIPINFO) FollowInputPanel(hDlg);
      return FALSE;
    case WM_DESTROY: {
      KillTimer(hDlg, kSlideTimer);
      HWND self = hDlg;
      g_mainWindow.compare_exchange_strong(self, nullptr);
      return FALSE;
    }
    default:
      return FALSE;
  }
}

LRESULT CALLBACK PageListProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND main = GetParent(hWnd);
  PAGE_FRAME* f = Frame();
  switch (msg) {
    case WM_CHAR: {
      LONG row = -1;
      if (wParam >= u'1' && wParam <= u'9')
        row = static_cast<LONG>(wParam - u'1');
      else if ((wParam == u'Q' || wParam == u'q') && f)
        row = f->quitRow;
      const int item = ItemOfRow(hWnd, row);
      if (item < 0) break;
      SelectAndOpen(main, item);
      return 0;
    }
    case WM_KEYUP:
      if (wParam == VK_RETURN) {
        OpenSelected(main);
        return 0;
      }
      break;
    case WM_LBUTTONDOWN: {
      LVHITTESTINFO hit{};
      hit.pt = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const int item = static_cast<int>(SendMessageW(hWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      SetItemState(hWnd, -1, 0, LVIS_SELECTED);
      SendMessageW(hWnd, LVM_SETSELECTIONMARK, 0, -1);
      if (item >= 0 && (hit.flags & LVHT_ONITEM)) {
        SelectAndOpen(main, item);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return g_listProc ? CallWindowProcW(g_listProc, hWnd, msg, wParam, lParam) : DefWindowProcW(hWnd, msg, wParam, lParam);
}
