// The PAC view (dialog 155): the PACs of the store grouped by A-ID or I-ID in a tree, their
// properties, deleting a PAC or a group, and importing a PAC file.
//
// Each tree item carries its part of the PAC's descriptor (PacTreeItem) as its data: the A-ID
// with its A-ID-Info, or the I-ID. Properties and deletion take a PAC's descriptor from its
// item and its group's, never from the texts shown, so any A-ID, I-ID or A-ID-Info the store
// holds is named exactly.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "certkeeper/app_state.h"
#include "cm/pss_client.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"
#include "plat/commdlg.h"
#include "plat/dialogs.h"
#include "plat/wformat.h"

namespace {

// Converts a counted field that need not end in a zero. The stated length is capped at the field's
// size, so a wrong length cannot read past it. The first call counts the units and the second
// fills them: the bytes 43 C3 A9 have n = 3 and give 2 units.
std::u16string FromUtf8(const BYTE* bytes, DWORD length, DWORD field) {
  const int n = static_cast<int>(std::min(length, field));
  if (n == 0) return {};
  const char* text = reinterpret_cast<const char*>(bytes);
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, n, nullptr, 0);
  if (units <= 0) return {};
  std::u16string out(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, n, out.data(), units);
  return out;
}

// Two digits a byte, so 0A FF becomes "0AFF". The cap at PSS_AID_SIZE keeps an oversized length
// inside the array.
std::u16string Hex(const BYTE* bytes, DWORD length) {
  std::u16string out;
  for (DWORD i = 0; i < std::min<DWORD>(length, PSS_AID_SIZE); ++i) out += plat::FormatW(u"%02X", bytes[i]);
  return out;
}

// The A-ID text: the A-ID-Info, " [", the A-ID in hexadecimal, "]".
std::u16string AidText(const PSS_PacDescriptor& d) {
  return FromUtf8(d.AIDInfo, d.dwFriendLen, PSS_AID_INFO_SIZE) + u" [" + Hex(d.AID, d.dwAIDlen) + u"]";
}
std::u16string IidText(const PSS_PacDescriptor& d) { return FromUtf8(d.IID, d.dwIIDlen, PSS_IID_SIZE); }

// The text serves display and sorting only; comparing and deleting work on the bytes in item.part.
std::u16string ItemText(const PacTreeItem& item) {
  return item.kind == CK_PAC_ITEM_AID ? AidText(item.part) : IidText(item.part);
}

const WCHAR* KindLabel(DWORD kind) { return kind == CK_PAC_ITEM_AID ? u"A-ID" : u"I-ID"; }

// The parts of a descriptor: the A-ID with its A-ID-Info, and the I-ID.
PacTreeItem AidPart(const PSS_PacDescriptor& d) {
  // The braces zero the whole part, so the I-ID fields that an A-ID item does not use stay empty.
  PacTreeItem item{CK_PAC_ITEM_AID, {}};
  std::memcpy(item.part.AID, d.AID, sizeof d.AID);
  // The length is capped as it is stored, so SamePart can compare that many bytes without leaving
  // the array.
  item.part.dwAIDlen = std::min<DWORD>(d.dwAIDlen, PSS_AID_SIZE);
  std::memcpy(item.part.AIDInfo, d.AIDInfo, sizeof d.AIDInfo);
  item.part.dwFriendLen = std::min<DWORD>(d.dwFriendLen, PSS_AID_INFO_SIZE);
  return item;
}
PacTreeItem IidPart(const PSS_PacDescriptor& d) {
  PacTreeItem item{CK_PAC_ITEM_IID, {}};
  std::memcpy(item.part.IID, d.IID, sizeof d.IID);
  item.part.dwIIDlen = std::min<DWORD>(d.dwIIDlen, PSS_IID_SIZE);
  return item;
}

