// The sample program's security views (dialog 108) and access-point list (dialog 109), written
// the way the programs use the tree view, the list views, image lists, the tab control, the
// open-file dialog, cursors and rounded highlights; they record what they hear.
#include <cstdio>
#include <string>

#include "plat/commctrl.h"
#include "plat/commdlg.h"
#include "plat/gdi.h"
#include "sample_dialog.h"

namespace sample {
namespace {

// Works per UTF-16 unit, so a character outside ASCII becomes "?" and a surrogate pair becomes
// two.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Gives null until WM_INITDIALOG has stored the pointer in DWLP_USER.
Program* ProgramOf(HWND dlg) { return reinterpret_cast<Program*>(GetWindowLongPtrW(dlg, DWLP_USER)); }

// ---- Security (dialog 108) ----------------------------------------------------------------------

struct Cert {
  int kind;  // 1 root, 2 user
  const char16_t* name;
};
const Cert kCerts[] = {{2, u"Ada Lovelace"}, {1, u"Kovane Root CA"}, {2, u"Bob"}};

// PACs as the PAC view groups them: by A-ID, each with its I-IDs.
struct Pac {
  const char16_t* aid;
  const char16_t* iid;
};
// The three Alpha entries are not adjacent, yet AddPac puts them under one group. The tree's top
// level ends up as Alpha, Mike, Zulu.
const Pac kPacs[] = {{u"Zulu [FF]", u"zed"},
                     {u"Alpha [0A0B]", u"bob"},
                     {u"Mike [10]", u"mia"},
                     {u"Alpha [0A0B]", u"anna"},
                     {u"Alpha [0A0B]", u"Carl"}};

// A null item reads as "-", which shows in the log when nothing was selected before or after a
// change. Text beyond 127 characters is cut, and the zeroed buffer gives an empty string if the
// control fills nothing in.
std::u16string ItemText(HWND tree, HTREEITEM item) {
  if (!item) return u"-";
  WCHAR buf[128] = {};
  TVITEMW t{};
  t.mask = TVIF_HANDLE | TVIF_TEXT;
  t.hItem = item;
  t.pszText = buf;
  t.cchTextMax = 128;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&t));
  return buf;
}

// kind serves as picture, selected picture and param at once: 1 for a group, 0 for an I-ID. Using
// one picture for both states keeps the icon unchanged when the item is selected. TVI_SORT places
// the item by text among its siblings, and the returned handle can be the parent of further items.
HTREEITEM Insert(HWND tree, HTREEITEM parent, const char16_t* text, int kind) {
  TVINSERTSTRUCTW is{};
  is.hParent = parent;
  is.hInsertAfter = TVI_SORT;
  is.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  is.item.pszText = const_cast<LPWSTR>(text);
  is.item.iImage = is.item.iSelectedImage = kind;
  is.item.lParam = kind;
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
}

// Adds a PAC under its group (made at the top level in sorted order when new), then opens
// the group.
void AddPac(HWND tree, const Pac& pac) {
  HTREEITEM group = nullptr;
  // Walks only the top level and compares whole texts. For the fourth entry of kPacs it finds the
  // Alpha group that the second entry made, so no second group appears.
  for (auto i = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); i;
       i = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(i))))
    if (ItemText(tree, i) == pac.aid) group = i;
  if (!group) group = Insert(tree, TVI_ROOT, pac.aid, 1);
  Insert(tree, group, pac.iid, 0);
  // Comes after the insert because an item without children has nothing to open.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(group));
}

