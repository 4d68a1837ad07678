/*
 * Runs the options window modally and connects its controls to the shared COptionsModel in the
 * editor state. The constructor opens the template, and messages then pass through OptionsDialog,
 * which blocks re-entry, to HandleOptions and on to OnInit or OnCommand. The handlers keep no
 * settings of their own: filling, change detection, validation, saving and export are calls on the
 * model. The model may be null, in which case the window still opens and closes but its commands
 * do nothing with settings.
 */
#include "options_dlg.h"

#include "editor_state.h"
#include "msgbox.h"
#include "options_model.h"
#include "plat/metrics.h"
#include "resource_ids.h"

using namespace wyconfiged;
using namespace wyconfiged::options;

namespace {

constexpr DWORD kPlainFormExStyles = 0x00080400;  // among them the caption's help button
constexpr int kSide = 160;
constexpr int kOffset = 40;
// Set while a message is being handled; one flag serves the whole process, not one window.
bool g_busy = false;

// The fixed places of the controls (the PAC controls keep the template's).
struct Place {
  int id;
  // Pixels in the dialog's client area, as MoveWindow takes them, not dialog units.
  int x, y, w, h;
};
// Controls of different categories share places, such as the three at 12, 47, so the layout relies
// on ShowCategory to keep them from showing together. Labels end at 12 + 42 = 54 and edits start
// at 58, a gap of 4; edits end at 58 + 86 = 144, level with the wide controls (12 + 132).
constexpr Place kLayout[] = {
    {IDC_OPT_CATEGORY, 6, 8, 142, 100},
    {IDC_OPT_SETTINGS, 6, 32, 142, 68},
    {IDC_OPT_SAVE, 55, 105, 50, 20},
    {IDC_OPT_AP_NETWORKS, 12, 47, 132, 15},
    {IDC_OPT_BAND_24, 12, 47, 132, 15},
    {IDC_OPT_PROFILE_ROAMING, 12, 47, 132, 15},
    {IDC_OPT_ADHOC_NETWORKS, 12, 64, 132, 15},
    {IDC_OPT_IP_MGMT, 12, 64, 132, 15},
    {IDC_OPT_BAND_5, 12, 65, 132, 15},
    {IDC_OPT_AUTO_TIME_CONFIG, 12, 81, 132, 15},
    {IDC_OPT_ROGUE_APS, 12, 81, 132, 15},
    {IDC_OPT_COUNTRY, 12, 45, 132, 80},
    {IDC_OPT_80211D, 12, 67, 132, 30},
    {IDC_OPT_CURRENT_LABEL, 12, 47, 42, 15},
    {IDC_OPT_NEW_LABEL, 12, 64, 42, 15},
    {IDC_OPT_CONFIRM_LABEL, 12, 81, 42, 15},
    // The edits keep a gap after their labels' texts ("Confirm:" takes the label's whole
    // width).
    {IDC_OPT_CURRENT, 58, 47, 86, 15},
    {IDC_OPT_NEW, 58, 64, 86, 15},
    {IDC_OPT_CONFIRM, 58, 81, 86, 15},
    {IDC_OPT_EXPORT_OPTIONS, 12, 45, 132, 20},
    {IDC_OPT_EXPORT_PROFILES, 12, 70, 132, 20},
};

void Layout(HWND dlg, const COptionsModel* model) {
  PlaceFixedWindow(dlg, kSide, kOffset);
  for (const Place& p : kLayout) MoveWindow(GetDlgItem(dlg, p.id), p.x, p.y, p.w, p.h, TRUE);
  if (!model || !model->FiveGhzAllowed()) ShowWindow(GetDlgItem(dlg, IDC_OPT_BAND_5), SW_HIDE);
}

void FillCategories(HWND dlg, COptionsModel& model) {
  const bool regulatory = Editor().radioCaps.dwRegulatory != 0;
  WCHAR regulatoryName[COptionsModel::kCategoryNameUnits] = {};
  model.GetCategoryName(kRegulatory, regulatoryName);
  SendDlgItemMessageW(dlg, IDC_OPT_CATEGORY, CB_RESETCONTENT, 0, 0);
  for (DWORD i = 0; i < model.GetCategoryCount(); ++i) {
    WCHAR name[COptionsModel::kCategoryNameUnits] = {};
    if (!model.GetCategoryName(i, name)) continue;
    if (!regulatory && i == kRegulatory) continue;
    SendDlgItemMessageW(dlg, IDC_OPT_CATEGORY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  SendDlgItemMessageW(dlg, IDC_OPT_CATEGORY, CB_SETCURSEL, 0, 0);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the first category has to be shown explicitly.
  model.ShowCategory(dlg, 0);
}

void OnInit(HWND dlg) {
  EditorState& e = Editor();
  if (!e.mainWindow) e.mainWindow = dlg;
  if (!e.shell || e.platform != kPlatformPocketPC)
    SetWindowLongW(dlg, GWL_EXSTYLE, GetWindowLongW(dlg, GWL_EXSTYLE) | kPlainFormExStyles);
  else
    ShowPocketPcForm(dlg);
  Layout(dlg, e.optionsModel);
  if (!e.optionsModel) return;
  e.optionsModel->FillControls(dlg);
  FillCategories(dlg, *e.optionsModel);
}

void OnCommand(HWND dlg, int id, int code) {
  COptionsModel* model = Editor().optionsModel;
  switch (id) {
    case IDOK:
    case IDCANCEL:
      // Posted, not sent: a sent WM_CLOSE would arrive while g_busy is still set and be turned
      // away. OK takes the same path as Cancel and stores nothing itself.
      PostMessageW(dlg, WM_CLOSE, 0, 0);
      return;
    case IDC_OPT_SAVE:
      // The tests run in order and stop at the first failure: without a change nothing is
      // validated, and only a validation result of 0 lets Save run.
      if (!model) return;
      // The password edits are emptied once the service took the change; after a failed
      // store they keep what the user typed, as every other control does.
      if (model->IsChanged(dlg) && model->ValidatePasswordChange(dlg) == 0 && model->Save(dlg))
        for (int edit : {IDC_OPT_CURRENT, IDC_OPT_NEW, IDC_OPT_CONFIRM}) SetDlgItemTextW(dlg, edit, u"");
      return;
    case IDC_OPT_CATEGORY:
      if (model && code == CBN_SELCHANGE)
        model->ShowCategory(dlg, static_cast<int>(SendDlgItemMessageW(dlg, IDC_OPT_CATEGORY, CB_GETCURSEL, 0, 0)));
      return;
    case IDC_OPT_COUNTRY:
      // Only the user's own selection raises this warning; storing the country is left to the Save
      // button.
      if (code == CBN_SELCHANGE) CMsgBox(Editor().instance).ShowWarning(dlg, IDS_ADAPTER_STATUS, IDS_COUNTRY_WARNING);
      return;
    case IDC_OPT_EXPORT_OPTIONS:
      if (model) model->ExportOptions(dlg);
      return;
    case IDC_OPT_EXPORT_PROFILES:
      if (model) model->ExportAllProfiles(dlg);
      return;
    default:
      return;
  }
}

INT_PTR HandleOptions(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      OnInit(dlg);
      return TRUE;
    case WM_COMMAND:
      OnCommand(dlg, LOWORD(wp), HIWORD(wp));
      return TRUE;
    case WM_CLOSE: {
      COptionsModel* model = Editor().optionsModel;
      // Any answer but Yes returns without EndDialog, which keeps the window and its edits open.
      if (model && model->IsChanged(dlg) &&
          CMsgBox(Editor().instance).AskYesNo(dlg, IDS_CHANGE_DETECTED, IDS_QUIT_WITHOUT_SAVING, nullptr) != IDYES)
        return TRUE;
      EndDialog(dlg, 1);
      return TRUE;
    }
    case WM_HELP:
      ShowHelp(u"file:\\Windows\\KovaneHelp\\WYConfigEd.htm#Options");
      return TRUE;
    case WM_DESTROY:
      DebugText(u"WM_DESTROY called in OptionsDialog\r\n");
      EndDialog(dlg, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR OptionsDialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages that arrive during handling, for instance while a message box runs its own loop, get
  // FALSE and so the dialog manager's default treatment.
  if (g_busy) return FALSE;
  g_busy = true;
  const INT_PTR r = HandleOptions(dlg, msg, wp, lp);
  g_busy = false;
  return r;
}

COptionsDlg::COptionsDlg(HWND parent) {
  g_busy = false;
  const UINT templateId = PocketPcPath() ? IDD_OPTIONS_POCKETPC : IDD_OPTIONS;
  // Returns only once EndDialog has been called, so the constructor lasts as long as the window.
  DialogBoxParamW(Editor().instance, MAKEINTRESOURCEW(templateId), parent, OptionsDialog, 0);
}