// Compares the bytes within the stated lengths and ignores whatever follows them. The A-ID-Info
// counts as well: two PACs with the same A-ID but different infos land in different groups.
bool SamePart(const PacTreeItem& a, const PacTreeItem& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == CK_PAC_ITEM_AID)
    return a.part.dwAIDlen == b.part.dwAIDlen && std::memcmp(a.part.AID, b.part.AID, a.part.dwAIDlen) == 0 &&
           a.part.dwFriendLen == b.part.dwFriendLen &&
           std::memcmp(a.part.AIDInfo, b.part.AIDInfo, a.part.dwFriendLen) == 0;
  return a.part.dwIIDlen == b.part.dwIIDlen && std::memcmp(a.part.IID, b.part.IID, a.part.dwIIDlen) == 0;
}

// Puts a part into a descriptor (the other fields stay).
void Merge(const PacTreeItem& item, PSS_PacDescriptor* d) {
  if (item.kind == CK_PAC_ITEM_AID) {
    std::memcpy(d->AID, item.part.AID, sizeof d->AID);
    d->dwAIDlen = item.part.dwAIDlen;
    std::memcpy(d->AIDInfo, item.part.AIDInfo, sizeof d->AIDInfo);
    d->dwFriendLen = item.part.dwFriendLen;
  } else {
    std::memcpy(d->IID, item.part.IID, sizeof d->IID);
    d->dwIIDlen = item.part.dwIIDlen;
  }
}

HTREEITEM Next(HWND tree, UINT how, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

// Gives null for a null item or a failed query, so a missing parent can be passed straight in. The
// tree keeps ownership: the pointer is good only until the item is deleted.
const PacTreeItem* DataOf(HWND tree, HTREEITEM item) {
  if (!item) return nullptr;
  TVITEMW t{};
  t.mask = TVIF_HANDLE | TVIF_PARAM;
  t.hItem = item;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&t))) return nullptr;
  return reinterpret_cast<const PacTreeItem*>(t.lParam);
}

// Adds one item in sorted place among its siblings, with its kind as the picture index. The item
// gets its own heap copy of the part, which TVN_DELETEITEMW in PACView deletes.
HTREEITEM Insert(HWND tree, HTREEITEM parent, const PacTreeItem& part) {
  const std::u16string text = ItemText(part);
  TVINSERTSTRUCTW is{};
  is.hParent = parent;
  is.hInsertAfter = TVI_SORT;
  is.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  is.item.pszText = const_cast<LPWSTR>(text.c_str());
  is.item.iImage = is.item.iSelectedImage = static_cast<int>(part.kind);
  auto* data = new PacTreeItem(part);
  is.item.lParam = reinterpret_cast<LPARAM>(data);
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
  // Without an item there will be no delete notice, so the copy is freed here.
  if (!item) delete data;
  return item;
}

// Adds a PAC under its group (made at the top level, in sorted order, when new).
void AddEntry(HWND tree, const PSS_PacDescriptor& d) {
  // The sort mode only decides which half of the descriptor becomes the group and which the child.
  // Sorted by A-ID, two PACs that share an A-ID and its info but have different I-IDs become one
  // group with two children.
  const bool byAid = App().sortByAid;
  const PacTreeItem group = byAid ? AidPart(d) : IidPart(d);
  const PacTreeItem child = byAid ? IidPart(d) : AidPart(d);
  HTREEITEM node = nullptr;
  // Searches the top level by value, since the store's entries need not arrive grouped.
  for (HTREEITEM i = Next(tree, TVGN_ROOT, nullptr); i && !node; i = Next(tree, TVGN_NEXT, i)) {
    const PacTreeItem* data = DataOf(tree, i);
    if (data && SamePart(*data, group)) node = i;
  }
  if (!node) node = Insert(tree, TVI_ROOT, group);
  if (!node) return;
  Insert(tree, node, child);
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node));
}

// The whole descriptor of a PAC item (its part and its group's).
bool DescriptorOf(HWND tree, HTREEITEM item, PSS_PacDescriptor* d) {
  std::memset(d, 0, sizeof *d);
  const PacTreeItem* own = DataOf(tree, item);
  const PacTreeItem* group = DataOf(tree, Next(tree, TVGN_PARENT, item));
  // A group has no parent item, so it fails here: only a PAC item names a whole descriptor.
  if (!own || !group) return false;
  Merge(*group, d);
  Merge(*own, d);
  return true;
}