// Asks the tree for item texts while the notification is being handled. For TVN_DELETEITEM that
// matters, as the handle is no longer valid once the notification has returned.
void LogTree(Program* p, HWND tree, const NMHDR* hdr) {
  auto* nm = reinterpret_cast<const NMTREEVIEWW*>(hdr);
  std::string e = "tv ";
  switch (hdr->code) {
    case TVN_SELCHANGINGW:
    case TVN_SELCHANGEDW:
      // A click that moves the selection from a group to its child logs, for example, "tv
      // SELCHANGED 1 Alpha [0A0B]>bob", where 1 is TVC_BYMOUSE.
      e += std::string(hdr->code == TVN_SELCHANGINGW ? "SELCHANGING " : "SELCHANGED ") + std::to_string(nm->action) +
           " " + Narrow(ItemText(tree, nm->itemOld.hItem)) + ">" + Narrow(ItemText(tree, nm->itemNew.hItem));
      break;
    case TVN_ITEMEXPANDINGW:
    case TVN_ITEMEXPANDEDW:
      e += std::string(hdr->code == TVN_ITEMEXPANDINGW ? "ITEMEXPANDING " : "ITEMEXPANDED ") +
           std::to_string(nm->action) + " " + Narrow(ItemText(tree, nm->itemNew.hItem));
      break;
    case TVN_DELETEITEMW:
      e += "DELETEITEM " + Narrow(ItemText(tree, nm->itemOld.hItem));
      break;
    case TVN_KEYDOWN:
      // NMTVKEYDOWN shares only the leading NMHDR with NMTREEVIEWW, so the key has to be read
      // through its own type.
      e += "KEYDOWN " + std::to_string(reinterpret_cast<const NMTVKEYDOWN*>(hdr)->wVKey);
      break;
    case static_cast<UINT>(NM_CLICK):
      e += "NM_CLICK";
      break;
    case static_cast<UINT>(NM_DBLCLK):
      e += "NM_DBLCLK";
      break;
    case static_cast<UINT>(NM_RETURN):
      e += "NM_RETURN";
      break;
    case GN_CONTEXTMENU: {
      auto* rg = reinterpret_cast<const NMRGINFO*>(hdr);
      // dwItemSpec is taken as the handle of the item under the point; 0 logs as "-".
      e += "GN_CONTEXTMENU " + Narrow(ItemText(tree, reinterpret_cast<HTREEITEM>(rg->dwItemSpec)));
      break;
    }
    default:
      // Printed as signed because the common notification codes are negative numbers in an
      // unsigned field.
      e += std::to_string(static_cast<int>(hdr->code));
  }
  p->Add(e);
}

// Blocks until the open-file dialog closes, then logs either the path and filter or the error
// code.
void ImportFile(HWND dlg, Program* p) {
  // The buffer is both input and output: its content on entry is the proposed file name, so it has
  // to start out empty. Its size is given in characters, not bytes.
  WCHAR file[1024] = u"";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dlg;
  // Pairs of label and pattern, each ended by a zero. The literal's own terminator supplies the
  // second zero that closes the list.
  ofn.lpstrFilter = u"Certificates(.cer;.pfx)\0*.cer;*.pfx\0All Files (*.*)\0*.*\0";
  // Counts from 1, and the dialog writes back the filter the user left chosen, which is the number
  // logged below.
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 1024;
  ofn.lpstrInitialDir = u"\\Application";
  ofn.lpstrDefExt = u"cer";
  ofn.Flags = OFN_PATHMUSTEXIST;
  if (GetOpenFileNameW(&ofn))
    p->Add("open " + Narrow(file) + " filter " + std::to_string(ofn.nFilterIndex));
  else
    p->Add("open cancelled " + std::to_string(CommDlgExtendedError()));
}

