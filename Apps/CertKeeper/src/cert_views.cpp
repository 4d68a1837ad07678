// The certificate view (dialog 150) with its type filter and list, deleting a certificate,
// and the properties dialog (138) of a certificate or a PAC.
#include <algorithm>
#include <string>
#include <vector>

#include "certkeeper/app_state.h"
#include "plat/dialogs.h"
#include "plat/wformat.h"

namespace {

// A kind that is neither user nor root shows as a row of question marks, so an unexpected node
// still has a visible text in the list's first column.
const WCHAR* KindText(DWORD kind) { return kind == CM_KIND_USER ? u"User" : kind == CM_KIND_ROOT ? u"Root" : u"?????"; }

// Copies at most capacity - 1 units and then writes the terminator, so the result always ends
// inside the buffer. With a ten-unit text and a capacity of 5, n is 4 and the zero goes to out[4].
// A null buffer or a capacity of zero or less is left untouched.
void CopyText(const std::u16string& text, LPWSTR out, int capacity) {
  if (!out || capacity <= 0) return;
  const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(capacity - 1));
  std::copy(text.begin(), text.begin() + static_cast<long>(n), out);
  out[n] = 0;
}

// Widens a column to its widest text (never narrows it): the list scrolls sideways to the
// rest of a long name or date rather than cutting it.
void FitColumn(HWND list, int index) {
  // The old width is read first because autosizing replaces it. A column of 120 whose widest text
  // needs 80 goes to 80 and back to 120; one that needs 150 stays at 150.
  const LRESULT set = SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index), 0);
  SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), MAKELPARAM(LVSCW_AUTOSIZE, 0));
  if (SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index), 0) < set)
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), MAKELPARAM(set, 0));
}

void InsertColumn(HWND list, int index, const WCHAR* title, int width) {
  LVCOLUMNW col{};
  // The mask names the two fields in use, so the list ignores the rest of the zeroed structure.
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = width;
  col.pszText = const_cast<LPWSTR>(title);
  SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&col));
}

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen
  // coordinates (the null source window) in one call.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Keeps a control's top-left corner and stretches it to the parent's right (and bottom)
// edge, leaving a margin as wide as its left offset.
void Stretch(HWND parent, HWND control, int width, int height, bool down) {
  const RECT r = ChildRect(parent, control);
  const int margin = r.left;
  // The left offset counts twice: once where the control starts and once as the gap on the right.
  // In a parent 240 wide, a control at left 4 becomes 232 wide and ends at 236. The max keeps a
  // very small parent from giving a negative size.
  const int w = std::max(0, width - margin - static_cast<int>(r.left));
  const int h = down ? std::max(0, height - margin - static_cast<int>(r.top)) : static_cast<int>(r.bottom - r.top);
  MoveWindow(control, r.left, r.top, w, h, TRUE);
}

// The first line of a text of several lines, with "..." when more follow.
std::u16string FirstLine(const WCHAR* text) {
  if (!text) return {};
  std::u16string s(text);
  // The subject "CN=a", CR LF, "O=b" becomes "CN=a...", while a text without CR LF comes back
  // whole.
  const size_t cut = s.find(u"\r\n");
  return cut == std::u16string::npos ? s : s.substr(0, cut) + u"...";
}

// ---- The properties dialog (138) --------------------------------------------------------------

struct PropertiesRow {
  // Points at a string literal in the rows that both dialogs build, so the row does not own it.
  const WCHAR* field;
  // Travels in the list item's lParam and comes back through WM_SECMGR_SHOW_FIELD as the key by
  // which ShowField finds the row.
  DWORD code;
  std::u16string shown;  // the list's text
  std::u16string full;   // the expanded value (lines end at CR LF); empty: nothing
};

// One per open dialog: allocated while WM_INITDIALOG is handled, kept in DWLP_USER by
// InitProperties and deleted by PropertiesProc on WM_DESTROY.
struct PropertiesState {
  // Set for a PAC. The value box then has one fixed scroll extent from InitProperties, and
  // ShowField does not measure its lines.
  bool pac = false;
  std::vector<PropertiesRow> rows;
  // The widest line measured so far in this dialog, in pixels. It carries over from field to field
  // and does not shrink.
  int extent = 0;
};