// The lifetime field: the expiry in seconds since 1970 as a big-endian 64-bit number, 0
// unknown. A time the calendar cannot show is unknown as well.
std::u16string ExpiryText(const BYTE (&lifetime)[PSS_PAC_LIFETIME_SIZE]) {
  ULONGLONG seconds = 0;
  // Each step moves the earlier bytes up by eight bits. If the last two bytes are 01 2C and the
  // others 0, the result is 1 * 256 + 44 = 300 seconds.
  for (BYTE b : lifetime) seconds = seconds << 8 | b;
  constexpr ULONGLONG kEpoch = 116444736000000000ULL;  // 1970-01-01 as FILETIME
  // The upper bound is the largest count whose ticks plus kEpoch still fit in 64 bits, so the next
  // line cannot wrap round to a false date.
  if (seconds < 1 || seconds > (~0ULL - kEpoch) / 10000000ULL) return u"Unknown";
  const ULONGLONG ticks = seconds * 10000000ULL + kEpoch;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  WCHAR text[128] = {};
  if (FormatCertTime(&ft, text, 128) <= 0) return u"Unknown";
  return text;
}

void Focus(HWND control) {
  // The focus is moved only in these two modes; in any other it stays where it is.
  const DWORD mode = App().mode;
  if (mode == CK_MODE_SECURITY_MANAGER || mode == CK_MODE_PAC_MANAGER) SetFocus(control);
}

}  // namespace

// True for a single PAC only; a selected group does not count here but does for PacItemSelected.
bool PacSelected() { return App().selectedPac && !App().selectedIsGroup; }
bool PacItemSelected() { return App().selectedPac != nullptr; }

// Rebuilds the tree from the store, which also drops the selection. If the store is not open the
// tree simply stays empty, and the buttons are brought up to date either way.
void FillPacTree() {
  CertKeeperState& app = App();
  HWND tree = PacTree();
  if (!tree) return;
  // Cleared before the items go, so no handle of a deleted item is left behind.
  app.selectedPac = nullptr;
  app.selectedIsGroup = false;
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  if (app.storeOpen) {
    DWORD slot = 0;
    if (PssOpenDirectory(PSS_SORT_NONE, &slot) == PS_NO_ERROR) {
      PSS_PacDescriptor d{};
      while (PssNextDirectoryEntry(slot, &d) == PS_NO_ERROR) AddEntry(tree, d);
    }
  }
  if (app.mainDialog) PostMessageW(app.mainDialog, WM_SECMGR_UPDATE_BUTTONS, 0, 0);
}