// WM_INITDIALOG fills the tab, list and tree and lays the two views over each other; WM_NOTIFY
// then switches between them, supplies the list's texts and logs the tree's events. The image list
// in p->images lives from WM_INITDIALOG to WM_DESTROY.
INT_PTR SecurityProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  Program* p = ProgramOf(dlg);
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      p = reinterpret_cast<Program*>(lp);
      p->dialog = dlg;
      // Cuts the bitmap into pictures 16 pixels wide, with magenta as the transparent colour. The
      // list and the tree both draw from this one strip.
      auto strip = ImageList_LoadBitmap(nullptr, MAKEINTRESOURCEW(142), 16, 0, RGB(255, 0, 255));
      p->images = strip;
      HWND tab = GetDlgItem(dlg, 1230), list = GetDlgItem(dlg, 1210), tree = GetDlgItem(dlg, 1200);
      int at = 0;
      for (const char16_t* t : {u"Certs", u"PACs"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(t);
        SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(at++), reinterpret_cast<LPARAM>(&item));
      }
      // The certificates: their texts are given when the list asks (LVN_GETDISPINFO), but
      // for one row the program sets itself.
      SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
      SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(strip));
      int column = 0;
      for (auto [title, width] : {std::pair{u"Type", 70}, std::pair{u"Identifier", 150}}) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.cx = width;
        col.pszText = const_cast<LPWSTR>(title);
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column++), reinterpret_cast<LPARAM>(&col));
      }
      // Rows 0 to 2 are the entries of kCerts; row 3 is the one with fixed texts.
      for (int i = 0; i <= 3; ++i) {
        bool fixed = i == 3;
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        it.iItem = i;
        // LPSTR_TEXTCALLBACKW stores no text; the list asks with LVN_GETDISPINFO whenever it needs
        // one, which the log shows as "dispinfo row column".
        it.pszText = fixed ? const_cast<LPWSTR>(u"Other") : LPSTR_TEXTCALLBACKW;
        // Testing fixed first keeps row 3 from reading past the end of kCerts.
        it.iImage = !fixed && kCerts[i].kind == 1 ? 1 : 0;
        it.lParam = fixed ? 99 : i;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        LVITEMW sub{};
        sub.iSubItem = 1;
        sub.pszText = fixed ? const_cast<LPWSTR>(u"Program text") : LPSTR_TEXTCALLBACKW;
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
      }
      SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(strip));
      for (const Pac& pac : kPacs) AddPac(tree, pac);
      // Both views fill the tab's display area; the certificates show first.
      RECT r{};
      GetWindowRect(tab, &r);
      // MoveWindow expects coordinates of the parent's client area while GetWindowRect gives
      // screen ones. The 2 makes the call convert both corners of the rectangle.
      MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
      // FALSE asks for the display area that belongs to a given window rectangle, which leaves out
      // the strip of tabs.
      SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
      for (HWND view : {list, tree}) MoveWindow(view, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
      // Must agree with the first tab being current; from here on only TCN_SELCHANGE swaps the two
      // views.
      ShowWindow(tree, SW_HIDE);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (hdr->idFrom == 1230 && hdr->code == TCN_SELCHANGE) {
        // TCN_SELCHANGE comes after the change, so this is the new tab. The indexes follow the
        // order of insertion: 0 shows the certificates, 1 the PACs.
        int cur = static_cast<int>(SendMessageW(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
        ShowWindow(GetDlgItem(dlg, 1210), cur == 0 ? SW_SHOW : SW_HIDE);
        ShowWindow(GetDlgItem(dlg, 1200), cur == 1 ? SW_SHOW : SW_HIDE);
        p->Add("tab " + std::to_string(cur));
      } else if (hdr->idFrom == 1210 && hdr->code == LVN_GETDISPINFOW) {
        // The answer is written into the list's own structure, so the const has to go.
        auto* di = const_cast<NMLVDISPINFOW*>(reinterpret_cast<const NMLVDISPINFOW*>(lp));
        p->Add("dispinfo " + std::to_string(di->item.iItem) + " " + std::to_string(di->item.iSubItem));
        // Params 0 to 2 pick their own entry, and the remainder keeps 99 inside the table as well.
        const Cert& c = kCerts[di->item.lParam % 3];
        std::u16string text = di->item.iSubItem == 1 ? c.name : c.kind == 1 ? u"Root" : c.kind == 2 ? u"User" : u"?";
        if (di->item.pszText && di->item.cchTextMax > 0) {
          // cchTextMax counts the terminator, so with room for 4 "Root" is handed over as "Roo"
          // and a zero. The test above keeps the subtraction from going below zero.
          size_t n = std::min<size_t>(text.size(), static_cast<size_t>(di->item.cchTextMax - 1));
          std::copy(text.begin(), text.begin() + static_cast<long>(n), di->item.pszText);
          di->item.pszText[n] = 0;
        }
      } else if (hdr->idFrom == 1200) {
        HWND tree = hdr->hwndFrom;
        // Logged before the selection below, because TVM_SELECTITEM sends its own notifications
        // back into this case while it runs. The log thus shows GN_CONTEXTMENU first, then
        // SELCHANGING and SELCHANGED.
        LogTree(p, tree, hdr);
        if (hdr->code == GN_CONTEXTMENU) {
          // The item under the held point becomes the selected one, as the PAC view does.
          TVHITTESTINFO ht{};
          ht.pt = reinterpret_cast<const NMRGINFO*>(hdr)->ptAction;
          // The gesture reports a screen point, but the hit test expects one relative to the tree.
          // A point on no item leaves the selection alone.
          ScreenToClient(tree, &ht.pt);
          auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)));
          if (item) SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        }
      }
      return TRUE;
    }
    case WM_CONTEXTMENU: {
      RECT tree{};
      GetWindowRect(GetDlgItem(dlg, 1200), &tree);
      POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // The right and bottom edges are exclusive, as in all window rectangles.
      bool on = at.x >= tree.left && at.x < tree.right && at.y >= tree.top && at.y < tree.bottom;
      p->Add(std::string("contextmenu ") + (on ? "on the tree" : "elsewhere"));
      return TRUE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wp);
      p->Add("cmd " + std::to_string(id) + " " + CodeName(reinterpret_cast<HWND>(lp), HIWORD(wp)));
      if (id == 1240)
        ImportFile(dlg, p);
      else if (id == IDCANCEL || (id == IDOK && lp))
        EndDialog(dlg, id);
      return TRUE;
    }
    case WM_DESTROY:
      // p is null if the window goes away before WM_INITDIALOG stored it. Clearing images
      // afterwards prevents a second destroy of the same list.
      if (p && p->images) ImageList_Destroy(static_cast<HIMAGELIST>(p->images));
      if (p) p->images = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- Known APs (dialog 109) ---------------------------------------------------------------------

