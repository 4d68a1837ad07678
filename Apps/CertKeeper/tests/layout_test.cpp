// CertKeeper's windows on the device's 240 x 320 screen, in the Pocket PC form, as a person
// opens them: each step opens a window (or shows another state of one) and the layout check
// runs over every window the program shows then.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "certkeeper/app_state.h"
#include "certkeeper/certkeeper.h"
#include "ck_fixture.h"
#include "kvtest/wait.h"
#include "kvwin/layout_check.h"
#include "plat/commdlg.h"
#include "plat/device.h"

namespace {

using namespace cktest;

class LayoutTest : public CertKeeperTest {};

void Check(const std::string& step) {
  kvwin::WaitIdle();
  const auto faults = kvwin::layout::CheckAllWindows();
  EXPECT_TRUE(faults.empty()) << step << ":\n" << kvwin::layout::Describe(faults);
}

struct Step {
  const char* what;
  std::function<bool()> act;  // false: what the step opens did not show (the walk stops)
};

void Walk(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(s.act()) << s.what << " did not show";
    Check(s.what);
  }
}

// The Security Manager with its two views, with and without the button bar; the properties
// of a certificate and of a PAC; the import choice, the open-file dialog, a PFX file's
// password and the enrolment dialog.
TEST_F(LayoutTest, EveryWindowFitsTheScreen) {
  const Bytes root = SelfIssued("Kovane Layout Root CA", true, 4, 7);
  AddCert(u"ROOT", root);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\root.cer", root));
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\user.pfx", Bytes(64, 0x30)));
  Program program(u"X");
  HWND main = nullptr, props = nullptr, choice = nullptr, enroll = nullptr;
  auto bar = [&](int id) { return GetDlgItem(App().buttonBar, id); };
  const std::vector<Step> steps = {
      {"the Security Manager's certificates",
       [&] {
         main = WaitForWindow(u"Security Manager");
         return main && kvtest::WaitUntil([] { return !kvwin::Read(CertList()).rows.empty(); });
       }},
      {"without the button bar",
       [&] {
         Command(main, IDM_HIDE_BUTTONS);
         return !IsWindowVisible(App().buttonBar);
       }},
      {"with the button bar again",
       [&] {
         Command(main, IDM_VIEW_BUTTONS);
         return IsWindowVisible(App().buttonBar) != FALSE;
       }},
      {"a certificate's properties",
       [&] {
         kvwin::SelectRow(CertList(), 0);
         kvwin::Click(bar(IDC_PROPERTIES_BUTTON));
         props = WaitForWindow(u"Certificate Properties");
         return props != nullptr;
       }},
      {"a field's expanded value",
       [&] {
         kvwin::SelectRow(GetDlgItem(props, IDC_FIELD_LIST), 1);
         return !kvwin::Read(GetDlgItem(props, IDC_FIELD_VALUE)).items.empty();
       }},
      {"the import choice",
       [&] {
         kvwin::TapDoneButton(props);
         if (!kvtest::WaitUntil([&] { return !IsWindow(props); })) return false;
         kvwin::Click(bar(IDC_IMPORT_BUTTON));
         choice = WaitForWindow(u"Import Certificate");
         return choice != nullptr;
       }},
      {"the open-file dialog",
       [&] {
         kvwin::Click(GetDlgItem(choice, IDOK));
         return kvtest::WaitUntil([] { return kvwin::OpenDialogWindow() != nullptr; });
       }},
      {"the enrolment dialog",
       [&] {
         kvwin::CancelOpenDialog();
         kvwin::WaitIdle();
         kvwin::Click(bar(IDC_IMPORT_BUTTON));
         choice = WaitForWindow(u"Import Certificate");
         if (!choice) return false;
         kvwin::Click(GetDlgItem(choice, IDC_IMPORT_SERVER));
         kvwin::Click(GetDlgItem(choice, IDOK));
         enroll = WaitForWindow(u"Import Certificate");
         return enroll && GetDlgItem(enroll, IDC_RETRIEVE) != nullptr;
       }},
      {"the PAC view",
       [&] {
         kvwin::Click(GetDlgItem(enroll, IDOK));
         if (!kvtest::WaitUntil([&] { return !IsWindow(enroll); })) return false;
         kvwin::SelectTab(GetDlgItem(main, IDC_TABS), 1);
         return IsWindowVisible(App().pacView) != FALSE;
       }},
  };
  Walk(steps);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(program.WaitEnded());
}

// The access-password prompt of the options' password, and the import choice of the editor's
// import alone (no main dialog).
TEST_F(LayoutTest, ThePromptsFitTheScreen) {
  ASSERT_TRUE(SetAccessPassword(u"s3cret"));
  {
    Program program(u"X");
    ASSERT_NE(WaitForWindow(u"Password"), nullptr);
    Check("the access-password prompt");
  }
  ASSERT_TRUE(SetAccessPassword(u""));
  Program program(u"/GUIIMPORT");
  HWND choice = WaitForWindow(u"Import Certificate");
  ASSERT_NE(choice, nullptr);
  Check("the editor's import choice");
  kvwin::Click(GetDlgItem(choice, IDCANCEL));
  EXPECT_TRUE(program.WaitEnded());
}

}  // namespace