INT_PTR PACView(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  CertKeeperState& app = App();
  switch (msg) {
    case WM_INITDIALOG: {
      app.pacView = dlg;
      app.sortByAid = true;
      // A store that will not open is reported, yet the view still comes up; FillPacTree reads
      // this flag and leaves the tree empty.
      app.storeOpen = PssOpenStore() == PS_NO_ERROR;
      if (!app.storeOpen) MessageBoxW(GetParent(dlg), u"PAC Store Access Failed\nNo PACs", u"PAC Manager", MB_OK);
      SetHeadingFont(dlg, IDC_PAC_HEADING, TRUE);
      HWND tree = GetDlgItem(dlg, IDC_PAC_TREE);
      app.pacImages = ImageList_LoadBitmap(app.instance, MAKEINTRESOURCEW(IDB_CERT_IMAGES), 16, 0, CLR_DEFAULT);
      SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(app.pacImages));
      SubclassForMenuKeys(tree);
      FillPacTree();
      return FALSE;
    }
    case WM_SIZE: {
      const int w = LOWORD(lp), h = HIWORD(lp);
      HWND heading = GetDlgItem(dlg, IDC_PAC_HEADING), tree = GetDlgItem(dlg, IDC_PAC_TREE);
      RECT r{};
      GetWindowRect(heading, &r);
      MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
      // The heading spans the full width at its old height and row, while the tree below keeps its
      // left offset as the margin on the right and at the bottom.
      MoveWindow(heading, 0, r.top, w, r.bottom - r.top, TRUE);
      GetWindowRect(tree, &r);
      MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
      const int margin = r.left;
      MoveWindow(tree, r.left, r.top, std::max(0, w - margin - static_cast<int>(r.left)),
                 std::max(0, h - margin - static_cast<int>(r.top)), TRUE);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (hdr->idFrom != static_cast<UINT_PTR>(IDC_PAC_TREE)) return FALSE;
      HWND tree = hdr->hwndFrom;
      switch (hdr->code) {
        case TVN_SELCHANGEDW: {
          auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lp);
          app.selectedPac = nm->itemNew.hItem;
          // AddEntry puts a child under each group and none under a PAC, so having a child is what
          // marks a group.
          app.selectedIsGroup = app.selectedPac && Next(tree, TVGN_CHILD, app.selectedPac) != nullptr;
          if (app.mainDialog) PostMessageW(app.mainDialog, WM_SECMGR_UPDATE_BUTTONS, 0, 0);
          return TRUE;
        }
        case TVN_DELETEITEMW: {
          auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lp);
          // Reached for each deleted item, whether deleted singly or with the whole tree. The
          // handle is forgotten if it was the selected one, and then the copy made by Insert is
          // freed.
          if (nm->itemOld.hItem == app.selectedPac) app.selectedPac = nullptr;
          delete reinterpret_cast<PacTreeItem*>(nm->itemOld.lParam);
          return TRUE;
        }
        case static_cast<UINT>(NM_DBLCLK): {
          const DWORD pos = GetMessagePos();
          if (app.mainDialog)
            PostMessageW(app.mainDialog, WM_SECMGR_PAC_MENU, static_cast<WPARAM>(GET_X_LPARAM(pos)),
                         static_cast<LPARAM>(GET_Y_LPARAM(pos)));
          return TRUE;
        }
        case GN_CONTEXTMENU: {
          // A tap and hold selects the item under the point.
          TVHITTESTINFO hit{};
          hit.pt = reinterpret_cast<const NMRGINFO*>(lp)->ptAction;
          // The gesture reports a screen point, while the hit test expects the tree's client
          // coordinates.
          ScreenToClient(tree, &hit.pt);
          auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
          // Moving the caret makes the tree send TVN_SELCHANGEDW, and that handler updates the
          // selection state.
          if (item) SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
          return TRUE;
        }
        default:
          return FALSE;
      }
    }
    case WM_LBUTTONDBLCLK: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // This message carries client coordinates, whereas WM_SECMGR_PAC_MENU gets screen ones, as
      // from the tree's own double click.
      ClientToScreen(dlg, &pt);
      if (app.mainDialog)
        PostMessageW(app.mainDialog, WM_SECMGR_PAC_MENU, static_cast<WPARAM>(pt.x), static_cast<LPARAM>(pt.y));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDM_SORT_BY_AID || LOWORD(wp) == IDM_SORT_BY_IID) {
        // Groups and children swap places, so the tree is rebuilt from the store instead of being
        // re-sorted.
        app.sortByAid = LOWORD(wp) == IDM_SORT_BY_AID;
        app.selectedPac = nullptr;
        FillPacTree();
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
      ShowHelpTopic(u"PACView");
      return TRUE;
    case WM_DESTROY: {
      HWND tree = GetDlgItem(dlg, IDC_PAC_TREE);
      // The items are deleted while this dialog can still receive TVN_DELETEITEMW, which is what
      // frees their data.
      SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
      SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
      if (app.pacImages) ImageList_Destroy(app.pacImages);
      app.pacImages = nullptr;
      app.selectedPac = nullptr;
      app.pacView = nullptr;
      ReleaseHeadingFonts(dlg);
      return FALSE;
    }
    default:
      return FALSE;
  }
}