struct Ap {
  BYTE mac[6];
  int rssi;
  DWORD khz;
  int flags;  // the picture: 1 in use, 2 mandatory, 3 both
};
const Ap kAps[] = {{{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}, -60, 2437000, 1},
                   {{0x00, 0x11, 0x22, 0x33, 0x44, 0x02}, -75, 5180000, 0},
                   {{0x00, 0x11, 0x22, 0x33, 0x44, 0x03}, -48, 2412000, 2},
                   {{0x00, 0x11, 0x22, 0x33, 0x44, 0x04}, -81, 2462000, 3}};

// The sort callback gets a single extra argument, which already carries the column, so the
// direction travels through this global. ApsProc resets it on opening and flips it between 0 and 1
// on each column click.
int g_sortOrder = 0;  // 0: larger values first

// The access points by the column's value; equal ones keep their order.
int CompareAps(LPARAM a, LPARAM b, LPARAM column) {
  const Ap& x = kAps[a];
  const Ap& y = kAps[b];
  int cmp = 0;
  if (column == 0) {
    // Goes from the first byte and stops at the first difference, so earlier bytes outweigh later
    // ones.
    for (int i = 0; i < 6 && !cmp; ++i) cmp = x.mac[i] < y.mac[i] ? -1 : x.mac[i] > y.mac[i] ? 1 : 0;
  } else if (column == 1) {
    cmp = x.rssi < y.rssi ? -1 : x.rssi > y.rssi ? 1 : 0;
  } else if (column == 2) {
    cmp = x.khz < y.khz ? -1 : x.khz > y.khz ? 1 : 0;
  }
  return g_sortOrder == 0 ? -cmp : cmp;
}

// The page frame's drawing helpers, as the status pages use them.
void DrawFocusFrame(HDC dc, const RECT& r) {
  // Inverts the window colour for contrast: white 0xFFFFFF becomes black 0. The mask clears the
  // top byte, which the inversion would otherwise set and which is not part of an RGB value.
  HPEN dotted = CreatePen(PS_DASH, 0, ~GetSysColor(COLOR_WINDOW) & 0xFFFFFF);
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldPen = SelectObject(dc, dotted);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, 5, 5);
  SelectObject(dc, oldBrush);
  // The old pen has to be back in the device context before the delete, since a pen that is still
  // selected must not be deleted.
  SelectObject(dc, oldPen);
  DeleteObject(dotted);
}