// Gives null until InitProperties has stored the state and again after WM_DESTROY, so callers test
// the result.
PropertiesState* StateOf(HWND dlg) { return reinterpret_cast<PropertiesState*>(GetWindowLongPtrW(dlg, DWLP_USER)); }

// Copies the node's texts, so the rows do not depend on the node once they are built. Subject and
// issuer can run over several lines: the list gets the first and the box gets them all. The type
// row has no full value, so choosing it leaves the box empty.
std::vector<PropertiesRow> CertRows(const CM_CertNode& node) {
  // A std::u16string cannot be built from a null pointer, so a missing text becomes an empty one.
  auto text = [](const WCHAR* t) { return std::u16string(t ? t : u""); };
  const WCHAR* type = node.dwKind == CM_KIND_USER ? u"Client" : node.dwKind == CM_KIND_ROOT ? u"Root (server)" : u"????";
  return {
      {u"Cert. Type", CK_FIELD_CERT_TYPE, type, u""},
      {u"Display Name", CK_FIELD_DISPLAY_NAME, text(node.pszDisplayName), text(node.pszDisplayName)},
      {u"Subject", CK_FIELD_SUBJECT, FirstLine(node.pszSubject), text(node.pszSubject)},
      {u"Issuer", CK_FIELD_ISSUER, FirstLine(node.pszIssuer), text(node.pszIssuer)},
      {u"Valid From", CK_FIELD_VALID_FROM, text(node.pszValidFrom), text(node.pszValidFrom)},
      {u"Valid Till", CK_FIELD_VALID_TILL, text(node.pszValidTo), text(node.pszValidTo)},
  };
}

// The list box shows the row's full value, one entry per line; its extent grows to the widest.
void ShowField(HWND dlg, DWORD code) {
  PropertiesState* s = StateOf(dlg);
  HWND box = GetDlgItem(dlg, IDC_FIELD_VALUE);
  // Cleared before anything is looked up, so a code without a row leaves an empty box rather than
  // the previous field's lines.
  SendMessageW(box, LB_RESETCONTENT, 0, 0);
  if (!s) return;
  for (const PropertiesRow& row : s->rows) {
    if (row.code != code) continue;
    size_t at = 0;
    // Cuts the value at each CR LF. For "CN=a", CR LF, "O=b" the first pass finds end = 4, adds
    // "CN=a" and moves to 6; the second finds no further break, adds "O=b" and stops.
    while (!row.full.empty() && at <= row.full.size()) {
      size_t end = row.full.find(u"\r\n", at);
      const std::u16string line = row.full.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
      SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
      if (!s->pac) s->extent = std::max(s->extent, TextWidth(box, line) + 4);
      if (end == std::u16string::npos) break;
      at = end + 2;
    }
    break;
  }
  if (!s->pac) SendMessageW(box, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(s->extent), 0);
}

// Splits the height between the field list above and the value box below, with the label in
// between. With h = 200, a margin of 4 and a list that starts above the middle, the list ends at
// 100, the label covers 102 to 118 and the box 120 to 196.
void LayoutProperties(HWND dlg, int w, int h) {
  const int half = h / 2;
  HWND list = GetDlgItem(dlg, IDC_FIELD_LIST);
  RECT r{};
  GetWindowRect(list, &r);
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  const int margin = r.left;
  // When the middle lies above the list's top, the list gets a height of 0 instead of a negative
  // one, and the label and box are placed from its top.
  const int listBottom = std::max(static_cast<int>(r.top), half);
  MoveWindow(list, margin, r.top, std::max(0, w - 2 * margin), listBottom - r.top, TRUE);
  const int labelHeight = 16;
  MoveWindow(GetDlgItem(dlg, IDC_EXPANDED_VALUE), margin, listBottom + 2, std::max(0, w - 2 * margin), labelHeight,
             TRUE);
  const int boxTop = listBottom + 2 + labelHeight + 2;
  MoveWindow(GetDlgItem(dlg, IDC_FIELD_VALUE), margin, boxTop, std::max(0, w - 2 * margin),
             std::max(0, h - boxTop - margin), TRUE);
}

