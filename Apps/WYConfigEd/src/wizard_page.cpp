/*
 * Implements the behaviour shared by the profile editor's pages, which are sets of controls in one
 * dialog rather than windows of their own. A page is first filled with its controls, title, error
 * ids and successors; Show and Hide then switch its controls, calling the page's own hooks first.
 * Going forward, GetSuccessor picks the next page by branch and links it back, and GetPrevious
 * follows that link. The remaining methods wrap dialog messages for combo boxes, lists, texts and
 * check boxes.
 */
#include "wizard_page.h"

#include <string>

#include "editor_state.h"
#include "msgbox.h"
#include "plat/resources.h"
#include "plat/text.h"
#include "resource_ids.h"

using namespace wyconfiged;

namespace {

constexpr char16_t kHelpBase[] = u"file:\\Windows\\KovaneHelp\\WYConfigEd.htm#";
constexpr int kItemTextUnits = 64;

// The country label, the country list and the band page's two country statics: hidden when
// the radio capabilities do not offer the country controls.
bool IsCountryControl(int id) {
  return id == IDC_COUNTRY_LABEL || id == IDC_COUNTRY || id == IDC_BAND_COUNTRY || id == IDC_BAND_STATIC;
}

// The text of an item: the string when an instance is given, else the text, else empty.
std::u16string ItemText(HINSTANCE instance, UINT stringId, LPCWSTR text) {
  // The instance alone decides: with one, the text argument is ignored even if the string fails to
  // load, and the result is then empty. A loaded string is cut to 63 characters.
  if (instance) {
    WCHAR buffer[kItemTextUnits] = {};
    LoadStringW(instance, stringId, buffer, kItemTextUnits);
    return buffer;
  }
  return text ? text : u"";
}

}  // namespace

BOOL CWizardPage::Validate(HWND) { return TRUE; }
void CWizardPage::OnShow(HWND) {}
void CWizardPage::OnHide(HWND) {}
BOOL CWizardPage::OnNext(HWND) { return TRUE; }
BOOL CWizardPage::OnBack(HWND) { return TRUE; }

void CWizardPage::AddControls(std::initializer_list<int> ids) {
  for (int id : ids) {
    if (id <= 0) {
      // The marker's bits add buttons in the order Next, Back, Finish, whatever way they were
      // combined: kEnd | kNext | kBack appends 1049, then 1048. Ids after the marker are ignored.
      for (auto [bit, button] : {std::pair{kNext, IDC_NEXT}, std::pair{kBack, IDC_BACK}, std::pair{kFinish, IDC_FINISH}})
        if ((id & bit) && controlCount_ < kMaxControls) {
          controlIds_[controlCount_] = static_cast<DWORD>(button);
          visible_[controlCount_++] = 1;
        }
      return;
    }
    if (controlCount_ >= kMaxControls) return;
    controlIds_[controlCount_] = static_cast<DWORD>(id);
    visible_[controlCount_++] = 1;
  }
}

void CWizardPage::SetControlVisible(int id, DWORD flag) {
  for (DWORD i = 0; i < kMaxControls; ++i)
    if (controlIds_[i] == static_cast<DWORD>(id)) {
      // Only the stored flag changes here; the control itself follows at the next Show, which
      // shows it only for a flag of exactly 1.
      visible_[i] = flag;
      return;
    }
}

bool CWizardPage::Lists(int id) const {
  for (DWORD i = 0; i < controlCount_; ++i)
    if (controlIds_[i] == static_cast<DWORD>(id)) return true;
  return false;
}

void CWizardPage::SetSuccessors(std::initializer_list<std::pair<CWizardPage*, DWORD>> pairs) {
  // Starting from zero makes a second call replace the earlier table; pairs beyond the tenth are
  // dropped.
  successorCount_ = 0;
  for (const auto& [page, branch] : pairs) {
    if (successorCount_ >= kMaxSuccessors) break;
    successors_[successorCount_++] = Successor{page, branch};
  }
}

CWizardPage* CWizardPage::GetSuccessor(HWND dlg, CWizardPage* page) {
  for (DWORD i = 0; i < successorCount_; ++i) {
    // The table is this object's, but the branch, the error box and the back link are those of the
    // page passed in. With pairs (A, 0) and (B, 1), a page whose branch is 1 goes to B.
    if (successors_[i].branch != page->branch_) continue;
    CWizardPage* next = successors_[i].page;
    if (next == page) {
      page->ShowError(dlg);
      return page;
    }
    // Set on each move forward, so a page reachable from several others goes back to the one the
    // user came from.
    next->previous_ = page;
    return next;
  }
  return page;
}

void CWizardPage::LoadTitle(HINSTANCE instance, UINT stringId) {
  // Leaves an empty title rather than the old one if the string cannot be loaded.
  title_[0] = 0;
  LoadStringW(instance, stringId, title_, kTitleUnits);
}

void CWizardPage::SetHelpAnchor(LPCWSTR anchor) {
  std::u16string url = std::u16string(kHelpBase) + (anchor ? anchor : u"");
  // Keeps at most 255 units, leaving room for the terminator written below.
  url.resize(std::min<size_t>(url.size(), kHelpUnits - 1));
  url.copy(helpUrl_, url.size());
  helpUrl_[url.size()] = 0;
}