// Uses only stock and system objects, so nothing is deleted. The text colour is deliberately left
// changed on return: DrawApRow's texts are drawn with it afterwards.
void DrawHighlight(HDC dc, const RECT& r, const RECT* second) {
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_HIGHLIGHT));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  RoundRect(dc, r.left, r.top, r.right, r.bottom, 5, 5);
  if (second) {
    // The returned brush can be ignored, as oldBrush already holds the one to restore.
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    RoundRect(dc, second->left, second->top, second->right, second->bottom, 5, 5);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

// Reads at most 63 characters; the zeroed buffer gives an empty string if the list fills nothing
// in.
std::u16string CellText(HWND list, int row, int sub) {
  WCHAR buf[64] = {};
  LVITEMW it{};
  it.iSubItem = sub;
  it.pszText = buf;
  it.cchTextMax = 64;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return buf;
}

// A row as the Known APs page draws it: the ground, the focus frame, the highlight (the
// label part in the highlight colour, the rest grey), the picture in its selected or normal
// form at the top left of its rectangle, and the three texts in their cells.
void DrawApRow(const DRAWITEMSTRUCT* dis, HIMAGELIST images) {
  HWND list = dis->hwndItem;
  HDC dc = dis->hDC;
  const RECT& rc = dis->rcItem;
  FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  int row = static_cast<int>(dis->itemID);
  bool selected = dis->itemState & ODS_SELECTED;
  if (GetFocus() == list && (dis->itemState & ODS_FOCUS)) DrawFocusFrame(dc, rc);
  if (selected) {
    // The grey part starts 3 pixels before the end of the first column: at a width of 112 it
    // begins at 109 and runs to the row's right edge.
    RECT second{static_cast<LONG>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0)) - 3, rc.top, rc.right, rc.bottom};
    DrawHighlight(dc, rc, &second);
  }
  LVITEMW it{};
  it.mask = LVIF_IMAGE;
  it.iItem = row;
  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  // The rectangle is input as well as output: left names the wanted part on entry and the call
  // overwrites it with coordinates.
  RECT icon{LVIR_ICON, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&icon));
  ImageList_Draw(images, it.iImage, dc, icon.left, icon.top, selected ? ILD_SELECTED : ILD_NORMAL);
  // Without this each text would paint its own background box over the highlight.
  int mode = SetBkMode(dc, TRANSPARENT);
  for (int sub = 0; sub < 3; ++sub) {
    // For a subitem the column goes in through top and the part through left. Column 0 asks for
    // its label only, so the text starts beside the picture and not on it.
    RECT cell{sub == 0 ? LVIR_LABEL : LVIR_BOUNDS, sub, 0, 0};
    if (sub == 0)
      SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    else
      SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    cell.left += 2;
    std::u16string text = CellText(list, row, sub);
    // DT_NOPREFIX draws an ampersand as it stands instead of underlining the next letter.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  SetBkMode(dc, mode);
}