INT_PTR PACAttribView(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Only the set-up differs from the certificate dialog; the rest is shared.
  if (msg != WM_INITDIALOG) return PropertiesProc(dlg, msg, wp, lp);
  const auto* d = reinterpret_cast<const PSS_PacDescriptor*>(lp);
  PSS_Pac pac{};
  if (!d || PssReadPac(d, &pac) != PS_NO_ERROR) {
    // Wiped before the box opens, because the box waits for the user and the PAC would stay in
    // memory meanwhile.
    kvcrypto::SecureWipe(&pac, sizeof pac);
    MessageBoxW(dlg, u"Please select a PAC first.", nullptr, MB_OK);
    // No state has been stored at this point, so the shared WM_DESTROY handling finds null and has
    // nothing to free.
    EndDialog(dlg, IDCANCEL);
    return FALSE;
  }
  PSS_PacDescriptor shown{};
  // The descriptor shown is the one inside the PAC as read, not the one the caller passed in lp.
  std::memcpy(&shown, reinterpret_cast<const BYTE*>(&pac) + PSS_PAC_DESCRIPTOR_OFFSET, sizeof shown);
  std::u16string info = FromUtf8(shown.AIDInfo, shown.dwFriendLen, PSS_AID_INFO_SIZE);
  std::u16string iid = IidText(shown);
  // The limits count UTF-16 units and cap what the dialog shows; the store is not touched.
  if (info.size() > 128) info.resize(128);
  if (iid.size() > 64) iid.resize(64);
  const std::vector<std::pair<std::u16string, DWORD>> rows = {
      {pac.PacType == PSS_PAC_TYPE_MACHINE ? u"Machine" : u"Tunnel", CK_FIELD_PAC_TYPE},
      {Hex(shown.AID, shown.dwAIDlen), CK_FIELD_AID},
      {info, CK_FIELD_AID_INFO},
      {iid, CK_FIELD_IID},
      {ExpiryText(pac.PacLifetime), CK_FIELD_EXPIRES},
  };
  // The rows already hold their own copies of the texts, so the PAC can be wiped before the dialog
  // is filled.
  kvcrypto::SecureWipe(&pac, sizeof pac);
  InitPacProperties(dlg, rows);
  return FALSE;
}

void ShowPacProperties(HWND hOwner) {
  CertKeeperState& app = App();
  PSS_PacDescriptor d{};
  // DescriptorOf is tried only when a single PAC is selected; a group or no selection leads to the
  // message.
  if (!PacSelected() || !DescriptorOf(PacTree(), app.selectedPac, &d)) {
    MessageBoxW(hOwner, u"No PAC Selected", u"PAC Properties", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // The dialog is modal, so the descriptor on this stack frame outlives its use in WM_INITDIALOG.
  DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_PROPERTIES), hOwner, PACAttribView, reinterpret_cast<LPARAM>(&d));
}