void CWizardPage::SetErrorIds(UINT caption, UINT text, UINT detail) {
  captionId_ = caption;
  textId_ = text;
  detailId_ = detail;
}

void CWizardPage::ShowError(HWND dlg) {
  if (!captionId_ || !textId_) return;
  CMsgBox box(Editor().instance);
  if (detailId_)
    box.ShowErrorDetail(dlg, captionId_, textId_, detailId_);
  else
    box.ShowError(dlg, captionId_, textId_);
}

void CWizardPage::Show(HWND dlg) {
  // Must come before the loop, so that visible flags changed by the page's OnShow take effect in
  // this same showing.
  OnShow(dlg);
  const bool countries = Editor().radioCaps.dwCountryControls != 0;
  for (DWORD i = 0; i < controlCount_; ++i) {
    const int id = static_cast<int>(controlIds_[i]);
    if (!countries && IsCountryControl(id))
      ShowControl(dlg, id, SW_HIDE);
    else if (visible_[i] == 1)
      ShowControl(dlg, id, SW_SHOW);
  }
  SetDlgItemTextW(dlg, IDC_TITLE_FRAME, title_);
  if (controlCount_ > 0) {
    // The order given to AddControls matters: the first id listed receives the focus.
    HWND first = GetDlgItem(dlg, static_cast<int>(controlIds_[0]));
    SetFocus(first);
    SendMessageW(first, EM_SETSEL, 0, -1);
  }
}

void CWizardPage::Hide(HWND dlg) {
  OnHide(dlg);
  for (DWORD i = 0; i < controlCount_; ++i) ShowControl(dlg, static_cast<int>(controlIds_[i]), SW_HIDE);
}

void CWizardPage::ShowControl(HWND dlg, int id, int command) {
  // An id that the dialog does not contain is skipped.
  if (HWND h = GetDlgItem(dlg, id)) ShowWindow(h, command);
}

void CWizardPage::AddComboString(HINSTANCE instance, HWND dlg, int id, UINT stringId, LPARAM data, LPCWSTR text) {
  const std::u16string t = ItemText(instance, stringId, text);
  const LRESULT i = SendDlgItemMessageW(dlg, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
  // The data goes to the index the add returned, since a sorted combo box may not put the new item
  // last. A negative index means the add failed.
  if (i >= 0) SendDlgItemMessageW(dlg, id, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
}

void CWizardPage::ResetCombo(HWND dlg, int id) { SendDlgItemMessageW(dlg, id, CB_RESETCONTENT, 0, 0); }

LRESULT CWizardPage::GetComboSelData(HWND dlg, int id) {
  const LRESULT i = SendDlgItemMessageW(dlg, id, CB_GETCURSEL, 0, 0);
  // CB_ERR is -1, so an item whose data is -1 cannot be told from no selection.
  if (i < 0) return CB_ERR;
  return SendDlgItemMessageW(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
}

void CWizardPage::SelectComboByData(HWND dlg, int id, LPARAM data) {
  // The first item stays selected when no item carries the data; among items with equal data the
  // first wins.
  SendDlgItemMessageW(dlg, id, CB_SETCURSEL, 0, 0);
  const LRESULT n = SendDlgItemMessageW(dlg, id, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i)
    if (SendDlgItemMessageW(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) {
      SendDlgItemMessageW(dlg, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return;
    }
}

int CWizardPage::GetText(HWND dlg, int id, LPWSTR buffer, int size) {
  return GetDlgItemTextW(dlg, id, buffer, size);
}

void CWizardPage::SetText(HWND dlg, int id, LPCWSTR text) { SetDlgItemTextW(dlg, id, text); }

UINT CWizardPage::GetCheck(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id); }

void CWizardPage::SetCheck(HWND dlg, int id, DWORD flag) {
  CheckDlgButton(dlg, id, flag ? BST_CHECKED : BST_UNCHECKED);
}

void CWizardPage::AddListString(HINSTANCE instance, HWND dlg, int id, UINT stringId, LPARAM data, LPCWSTR text) {
  const std::u16string t = ItemText(instance, stringId, text);
  const LRESULT i = SendDlgItemMessageW(dlg, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
  if (i >= 0) SendDlgItemMessageW(dlg, id, LB_SETITEMDATA, static_cast<WPARAM>(i), data);
}

void CWizardPage::ResetList(HWND dlg, int id) { SendDlgItemMessageW(dlg, id, LB_RESETCONTENT, 0, 0); }

LRESULT CWizardPage::DeleteListSelection(HWND dlg, int id) {
  const LRESULT i = SendDlgItemMessageW(dlg, id, LB_GETCURSEL, 0, 0);
  if (i < 0) return -1;
  // Gives the number of items left, so deleting one of three returns 2, while -1 above means
  // nothing was selected.
  return SendDlgItemMessageW(dlg, id, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
}

void CWizardPage::AddListText(HWND dlg, int id, LPCWSTR text) {
  SendDlgItemMessageW(dlg, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : u""));
}

void CWizardPage::SetTextFromResource(HINSTANCE instance, HWND dlg, int id, UINT stringId, LPCWSTR text) {
  SetDlgItemTextW(dlg, id, ItemText(instance, stringId, text).c_str());
}