// WM_INITDIALOG builds the pictures and rows, and the list then calls back for row height, drawing
// and column clicks. The refresh button starts a timer, and WM_TIMER undoes what the button
// changed.
INT_PTR ApsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  Program* p = ProgramOf(dlg);
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      p = reinterpret_cast<Program*>(lp);
      p->dialog = dlg;
      g_sortOrder = 0;
      // The pictures from a strip and its mask.
      HIMAGELIST images = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR, 4, 0);
      HBITMAP strip = LoadBitmapW(nullptr, MAKEINTRESOURCEW(143));
      HBITMAP mask = LoadBitmapW(nullptr, MAKEINTRESOURCEW(144));
      // ImageList_Add copies the pixels, so both bitmaps can be deleted right after. The logged
      // number is the index of the first new picture, or -1 on failure.
      p->Add("images from " + std::to_string(ImageList_Add(images, strip, mask)));
      DeleteObject(strip);
      DeleteObject(mask);
      p->images = images;
      HWND list = GetDlgItem(dlg, 1220);
      SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
      SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
      int column = 0;
      for (auto [title, width] : {std::pair{u"AP MAC", 112}, std::pair{u"Signal", 48}, std::pair{u"Channel", 78}}) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.cx = width;
        col.pszText = const_cast<LPWSTR>(title);
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column++), reinterpret_cast<LPARAM>(&col));
      }
      for (int i = 0; i < 4; ++i) {
        const Ap& ap = kAps[i];
        char buf[40];
        std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", ap.mac[0], ap.mac[1], ap.mac[2], ap.mac[3],
                      ap.mac[4], ap.mac[5]);
        std::u16string mac(buf, buf + std::char_traits<char>::length(buf));
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        it.iItem = i;
        it.pszText = mac.data();
        it.iImage = ap.flags;
        // Stays with the row when it moves, which lets CompareAps find the access point after
        // earlier sorts.
        it.lParam = i;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        std::snprintf(buf, sizeof buf, "%d dBm", ap.rssi);
        std::u16string signal(buf, buf + std::char_traits<char>::length(buf));
        // Channels are 5 MHz apart. 2437000 gives 25000 / 5000 + 1 = 6, and 5180000 gives 180000 /
        // 5000 = 36. The arithmetic is unsigned, so a value under 2412000 would wrap around.
        unsigned channel = ap.khz >= 5000000 ? (ap.khz - 5000000) / 5000 : (ap.khz - 2412000) / 5000 + 1;
        std::snprintf(buf, sizeof buf, "%u (%u MHz)", channel, static_cast<unsigned>(ap.khz / 1000));
        std::u16string chan(buf, buf + std::char_traits<char>::length(buf));
        for (auto [sub, text] : {std::pair{1, &signal}, std::pair{2, &chan}}) {
          LVITEMW s{};
          s.iSubItem = sub;
          s.pszText = text->data();
          SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&s));
        }
      }
      return TRUE;
    }
    case WM_MEASUREITEM:
      // Leaves a pixel or two around the 16 pixel pictures. This message can come before
      // WM_INITDIALOG, so the case must not use p.
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 18;
      return TRUE;
    case WM_DRAWITEM:
      // wp is the id of the control to draw, and only the list is drawn here.
      if (wp != 1220) return FALSE;
      DrawApRow(reinterpret_cast<const DRAWITEMSTRUCT*>(lp), static_cast<HIMAGELIST>(p->images));
      return TRUE;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
      if (nm->hdr.idFrom == 1220 && nm->hdr.code == LVN_ITEMCHANGED)
        p->Add("lv ITEMCHANGED " + std::to_string(nm->iItem));
      if (nm->hdr.idFrom == 1220 && nm->hdr.code == LVN_COLUMNCLICK) {
        // Flipped before sorting, so the first click after opening sorts upwards: on Signal the
        // rows become -81, -75, -60, -48. The direction is shared by all columns, and clicking
        // another one flips it too.
        g_sortOrder ^= 1;
        // The column is handed to CompareAps as its third argument. The sort runs within this
        // call, so g_sortOrder can't change halfway through.
        SendMessageW(nm->hdr.hwndFrom, LVM_SORTITEMS, static_cast<WPARAM>(nm->iSubItem),
                     reinterpret_cast<LPARAM>(CompareAps));
        p->Add("sort " + std::to_string(nm->iSubItem) + " " + std::to_string(g_sortOrder));
      }
      return TRUE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wp);
      if (id == 1006) {
        // A refresh takes a while: the wait cursor shows until it is done.
        ShowCursor(TRUE);
        // The cursor in use is kept so the timer can put it back.
        p->savedCursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // A second refresh would save the wait cursor as the one to restore, so the button stays
        // disabled until the timer fires.
        EnableWindow(GetDlgItem(dlg, 1006), FALSE);
        // The timer stands in for the work, and the dialog keeps handling messages for those 4
        // seconds.
        SetTimer(dlg, 31, 4000, nullptr);
        p->Add("refresh");
      } else if (id == IDCANCEL || (id == IDOK && lp)) {
        EndDialog(dlg, id);
      }
      return TRUE;
    }
    case WM_TIMER:
      if (wp == 31) {
        // A window timer repeats until killed, so without this the steps below would run again
        // every 4 seconds.
        KillTimer(dlg, 31);
        SetCursor(static_cast<HCURSOR>(p->savedCursor));
        ShowCursor(FALSE);
        EnableWindow(GetDlgItem(dlg, 1006), TRUE);
        p->Add("refreshed");
      }
      return TRUE;
    case WM_DESTROY:
      // The same guards as in SecurityProc: p may still be null, and images is cleared so the list
      // is freed once.
      if (p && p->images) ImageList_Destroy(static_cast<HIMAGELIST>(p->images));
      if (p) p->images = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// For other dialogs the null result makes Program::Start use SampleProc.
DLGPROC ExplorerProcOf(int dialog) {
  if (dialog == 108) return SecurityProc;
  if (dialog == 109) return ApsProc;
  return nullptr;
}

}  // namespace sample