// Shared by the certificate and the PAC properties: the columns, the rows, the set-up.
void InitProperties(HWND dlg, PropertiesState* s) {
  // From here on the dialog owns the state, and WM_DESTROY frees it.
  SetWindowLongPtrW(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
  HWND list = GetDlgItem(dlg, IDC_FIELD_LIST);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  InsertColumn(list, 0, u"Field", 3 * TextColumnWidth(list, u"Field"));
  InsertColumn(list, 1, u"Value", 5 * TextColumnWidth(list, u"Value"));
  int index = 0;
  for (const PropertiesRow& row : s->rows) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(row.field);
    item.lParam = static_cast<LPARAM>(row.code);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // Inserting an item sets column 0 alone, so the value goes in as sub-item 1 with a second
    // message. The list keeps its own copy of the text.
    LVITEMW value{};
    value.iSubItem = 1;
    value.pszText = const_cast<LPWSTR>(row.shown.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&value));
    ++index;
  }
  // Runs after the rows are in, because autosizing measures the texts that are present.
  FitColumn(list, 1);
  if (s->pac) SendMessageW(GetDlgItem(dlg, IDC_FIELD_VALUE), LB_SETHORIZONTALEXTENT, 500, 0);
  PrepareDialog(dlg);
  RECT client{};
  // PrepareDialog can change the dialog's size, so the client area is read after it and not
  // before.
  GetClientRect(dlg, &client);
  LayoutProperties(dlg, client.right, client.bottom);
  SetFocus(list);
}

}  // namespace

// Handles what both properties dialogs share after their set-up. CertAttribView and PACAttribView
// keep WM_INITDIALOG to themselves and pass the other messages here.
INT_PTR PropertiesProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      LayoutProperties(dlg, LOWORD(lp), HIWORD(lp));
      return TRUE;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
      // The header is tested first because the fields after it are valid only for a list-view
      // notification of this sort. Only a step from unselected to selected counts, so losing the
      // selection does not refill the box. The message is posted, which lets the list finish its
      // own handling before ShowField runs.
      if (nm->hdr.idFrom == static_cast<UINT_PTR>(IDC_FIELD_LIST) && nm->hdr.code == LVN_ITEMCHANGED &&
          (nm->uNewState & LVIS_SELECTED) && !(nm->uOldState & LVIS_SELECTED))
        PostMessageW(dlg, WM_SECMGR_SHOW_FIELD, static_cast<WPARAM>(nm->lParam), 0);
      return TRUE;
    }
    case WM_SECMGR_SHOW_FIELD:
      ShowField(dlg, static_cast<DWORD>(wp));
      return TRUE;
    case WM_HELP: {
      PropertiesState* s = StateOf(dlg);
      ShowHelpTopic(s && s->pac ? u"PACAttribView" : u"CertAttribView");
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        SendMessageW(GetDlgItem(dlg, IDC_FIELD_LIST), LVM_DELETEALLITEMS, 0, 0);
        SendMessageW(GetDlgItem(dlg, IDC_FIELD_VALUE), LB_RESETCONTENT, 0, 0);
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      // The state is null when a PAC dialog ended before InitProperties ran, and deleting null
      // does nothing. The slot is zeroed so that a later message finds no freed state.
      delete StateOf(dlg);
      SetWindowLongPtrW(dlg, DWLP_USER, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

void ClearList(HWND list) {
  if (list) SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
}

// Rebuilds the list from app.certList under the current filter. An item's lParam is the node
// itself and not a copy, so the items must be gone or replaced before the nodes are freed.
void FillCertList() {
  CertKeeperState& app = App();
  HWND list = CertList();
  if (!list) return;
  ClearList(list);
  // The new rows start unselected, so the old choice is dropped with the old rows; otherwise
  // properties or deletion could act on a certificate the filter now hides.
  app.currentCert = nullptr;
  int index = 0;
  for (CM_CertNode* node = app.certList; node; node = node->pNext) {
    if (app.certFilter != CK_FILTER_ALL && app.certFilter != node->dwKind) continue;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = index;
    // No text is stored in the item. The list asks for it with LVN_GETDISPINFOW, and CertView
    // answers from the node in lParam.
    item.pszText = LPSTR_TEXTCALLBACKW;
    item.iImage = node->dwKind == CM_KIND_ROOT ? 1 : 0;
    item.lParam = reinterpret_cast<LPARAM>(node);
    // The list returns the row it really used, which can differ from the requested index when it
    // sorts, so the second column is set on that row.
    const int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW name{};
    name.iSubItem = 1;
    name.pszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&name));
    ++index;
  }
  FitColumn(list, 1);
}

