// CWizardPage: one page of the profile editor. It owns the list of dialog controls it shows
// and hides, a title, a help anchor, an error box and a table of successor pages chosen by a
// branch index that the dialog keeps up to date as the user changes controls.
#pragma once

#include <initializer_list>
#include <utility>

#include "plat/dialogs.h"
#include "plat/types.h"

class CWizardPage {
 public:
  static constexpr DWORD kMaxControls = 32;
  static constexpr DWORD kMaxSuccessors = 10;
  static constexpr DWORD kTitleUnits = 32;
  static constexpr DWORD kHelpUnits = 256;
  // End markers of a control list: any value of 0 or less; its low bits add the buttons.
  static constexpr int kEnd = static_cast<int>(0x80000000u);
  static constexpr int kNext = 1;
  static constexpr int kBack = 2;
  static constexpr int kFinish = 4;

  CWizardPage() = default;
  // The page base clears the previous-page link.
  virtual ~CWizardPage() { previous_ = nullptr; }
  CWizardPage(const CWizardPage&) = delete;
  CWizardPage& operator=(const CWizardPage&) = delete;

  // Overridden by the page classes; the base answers TRUE and does nothing.
  virtual BOOL Validate(HWND dlg);
  virtual void OnShow(HWND dlg);
  virtual void OnHide(HWND dlg);
  virtual BOOL OnNext(HWND dlg);
  virtual BOOL OnBack(HWND dlg);

  // Appends the ids up to the end marker (a value of 0 or less), then the buttons of its
  // bits: 1 "&Next>>>" 1049, 2 "<<<&Back" 1048, 4 "Finish" 1050. At most 32 in all.
  void AddControls(std::initializer_list<int> ids);
  // Sets the visible flag of the first slot holding the id; an id not listed changes nothing.
  void SetControlVisible(int id, DWORD flag);
  // Fills the successor table from its start with (page, branch) pairs.
  void SetSuccessors(std::initializer_list<std::pair<CWizardPage*, DWORD>> pairs);
  void SetBranch(DWORD branch) { branch_ = branch; }
  DWORD GetBranch() const { return branch_; }
  // The page to go to from this one: the first pair whose branch is the page's branch; none:
  // the page itself without a box; a pair that names this page: its error box and itself;
  // else the successor, whose previous-page link becomes this page.
  CWizardPage* GetSuccessor(HWND dlg, CWizardPage* page);
  // The previous-page link, or the page itself when it has none.
  CWizardPage* GetPrevious() { return previous_ ? previous_ : this; }
  void LoadTitle(HINSTANCE instance, UINT stringId);
  void SetHelpAnchor(LPCWSTR anchor);
  void SetErrorIds(UINT caption, UINT text, UINT detail);
  // The error box owned by the dialog: the text (and the detail on a second line); nothing
  // when the caption or text id is 0.
  void ShowError(HWND dlg);
  // Shows the page: OnShow, its listed controls (the country controls stay hidden when the
  // radio capabilities say so; a control whose visible flag is 0 is not touched), its title
  // in the frame, the focus on its first control with the text selected.
  void Show(HWND dlg);
  // Hides every listed control, whatever its flag, after OnHide.
  void Hide(HWND dlg);
  void ShowControl(HWND dlg, int id, int command);

  // Control helpers.
  void AddComboString(HINSTANCE instance, HWND dlg, int id, UINT stringId, LPARAM data, LPCWSTR text);
  void ResetCombo(HWND dlg, int id);
  LRESULT GetComboSelData(HWND dlg, int id);
  void SelectComboByData(HWND dlg, int id, LPARAM data);
  int GetText(HWND dlg, int id, LPWSTR buffer, int size);
  void SetText(HWND dlg, int id, LPCWSTR text);
  UINT GetCheck(HWND dlg, int id);
  void SetCheck(HWND dlg, int id, DWORD flag);
  void AddListString(HINSTANCE instance, HWND dlg, int id, UINT stringId, LPARAM data, LPCWSTR text);
  void ResetList(HWND dlg, int id);
  LRESULT DeleteListSelection(HWND dlg, int id);
  void AddListText(HWND dlg, int id, LPCWSTR text);
  void SetTextFromResource(HINSTANCE instance, HWND dlg, int id, UINT stringId, LPCWSTR text);

  LPCWSTR Title() const { return title_; }
  LPCWSTR HelpUrl() const { return helpUrl_; }
  DWORD ControlCount() const { return controlCount_; }
  int ControlAt(DWORD i) const { return static_cast<int>(controlIds_[i]); }
  bool Lists(int id) const;

 private:
  DWORD detailId_ = 0;
  DWORD textId_ = 0;
  DWORD captionId_ = 0;
  WCHAR title_[kTitleUnits] = {};
  WCHAR helpUrl_[kHelpUnits] = {};
  DWORD controlIds_[kMaxControls] = {};
  DWORD visible_[kMaxControls] = {};
  DWORD controlCount_ = 0;
  DWORD branch_ = 0;
  struct Successor {
    CWizardPage* page = nullptr;
    DWORD branch = 0;
  };
  Successor successors_[kMaxSuccessors];
  DWORD successorCount_ = 0;
  CWizardPage* previous_ = nullptr;
};