// Deletes the selected PAC, or all PACs of the selected group after a single question. The store
// is changed first and the tree follows, so an item goes only once its PAC is gone.
void DeleteSelectedPac(HWND hOwner) {
  CertKeeperState& app = App();
  HWND tree = PacTree();
  HTREEITEM item = app.selectedPac;
  const PacTreeItem* data = DataOf(tree, item);
  if (!tree || !data) return;
  bool deleted = false;
  if (app.selectedIsGroup) {
    std::vector<HTREEITEM> children;
    // The handles are collected beforehand because the loop below deletes items, and a deleted
    // item can no longer lead to its next sibling.
    for (HTREEITEM c = Next(tree, TVGN_CHILD, item); c; c = Next(tree, TVGN_NEXT, c)) children.push_back(c);
    const std::u16string question = plat::FormatW(u"Delete %d PACs with:\n%s: %s", static_cast<int>(children.size()),
                                                  KindLabel(data->kind), ItemText(*data).c_str());
    if (MessageBoxW(hOwner, question.c_str(), u"Are you sure?", MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
    for (HTREEITEM c : children) {
      PSS_PacDescriptor d{};
      // The first failure ends the loop. If the second of three PACs fails, the first stays
      // deleted, and the refill below shows the two that are left.
      if (!DescriptorOf(tree, c, &d) || PssDeletePac(&d) != PS_NO_ERROR) {
        MessageBoxW(hOwner, u"Problem Deleting PAC", u"Delete PAC", MB_OK);
        break;
      }
      SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(c));
      deleted = true;
    }
    FillPacTree();
  } else {
    HTREEITEM group = Next(tree, TVGN_PARENT, item);
    const PacTreeItem* groupData = DataOf(tree, group);
    // The question names both halves of the PAC, and the group's half is found only on the parent
    // item.
    if (!groupData) return;
    const std::u16string question = plat::FormatW(u"Delete PAC:\n%s: %s\n", KindLabel(data->kind),
                                                  ItemText(*data).c_str()) +
                                    KindLabel(groupData->kind) + u": " + ItemText(*groupData);
    if (MessageBoxW(hOwner, question.c_str(), u"Are you sure?", MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
    PSS_PacDescriptor d{};
    if (DescriptorOf(tree, item, &d) && PssDeletePac(&d) == PS_NO_ERROR) {
      deleted = true;
      // This frees the data that data and groupData point to, so neither is used after it.
      FillPacTree();
    } else {
      MessageBoxW(hOwner, u"Problem Deleting PAC", u"Delete PAC", MB_OK);
    }
  }
  // Reached after a group delete that stopped part-way too, since one deleted PAC is enough to
  // change the selection and the buttons.
  if (deleted) {
    app.selectedPac = nullptr;
    SetFocus(tree);
    UpdateButtons();
  }
}

void ImportPacFile(HWND hOwner) {
  CertKeeperState& app = App();
  WCHAR path[CK_PATH_UNITS] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hOwner;
  // The list of filters must end in two zeros: the one written last and the one the literal adds
  // itself.
  ofn.lpstrFilter = u"PAC File(.pac)\0*.pac\0All Files (*.*)\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = CK_PATH_UNITS;
  ofn.lpstrInitialDir = u"\\Application";
  ofn.lpstrDefExt = u"pac";
  ofn.Flags = OFN_PATHMUSTEXIST;
  if (GetOpenFileNameW(&ofn)) {
    const DWORD probe = PssProbePacFile(path);
    // The probe shows whether a password is needed before the user is asked. A protected file is
    // no error here; any other failure is reported and ends the import.
    if (probe != PS_NO_ERROR && probe != PS_PAC_FILE_PASSWORD_PROTECTED) {
      MessageBoxW(hOwner, PssErrorText(probe), u"Import PAC File", MB_OK | MB_ICONEXCLAMATION);
    } else if (RunPasswordDialog(hOwner, FALSE, probe == PS_NO_ERROR)) {
      // Points into app.importPassword and is not a copy, so that buffer must not be wiped until
      // the loop is done.
      const WCHAR* password = probe == PS_NO_ERROR ? nullptr : app.importPassword;
      DWORD overwrite = app.overwritePac ? 1 : 0;
      // Runs once, except when the PAC exists and the user agrees to replace it: then overwrite
      // becomes 1 and the same file is imported again. Each other outcome shows its message and
      // reaches the break.
      for (;;) {
        PSS_PacDescriptor d{};
        const DWORD result = PssImportPacFile(path, password, overwrite, &d);
        if (result == PS_NO_ERROR) {
          const std::u16string text = u"Imported PAC:\nA-ID: " + AidText(d) + u"\nI-ID: " + IidText(d);
          MessageBoxW(hOwner, text.c_str(), u"Import PAC File", MB_OK);
          if (app.mainDialog) PostMessageW(app.mainDialog, WM_SECMGR_REFRESH_PACS, 0, 0);
        } else if (result == PS_PAC_ALREADY_EXISTS) {
          if (MessageBoxW(hOwner, u"PAC Exists - Overwrite?", u"Import PAC File", MB_YESNO) == IDYES) {
            overwrite = 1;
            continue;
          }
        } else if (result == PS_BAD_PARAMETER || result == PS_PAC_FILE_PASSWORD_PROTECTED) {
          MessageBoxW(hOwner, u"Invalid Password for PAC File", u"Import PAC File", MB_OK);
        } else {
          MessageBoxW(hOwner, PssErrorText(result), u"Import PAC File", MB_OK | MB_ICONEXCLAMATION);
        }
        break;
      }
      // Comes after the last import attempt, so the password is wiped whether the import
      // succeeded, failed or was declined.
      kvcrypto::SecureWipe(app.importPassword, sizeof app.importPassword);
    }
  }
  Focus(PacTree());
}