INT_PTR CertView(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  CertKeeperState& app = App();
  switch (msg) {
    case WM_INITDIALOG: {
      app.certView = dlg;
      HWND combo = GetDlgItem(dlg, IDC_CERT_TYPE);
      // The order of these entries matters: WM_COMMAND stores the chosen index as app.certFilter
      // and FillCertList compares that with dwKind, so an entry's position has to equal the filter
      // value it stands for.
      for (const WCHAR* t : {u"All", u"Root/Server", u"User/Client"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
      SendMessageW(combo, CB_SETCURSEL, 0, 0);
      app.certFilter = CK_FILTER_ALL;
      HWND list = GetDlgItem(dlg, IDC_CERT_LIST);
      SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
      app.certImages = ImageList_LoadBitmap(app.instance, MAKEINTRESOURCEW(IDB_CERT_IMAGES), 16, 0, CLR_DEFAULT);
      SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(app.certImages));
      // "Type" and the kinds' texts fit beside the picture (16) and the gaps the list keeps
      // around the picture and the label (8).
      int typeWidth = 0;
      for (const WCHAR* t : {u"Type", u"User", u"Root"}) typeWidth = std::max(typeWidth, TextColumnWidth(list, t));
      InsertColumn(list, 0, u"Type", typeWidth + 16 + 8);
      InsertColumn(list, 1, u"Identifier", TextColumnWidth(list, u"_____Identifier_____") + 16);
      SubclassForMenuKeys(list);
      FillCertList();
      // FALSE keeps the dialog manager from giving the focus to the view's first control.
      return FALSE;
    }
    case WM_SIZE: {
      const int w = LOWORD(lp), h = HIWORD(lp);
      HWND list = GetDlgItem(dlg, IDC_CERT_LIST);
      Stretch(dlg, list, w, h, true);
      // The combo keeps its place and ends at the list's right margin.
      HWND combo = GetDlgItem(dlg, IDC_CERT_TYPE);
      const RECT lr = ChildRect(dlg, list), cr = ChildRect(dlg, combo);
      // In a view 240 wide with the list at left 4 and the combo at left 60, the combo becomes 176
      // wide and ends at 236, level with the list.
      MoveWindow(combo, cr.left, cr.top, std::max(0, w - static_cast<int>(lr.left) - static_cast<int>(cr.left)),
                 cr.bottom - cr.top, TRUE);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (hdr->idFrom != static_cast<UINT_PTR>(IDC_CERT_LIST)) return FALSE;
      if (hdr->code == LVN_GETDISPINFOW) {
        // The answer is written into the buffer the list supplies, with cchTextMax as its
        // capacity, hence the cast that drops const.
        auto* di = const_cast<NMLVDISPINFOW*>(reinterpret_cast<const NMLVDISPINFOW*>(lp));
        const auto* node = reinterpret_cast<const CM_CertNode*>(di->item.lParam);
        if (node && (di->item.mask & LVIF_TEXT)) {
          const WCHAR* name = node->pszDisplayName ? node->pszDisplayName : u"";
          CopyText(di->item.iSubItem == 1 ? std::u16string(name) : std::u16string(KindText(node->dwKind)),
                   di->item.pszText, di->item.cchTextMax);
        }
        return TRUE;
      }
      if (hdr->code == LVN_ITEMCHANGED) {
        auto* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
        // The old and new states say something about selection only when the change is one of
        // state.
        if (!(nm->uChanged & LVIF_STATE)) return TRUE;
        auto* node = reinterpret_cast<CM_CertNode*>(nm->lParam);
        const bool was = nm->uOldState & LVIS_SELECTED, is = nm->uNewState & LVIS_SELECTED;
        // Moving the selection gives one notice for the row that loses it and one for the row that
        // gains it. The losing row clears currentCert only if it is still the current one, so the
        // result is the same in either order.
        if (is && !was)
          app.currentCert = node;
        else if (was && !is && app.currentCert == node)
          app.currentCert = nullptr;
        if (was != is && app.mainDialog) PostMessageW(app.mainDialog, WM_SECMGR_UPDATE_BUTTONS, 0, 0);
        return TRUE;
      }
      if (hdr->code == static_cast<UINT>(NM_DBLCLK)) {
        // The screen point of the click comes packed in one DWORD. The macros read its halves as
        // signed numbers, so a point left of or above the primary screen's origin stays correct.
        const DWORD pos = GetMessagePos();
        if (app.mainDialog)
          PostMessageW(app.mainDialog, WM_SECMGR_CERT_MENU, static_cast<WPARAM>(GET_X_LPARAM(pos)),
                       static_cast<LPARAM>(GET_Y_LPARAM(pos)));
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_CERT_TYPE) {
        if (HIWORD(wp) == CBN_SELCHANGE) {
          const LRESULT sel = SendMessageW(GetDlgItem(dlg, IDC_CERT_TYPE), CB_GETCURSEL, 0, 0);
          // With nothing chosen the combo answers with a negative index, which counts as no
          // filter.
          app.certFilter = sel < 0 ? CK_FILTER_ALL : static_cast<DWORD>(sel);
          // A new filter changes what is shown and not the certificates, so only the main dialog
          // is told, not the editor.
          NotifyCertsChanged(FALSE);
        }
        return TRUE;
      }
      if (app.mainDialog) SendMessageW(app.mainDialog, WM_COMMAND, wp, lp);
      return TRUE;
    case WM_SYSCHAR:
      if (wp == u'm' || wp == u'M') {
        OpenMenuFromKeyboard();
        return TRUE;
      }
      return FALSE;
    case WM_HELP:
      ShowHelpTopic(u"CertView");
      return TRUE;
    case WM_DESTROY: {
      HWND list = GetDlgItem(dlg, IDC_CERT_LIST);
      // The items go first and the list lets go of the pictures before they are destroyed, so the
      // control is not left with a dead image list.
      ClearList(list);
      SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
      if (app.certImages) ImageList_Destroy(app.certImages);
      app.certImages = nullptr;
      app.certView = nullptr;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

INT_PTR CertAttribView(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto* s = new PropertiesState;
    // lp is the certificate that ShowCertProperties passes on. It is dereferenced at once and must
    // not be null.
    s->rows = CertRows(*reinterpret_cast<const CM_CertNode*>(lp));
    InitProperties(dlg, s);
    return FALSE;
  }
  return PropertiesProc(dlg, msg, wp, lp);
}

void InitPacProperties(HWND dlg, const std::vector<std::pair<std::u16string, DWORD>>& rows) {
  // Indexed by a row's code, so the codes passed in must lie in 0 to 4 and follow this order.
  static const WCHAR* const kFields[] = {u"PAC Type", u"A-ID", u"A-ID Info", u"I-ID", u"Expires"};
  auto* s = new PropertiesState;
  s->pac = true;
  for (const auto& [value, code] : rows) s->rows.push_back({kFields[code], code, value, value});
  SetWindowTextW(dlg, u"PAC Properties");
  InitProperties(dlg, s);
}

void ShowCertProperties(HWND hOwner) {
  CertKeeperState& app = App();
  if (!app.currentCert) return;
  // The call returns when the dialog has closed; the node is needed only while WM_INITDIALOG
  // copies its texts.
  DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_PROPERTIES), hOwner, CertAttribView,
                  reinterpret_cast<LPARAM>(app.currentCert));
}

void DeleteCurrentCert(HWND hOwner) {
  CertKeeperState& app = App();
  CM_CertNode* node = app.currentCert;
  if (!node) return;
  const std::u16string text =
      plat::FormatW(u"Delete Certificate for: %s?", node->pszDisplayName ? node->pszDisplayName : u"");
  // The second button is the default, so pressing Enter by habit answers No.
  if (MessageBoxW(hOwner, text.c_str(), u"Are you sure?", MB_YESNO | MB_DEFBUTTON2 | MB_TOPMOST) == IDYES) {
    // The parent window is registered for the length of the delete call and taken back whether or
    // not the call succeeds.
    CM_RegisterParentWindow(app.mainDialog);
    const BOOL deleted = CM_DeleteCert(node);
    CM_RegisterParentWindow(nullptr);
    if (deleted) NotifyCertsChanged(TRUE);
  }
  SetFocus(CertList());
}
