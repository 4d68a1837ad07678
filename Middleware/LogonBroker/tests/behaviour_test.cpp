// The dialog's behaviour beyond its fields: the tips on the device clock, the shell and plain
// modes with the input panel and the title bar's OK, the help dialog, the user's actions
// (cancel with its confirmation, log off), suspension, the shell's readiness, bad messages,
// a busy prompt mutex and a send that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "kvwin/layout_check.h"
#include "kvwin/shell.h"
#include "plat/aygshell.h"
#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/gcc_false_positive.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/modules.h"
#include "plat/resources.h"
#include "plat/sysinfo.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace {

using namespace pwdtest;

std::u16string ServiceString(UINT id) {
  HMODULE module = GetModuleHandleW(u"LogonBroker.dll");
  WCHAR text[256] = {};
  LoadStringW(module, id, text, 256);
  return text;
}

SIPINFO Sip() {
  SIPINFO si{};
  si.cbSize = sizeof si;
  SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0);
  return si;
}

// The text width of the tip's font (Tahoma, 8 points).
LONG TipTextWidth(const std::u16string& text) {
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -8 * GetDeviceCaps(dc, LOGPIXELSY) / 72;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, u"Tahoma", sizeof(u"Tahoma"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE s{};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return s.cx;
}

// Runs the device command against the test's device.
int Device(const std::string& command) {
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
  const std::string line = "'" + kvtest::BuiltProgram("kvdevice").string() + "' --device '" +
                           plat::DeviceRoot().string() + "' " + command + " > /dev/null 2>&1";
  KV_GCC_FALSE_POSITIVE_END
  return std::system(line.c_str());
}

class BehaviourTest : public LoginDialogTest {
 protected:
  // The tip window of a window (a child of class "KovaneToolTip"), or NULL.
  static HWND TipOf(HWND owner) {
    for (HWND c : kvwin::Children(owner)) {
      WCHAR cls[32] = {};
      GetClassNameW(c, cls, 32);
      if (std::u16string(cls) == u"KovaneToolTip") return c;
    }
    return nullptr;
  }
  static RECT ClientRect(HWND owner, HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  void OpenAndFill() {
    WriteConnectPrompt();
    ASSERT_NE(WaitDialog(), nullptr);
    kvwin::Click(Item(IDC_USER_NAME_EDIT));
    kvwin::Type(u"alice");
    kvwin::Click(Item(IDC_PASSWORD_EDIT));
    kvwin::Type(u"pw");
  }
};

// ---- Tips -----------------------------------------------------------------------------------

using TipsTest = BehaviourTest;

TEST_F(TipsTest, OksTipShowsOneSecondAfterTheFocusForThreeSeconds) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  kvwin::Click(Item(IDC_DOMAIN_EDIT));
  // Tab on to OK.
  for (int i = 0; i < 4 && kvwin::Focus() != Item(IDC_SUBMIT); ++i) kvwin::Key(VK_TAB);
  ASSERT_EQ(kvwin::Focus(), Item(IDC_SUBMIT)) << GetDlgCtrlID(kvwin::Focus());
  HWND tip = TipOf(Dialog());
  ASSERT_NE(tip, nullptr);
  kvwin::AdvanceClock(999);
  EXPECT_FALSE(IsWindowVisible(tip));
  kvwin::AdvanceClock(1);
  ASSERT_TRUE(IsWindowVisible(tip));
  const Shown ok = Read(IDC_SUBMIT);
  const RECT r = ClientRect(Dialog(), tip);
  EXPECT_EQ(r.left, (ok.rect.left + ok.rect.right) / 2) << "under OK's centre";
  EXPECT_EQ(r.top, ok.rect.bottom);
  EXPECT_EQ(r.right - r.left, TipTextWidth(u"Submits the entered credentials.") + 4);
  Snap(Dialog(), "tip-ok");
  kvwin::AdvanceClock(2999);
  EXPECT_TRUE(IsWindowVisible(tip));
  kvwin::AdvanceClock(1);
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(TipsTest, FocusMovedWithinASecondShowsOnlyTheSecondTip) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  HWND tip = TipOf(Dialog());
  ASSERT_NE(tip, nullptr);
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  kvwin::AdvanceClock(500);
  kvwin::Click(Item(IDC_DOMAIN_EDIT));
  kvwin::AdvanceClock(600);
  EXPECT_FALSE(IsWindowVisible(tip)) << "the user name's tip never shows";
  kvwin::AdvanceClock(400);
  ASSERT_TRUE(IsWindowVisible(tip));
  const RECT r = ClientRect(Dialog(), tip);
  const Shown domain = Read(IDC_DOMAIN_EDIT);
  EXPECT_EQ(r.left, domain.rect.left);
  EXPECT_EQ(r.top, domain.rect.bottom);
  // A tap on the tip hides it.
  kvwin::Click(tip);
  EXPECT_FALSE(IsWindowVisible(tip));
}

// A person typing at a normal pace taps the next field while the tip of the one before lies
// over it: the tap closes the tip and gives that field the focus, so what is typed next goes
// into it (the password never into the user name). The show-password box's tip lies over the
// domain.
TEST_F(TipsTest, ATapOnATipReachesTheFieldUnderIt) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  HWND tip = TipOf(Dialog());
  ASSERT_NE(tip, nullptr);
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  kvwin::Type(u"alice");
  struct Step {
    int focused;  // the control whose tip shows
    int tapped;   // the field under the tip
    const char16_t* typed;
  };
  const Step steps[] = {
      {IDC_USER_NAME_EDIT, IDC_PASSWORD_EDIT, u"Secret-1"},
      {IDC_PASSWORD_EDIT, IDC_DOMAIN_EDIT, u"KOVANE"},
      {IDC_SHOW_PASSWORD, IDC_DOMAIN_EDIT, u""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tapped);
    if (kvwin::Focus() != Item(s.focused)) kvwin::Click(Item(s.focused));
    ASSERT_EQ(kvwin::Focus(), Item(s.focused));
    kvwin::AdvanceClock(1000);
    ASSERT_TRUE(IsWindowVisible(tip));
    // A point of the field that the tip covers.
    const RECT t = ClientRect(Dialog(), tip), f = Read(s.tapped).rect;
    const RECT over{std::max(t.left, f.left), std::max(t.top, f.top), std::min(t.right, f.right),
                    std::min(t.bottom, f.bottom)};
    ASSERT_TRUE(over.left < over.right && over.top < over.bottom) << "the tip lies over the field";
    const POINT tap{(over.left + over.right) / 2, (over.top + over.bottom) / 2};
    ASSERT_EQ(kvwin::ChildAt(Dialog(), tap), tip);
    kvwin::TapAt(Dialog(), tap);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(kvwin::Focus(), Item(s.tapped));
    kvwin::Type(s.typed);
  }
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"alice");
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).text, u"Secret-1");
  EXPECT_EQ(kvwin::Read(Item(IDC_DOMAIN_EDIT)).text, u"KOVANE");
  kvwin::Click(Item(IDC_SUBMIT));
  ASSERT_TRUE(WaitSent(1));
  const std::vector<WYS_Credentials> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Text(sent[0].szUserName, WYS_CREDENTIAL_UNITS), u"alice");
  EXPECT_EQ(Text(sent[0].szPassword, WYS_CREDENTIAL_UNITS), u"Secret-1");
  EXPECT_EQ(Text(sent[0].szDomain, WYS_CREDENTIAL_UNITS), u"KOVANE");
}

// ---- Actions --------------------------------------------------------------------------------

using ActionsTest = BehaviourTest;

// As it starts the service shows no dialog, and tells the core service so: one otherwise
// empty record with WYS_CRED_NO_DIALOG, so that a prompt the credential cache holds open is
// written again.
TEST_F(ActionsTest, TheStartTellsTheServiceThatNoDialogIsShown) {
  ASSERT_EQ(startSent_.size(), 1u);
  WYS_Credentials want{};
  want.dwAction = WYS_CRED_NO_DIALOG;
  EXPECT_EQ(std::memcmp(&startSent_[0], &want, sizeof want), 0);
  EXPECT_EQ(Dialog(), nullptr);
}

// Cancel with the confirmation: No sends nothing and keeps the dialog; Yes sends the fields
// with the cancel action and closes it.
TEST_F(ActionsTest, CancelAsksFirstWhenTheServiceSaysSo) {
  OpenAndFill();
  kvwin::Click(Item(IDCANCEL));
  HWND box = WaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kvwin::Read(box).text, u"Are you sure?");
  EXPECT_EQ(kvwin::MessageBoxText(box),
            u"By canceling, the current wireless profile will be disabled until you actively login or connect to this "
            u"profile through the configuration editor.\nWould you still like to cancel?");
  Snap(box, "box-are-you-sure");
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDNO));
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"alice");
  kvwin::Click(Item(IDCANCEL));
  ASSERT_NE(WaitBox(), nullptr);
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDYES));
  ASSERT_TRUE(WaitSent(1));
  const auto sent = TakeSent();
  EXPECT_EQ(sent[0].dwAction, WYS_CRED_CANCEL);
  EXPECT_EQ(Text(sent[0].szUserName, 64), u"alice");
  EXPECT_EQ(Text(sent[0].szProfileKey, 40), u"{6A1E0000-0000-0000-0000-000000000001}");
  EXPECT_TRUE(WaitClosed());
}

TEST_F(ActionsTest, CancelWithoutTheConfirmationSendsAnEmptyRecord) {
  WriteConnectPrompt(false);
  ASSERT_NE(WaitDialog(), nullptr);
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  kvwin::Type(u"alice");
  kvwin::Click(Item(IDCANCEL));
  ASSERT_TRUE(WaitSent(1));
  const auto sent = TakeSent();
  EXPECT_EQ(sent[0].dwAction, WYS_CRED_CANCEL);
  EXPECT_EQ(Text(sent[0].szUserName, 64), u"");
  EXPECT_TRUE(WaitClosed());
}

// "Log Off?": Cancel keeps the login dialog; Switch Users and Log Off send their actions and
// close it. After Switch Users the cache asks the next user at once: its prompt opens a new
// dialog however soon it comes, never the closing one.
TEST_F(ActionsTest, LogOffAsksWhatToDo) {
  struct Case {
    const char* what;
    int button;
    DWORD action;  // 0: nothing sent, the dialog stays
  };
  const Case cases[] = {{"Cancel", IDCANCEL, 0},
                        {"Switch Users", IDC_SWITCH_USERS, WYS_CRED_SWITCH_USER},
                        {"Log Off", IDOK, WYS_CRED_LOGOFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConnectPrompt();
    ASSERT_NE(WaitDialog(), nullptr);
    Write({Message(PWD_MSG_LOGOFF_BUTTON, PWD_FLAG_SHOW)});
    ASSERT_TRUE(Read(IDC_LOG_OFF).visible);
    kvwin::Click(Item(IDC_LOG_OFF));
    HWND ask = nullptr;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (ask = kvwin::FindTopLevel(u"Log Off?")) != nullptr; }));
    kvwin::WaitIdle();
    EXPECT_EQ(kvwin::Read(GetDlgItem(ask, IDOK)).text, u"Log Off");
    EXPECT_EQ(kvwin::Read(GetDlgItem(ask, IDC_SWITCH_USERS)).text, u"Switch Users");
    if (c.button == IDC_SWITCH_USERS) {
      // Its tip: Switch Users's, left of the button by 45 borders, under it.
      kvwin::Key(VK_TAB);
      ASSERT_EQ(kvwin::Focus(), GetDlgItem(ask, IDC_SWITCH_USERS));
      kvwin::AdvanceClock(1000);
      HWND tip = TipOf(ask);
      ASSERT_NE(tip, nullptr);
      ASSERT_TRUE(IsWindowVisible(tip));
      const RECT button = ClientRect(ask, GetDlgItem(ask, IDC_SWITCH_USERS));
      EXPECT_EQ(ClientRect(ask, tip).left, button.left - 45);
      EXPECT_EQ(ClientRect(ask, tip).top, button.bottom);
      Snap(ask, "log-off-with-tip");
    }
    HWND first = Dialog();
    kvwin::Click(GetDlgItem(ask, c.button));
    if (c.action == 0) {
      kvwin::WaitIdle();
      EXPECT_EQ(kvwin::FindTopLevel(u"Log Off?"), nullptr);
      EXPECT_TRUE(TakeSent().empty());
      ASSERT_NE(Dialog(), nullptr);
      Write({Message(PWD_MSG_DIALOG, PWD_FLAG_HIDE)});
    } else {
      ASSERT_TRUE(WaitSent(1));
      EXPECT_EQ(TakeSent()[0].dwAction, c.action);
    }
    // Closing takes the credentials mutex and ends the tips' threads, each waited for with a
    // bound on the device clock (6 s for the mutex, 10 s for a tip's thread): the clock moves,
    // as far as all of those bounds together.
    if (c.action == WYS_CRED_SWITCH_USER) {
      HWND next = nullptr;
      ASSERT_TRUE(kvtest::WaitUntil([&] { return !IsWindow(first) && (next = Dialog()) != nullptr; }, 3 * kShowBoundMs));
      kvwin::WaitIdle();
      EXPECT_TRUE(IsWindowVisible(next));
      int dialogs = 0;
      for (HWND w : kvwin::TopLevelWindows()) dialogs += kvwin::Read(w).text == u"Network Login";
      EXPECT_EQ(dialogs, 1);
      Write({Message(PWD_MSG_DIALOG, PWD_FLAG_HIDE)});
    }
    ASSERT_TRUE(kvtest::WaitUntil([&] { return Dialog() == nullptr; }, 3 * kShowBoundMs));
    kvwin::WaitIdle();
  }
}

// A second show only brings the open dialog forward: one dialog, the fields kept; a hide
// closes it and sends nothing.
TEST_F(ActionsTest, ShowAgainKeepsOneDialogAndHideSendsNothing) {
  OpenAndFill();
  HWND first = Dialog();
  Write({Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW)});
  EXPECT_EQ(Dialog(), first);
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"alice");
  int dialogs = 0;
  for (HWND w : kvwin::TopLevelWindows()) dialogs += w == first;
  EXPECT_EQ(dialogs, 1);
  Write({Message(PWD_MSG_DIALOG, PWD_FLAG_HIDE)});
  EXPECT_TRUE(WaitClosed());
  EXPECT_TRUE(TakeSent().empty());
  // Field messages while closed are dropped; the next show starts empty.
  Write({Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE, u"late")});
  EXPECT_EQ(Dialog(), nullptr);
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"");
}

// The prompt written again for the open dialog (the credential cache's answer to a show while
// the dialog is up) leaves the fields the person is typing in as they are, and its status line
// takes the new time; a prompt that changed (another profile) is written anew.
TEST_F(ActionsTest, ThePromptWrittenAgainKeepsWhatIsTyped) {
  OpenAndFill();
  kvwin::Click(Item(IDC_DOMAIN_EDIT));
  kvwin::Type(u"KOVANE");
  HWND first = Dialog();
  struct Case {
    const char16_t* profile;
    const char16_t* key;
    bool kept;
  };
  const Case cases[] = {
      {u"Corp", kCorpKey, true},
      {u"Lab", u"{6A1E0000-0000-0000-0000-000000000002}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.profile));
    Write(ConnectPrompt(true, c.profile, c.key, u"3:05 PM"));
    EXPECT_EQ(Dialog(), first) << "one dialog, brought forward";
    EXPECT_EQ(kvwin::Read(Item(IDC_PROFILE_EDIT)).text, c.profile);
    EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, c.kept ? u"alice" : u"");
    EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).text, c.kept ? u"pw" : u"");
    EXPECT_EQ(kvwin::Read(Item(IDC_DOMAIN_EDIT)).text, c.kept ? u"KOVANE" : u"");
    EXPECT_EQ(kvwin::Read(Item(IDC_STATUS_EDIT)).text, u"12/15/2026 3:05 PM: Request for credentials.");
  }
  EXPECT_TRUE(TakeSent().empty());
}

// A logon prompt written again keeps the profile the person chose in its list and the fields
// the service's refresh gave for it, with what was typed there (the service writes the
// choice selected); one whose list changed is written anew.
TEST_F(ActionsTest, TheLogonPromptWrittenAgainKeepsTheChoice) {
  const std::u16string labKey = u"{6A1E0000-0000-0000-0000-000000000002}";
  // The logon prompt as the service writes it: `chosen` selected (none: nothing selected and
  // the credential fields read-only), `more` a third profile listed.
  auto logon = [&](bool chosen, bool more) {
    const DWORD field = chosen ? PWD_FLAG_EDITABLE : PWD_FLAG_READONLY;
    std::vector<WYS_LoginMessage> run = {
        Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW), Message(PWD_MSG_PROFILE, PWD_FLAG_COMBOBOX | PWD_FLAG_REQUIRED),
        Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_ICON_ENABLED, u"Corp", kCorpKey),
        Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_ICON_ENABLED | (chosen ? PWD_FLAG_SELECT : 0), u"Lab", labKey)};
    if (more)
      run.push_back(Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_ICON_ENABLED, u"Zeta", u"{6A1E0000-0000-0000-0000-000000000003}"));
    for (const WYS_LoginMessage& m :
         {Message(PWD_MSG_USER_NAME, field | (chosen ? PWD_FLAG_REQUIRED : 0)),
          Message(PWD_MSG_PASSWORD, field | PWD_FLAG_SHOW_PASSWORD_BOX), Message(PWD_MSG_DOMAIN, field),
          Message(PWD_MSG_STATUS, PWD_FLAG_SHOW, u"12/15/2026 3:04 PM: Request for credentials."),
          Message(PWD_MSG_LOGOFF_BUTTON, PWD_FLAG_HIDE)})
      run.push_back(m);
    return run;
  };
  Write(logon(false, false));
  ASSERT_NE(WaitDialog(), nullptr);
  HWND list = Item(IDC_PROFILE_LIST);
  ASSERT_EQ(kvwin::Read(list).items, (std::vector<std::u16string>{u"Corp", u"Lab"}));
  kvwin::Choose(list, 1);
  ASSERT_TRUE(WaitSent(1));
  EXPECT_EQ(TakeSent().back().dwAction, WYS_CRED_PROFILE_CHANGED);
  // The service's refresh for the chosen profile, and the person types.
  Write({Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED),
         Message(PWD_MSG_PASSWORD, PWD_FLAG_EDITABLE | PWD_FLAG_SHOW_PASSWORD_BOX),
         Message(PWD_MSG_DOMAIN, PWD_FLAG_EDITABLE)});
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  kvwin::Type(u"bob");

  struct Case {
    const char* what;
    bool more;
    bool kept;
  };
  for (const Case& c : {Case{"the same prompt", false, true}, Case{"a profile more in the list", true, false}}) {
    SCOPED_TRACE(c.what);
    Write(logon(true, c.more));
    const kvwin::ControlInfo again = kvwin::Read(list);
    EXPECT_EQ(again.current, 1);
    EXPECT_EQ(again.items.size(), c.more ? 3u : 2u);
    EXPECT_TRUE(kvwin::Read(Item(IDC_ICON_ENABLED)).visible);
    const kvwin::ControlInfo user = kvwin::Read(Item(IDC_USER_NAME_EDIT));
    EXPECT_EQ(user.text, c.kept ? u"bob" : u"");
    EXPECT_FALSE(user.style & ES_READONLY);
  }
}

// ---- Shell mode (the device's default: a Pocket PC of 5.1 with the shell helpers) ------------

using ShellModeTest = BehaviourTest;

TEST_F(ShellModeTest, FullScreenWithTheInputPanelAndTheTitleBarsOk) {
  WriteConnectPrompt();
  HWND dlg = WaitDialog();
  ASSERT_NE(dlg, nullptr);
  RECT r{};
  GetWindowRect(dlg, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 26) << "below the task bar";
  EXPECT_EQ(r.right - r.left, 240);
  EXPECT_EQ(r.bottom, 294) << "down to its menu bar, on the screen";
  EXPECT_TRUE(kvwin::shell::HasDoneButton(dlg));
  const DWORD fs = kvwin::shell::FullScreenState(dlg);
  EXPECT_TRUE(fs & SHFS_HIDESTARTICON);
  EXPECT_TRUE(fs & SHFS_SHOWSIPBUTTON);
  bool menuBar = false;
  for (HWND w : kvwin::TopLevelWindows()) {
    WCHAR cls[32] = {};
    GetClassNameW(w, cls, 32);
    menuBar = menuBar || (std::u16string(cls) == u"menu_worker" && GetWindow(w, GW_OWNER) == dlg);
  }
  EXPECT_TRUE(menuBar) << "an empty menu bar on a Pocket PC";
  EXPECT_EQ(Sip().rcSipRect.bottom, 320) << "the input panel at the bottom of the screen";
  EXPECT_FALSE(Sip().fdwFlags & SIPF_ON);
  Snap(dlg, "shell-mode");

  // The input panel comes up with the user name and goes down when it loses the focus.
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  EXPECT_TRUE(Sip().fdwFlags & SIPF_ON);
  kvwin::Click(Item(IDC_PROFILE_EDIT));
  EXPECT_FALSE(Sip().fdwFlags & SIPF_ON);

  // The title bar's OK cancels on this Pocket PC (here with the confirmation, answered No)...
  ASSERT_TRUE(kvwin::TapDoneButton(dlg));
  HWND box = WaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kvwin::Read(box).text, u"Are you sure?");
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDNO));
  EXPECT_TRUE(TakeSent().empty());
  // ...while the dialog's own OK submits.
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  kvwin::Type(u"alice");
  kvwin::Click(Item(IDC_SUBMIT));
  ASSERT_TRUE(WaitSent(1));
  EXPECT_EQ(TakeSent()[0].dwAction, WYS_CRED_SUBMIT);
  EXPECT_TRUE(WaitClosed());
}

// The help dialog shows the help page through the HTML view.
TEST_F(ShellModeTest, HelpShowsTheHelpPage) {
  const std::filesystem::path page = plat::DeviceRoot() / "fs" / "windows" / "LogonBroker.htm";
  std::filesystem::create_directories(page.parent_path());
  std::filesystem::copy_file(LOGONBROKER_HELP_PAGE, page, std::filesystem::copy_options::overwrite_existing);
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  ASSERT_TRUE(Read(IDC_HELP).visible);
  kvwin::Click(Item(IDC_HELP));
  HWND help = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (help = kvwin::FindTopLevel(u"Login Help")) != nullptr; }));
  kvwin::WaitIdle();
  HWND view = nullptr;
  for (HWND c : kvwin::Children(help)) {
    WCHAR cls[32] = {};
    GetClassNameW(c, cls, 32);
    if (std::u16string(cls) == u"DISPLAYCLASS") view = c;
  }
  ASSERT_NE(view, nullptr);
  const std::u16string shown = kvwin::Read(view).text;
  EXPECT_EQ(shown.rfind(u"Network Login\n", 0), 0u) << plat::ToUtf8(shown);
  EXPECT_NE(shown.find(u"Fields marked with * are required."), std::u16string::npos);
  std::ifstream log(plat::DeviceRoot() / "run" / "htmlview" / "navigations.log");
  std::stringstream all;
  all << log.rdbuf();
  EXPECT_EQ(all.str(), "file:///windows/LogonBroker.htm\n");
  Snap(help, "help");
  kvwin::Key(VK_ESCAPE);
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::FindTopLevel(u"Login Help"), nullptr);
  ASSERT_NE(Dialog(), nullptr);
}

// Each of the login service's dialogs on the Pocket PC screen, as a person opens it: the
// layout check over every window shown (inside the work area and the menu bar, controls
// clear of each other, texts fitting). The help dialog has a close button in its caption,
// whose tap closes it.
TEST_F(ShellModeTest, EveryDialogFitsTheScreen) {
  const std::filesystem::path page = plat::DeviceRoot() / "fs" / "windows" / "LogonBroker.htm";
  std::filesystem::create_directories(page.parent_path());
  std::filesystem::copy_file(LOGONBROKER_HELP_PAGE, page, std::filesystem::copy_options::overwrite_existing);
  HWND ask = nullptr, help = nullptr;
  const struct {
    const char* what;
    std::function<bool()> act;
  } steps[] = {
      {"Network Login with Log Off",
       [&] {
         WriteConnectPrompt();
         if (!WaitDialog()) return false;
         Write({Message(PWD_MSG_LOGOFF_BUTTON, PWD_FLAG_SHOW)});
         return Read(IDC_LOG_OFF).visible;
       }},
      {"Log Off?",
       [&] {
         kvwin::Click(Item(IDC_LOG_OFF));
         return kvtest::WaitUntilHoldingClock([&] { return (ask = kvwin::FindTopLevel(u"Log Off?")) != nullptr; });
       }},
      {"Login Help",
       [&] {
         kvwin::Click(GetDlgItem(ask, IDCANCEL));
         if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(u"Log Off?") == nullptr; })) return false;
         kvwin::Click(Item(IDC_HELP));
         return kvtest::WaitUntilHoldingClock([&] { return (help = kvwin::FindTopLevel(u"Login Help")) != nullptr; });
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.act()) << step.what << " did not show";
    kvwin::WaitIdle();
    const auto faults = kvwin::layout::CheckAllWindows();
    EXPECT_TRUE(faults.empty()) << step.what << ":\n" << kvwin::layout::Describe(faults);
  }
  ASSERT_TRUE(kvwin::HasCaptionButton(help, kvwin::CaptionButton::Close)) << "the help dialog can be closed by a tap";
  ASSERT_TRUE(kvwin::TapCaptionButton(help, kvwin::CaptionButton::Close));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(u"Login Help") == nullptr; }));
  EXPECT_NE(Dialog(), nullptr) << "the login dialog stays";
}

// ---- Plain mode: no shell helpers, a plain Windows CE device, no HTML view ------------------

class PlainModeTest : public BehaviourTest {
 protected:
  std::map<std::string, std::string> Settings() const override {
    return {{"AygShell", "0"}, {"PlatformType", "WinCE"}, {"HtmlView", "0"}};
  }
};

TEST_F(PlainModeTest, TheWholeScreenTheInputPanelByHandAndNoHelp) {
  WriteConnectPrompt();
  HWND dlg = WaitDialog();
  ASSERT_NE(dlg, nullptr);
  RECT r{};
  GetWindowRect(dlg, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 240);
  EXPECT_EQ(r.bottom, 320);
  EXPECT_FALSE(kvwin::shell::HasDoneButton(dlg));
  EXPECT_EQ(Sip().rcSipRect.left, 1);
  EXPECT_EQ(Sip().rcSipRect.bottom, 320);
  EXPECT_FALSE(Read(IDC_HELP).visible) << "no HTML view: no help";
  Snap(dlg, "plain-mode");
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  EXPECT_TRUE(Sip().fdwFlags & SIPF_ON);
  kvwin::Click(Item(IDC_PROFILE_EDIT));
  EXPECT_FALSE(Sip().fdwFlags & SIPF_ON);
  // The title bar's OK submits outside a Pocket PC: the user name is required.
  PostMessageW(dlg, WM_COMMAND, IDOK, 0);
  HWND box = WaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kvwin::MessageBoxText(box), u"Please fill in all required fields");
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDOK));
  // Closing turns the input panel off.
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  Write({Message(PWD_MSG_DIALOG, PWD_FLAG_HIDE)});
  ASSERT_TRUE(WaitClosed());
  EXPECT_FALSE(Sip().fdwFlags & SIPF_ON);
}

// ---- Power ----------------------------------------------------------------------------------

using PowerTest = BehaviourTest;

// With the power manager's "INTO THE DARKNESS", a suspended device stops the dialog taking
// what is typed until it resumes.
TEST_F(PowerTest, SuspendHoldsTheDialogUntilResume) {
  ASSERT_TRUE(WaitDebugLine("PWD: power thread watching"));
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  HWND edit = Item(IDC_USER_NAME_EDIT);
  kvwin::Click(edit);
  // While the dialog's thread is held nothing of it is read through the driver (a read would
  // wait for the thread): only the edit's handle, taken before.
  ASSERT_EQ(Device("suspend"), 0);
  ASSERT_TRUE(WaitDebugLine("PWD: login dialog suspended"));
  PostMessageW(edit, WM_CHAR, u'x', 0);
  auto text = std::async(std::launch::async, [edit] {
    WCHAR buffer[16] = {};
    GetWindowTextW(edit, buffer, 16);
    return std::u16string(buffer);
  });
  EXPECT_EQ(text.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the dialog does not answer";
  ASSERT_EQ(Device("resume"), 0);
  ASSERT_TRUE(WaitDebugLine("PWD: login dialog resumed"));
  text.get();
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::Read(edit).text, u"x");
}

// "STOPUSAGEMONITOR" ends the power thread: suspend and resume no longer reach the dialog.
TEST_F(PowerTest, StopUsageMonitorEndsThePowerThread) {
  ASSERT_TRUE(WaitDebugLine("PWD: power thread watching"));
  HANDLE stop = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"STOPUSAGEMONITOR");
  ASSERT_NE(stop, nullptr);
  SetEvent(stop);
  CloseHandle(stop);
  ASSERT_TRUE(WaitDebugLine("PWD: power thread ended"));
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  ASSERT_EQ(Device("suspend"), 0);
  kvwin::Type(u"abc");
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"abc");
  ASSERT_EQ(Device("resume"), 0);
  EXPECT_FALSE(WaitDebugLine("PWD: login dialog suspended", 0));
}

// A message that arrives before the shell is ready waits for it (asked every 500 ms).
TEST_F(PowerTest, AMessageWaitsForTheShell) {
  const ULONGLONG ready = plat::clock::NowMs() + 5000;
  ASSERT_TRUE(plat::SetDeviceSetting("ApiReadyDelayMs.21", std::to_string(ready)));
  const WYS_LoginMessage show = Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW);
  WriteRaw(&show, sizeof show);
  kvwin::AdvanceClock(4000);
  EXPECT_EQ(Dialog(), nullptr);
  kvwin::AdvanceClock(1500);
  EXPECT_NE(WaitDialog(), nullptr);
  plat::SetDeviceSetting("ApiReadyDelayMs.21", "0");
}

// Without "INTO THE DARKNESS" the power thread ends at its start and a suspend changes nothing.
class PowerWithoutDarknessTest : public BehaviourTest {
 protected:
  static void SetUpTestSuite() { StartSuite(true, {{"IntoTheDarknessEvent", "0"}}); }
};

TEST_F(PowerWithoutDarknessTest, SuspendChangesNothing) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  EXPECT_FALSE(WaitDebugLine("PWD: power thread watching", 0));
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  ASSERT_EQ(Device("suspend"), 0);
  kvwin::Type(u"abc");
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"abc");
  ASSERT_EQ(Device("resume"), 0);
  EXPECT_FALSE(WaitDebugLine("PWD: login dialog suspended", 0));
}

// ---- Bad messages ---------------------------------------------------------------------------

using BadInputTest = BehaviourTest;

// Messages of another size, unknown kinds and texts without their terminator change nothing;
// the dialog goes on taking good messages and the user's input.
TEST_F(BadInputTest, BadMessagesChangeNothing) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  auto bytesOf = [](const WYS_LoginMessage& m, size_t size) {
    std::vector<BYTE> b(size, 0);
    std::memcpy(b.data(), &m, std::min(size, sizeof m));
    return b;
  };
  WYS_LoginMessage status = Message(PWD_MSG_STATUS, PWD_FLAG_SHOW | PWD_FLAG_ALERT, u"bad");
  WYS_LoginMessage wrongSize = status;
  wrongSize.dwSize = 400;
  WYS_LoginMessage unterminated = status;
  for (WCHAR& c : unterminated.szText) c = u'A';
  WYS_LoginMessage unterminatedKey = Message(PWD_MSG_PROFILE, PWD_FLAG_READONLY, u"bad", u"");
  for (WCHAR& c : unterminatedKey.szKey) c = u'K';
  const std::vector<Case> cases = {
      {"short", bytesOf(status, 300)},
      {"size word not 412", bytesOf(wrongSize, 412)},
      {"text without its end", bytesOf(unterminated, 412)},
      {"key without its end", bytesOf(unterminatedKey, 412)},
      {"an unknown kind", bytesOf(Message(77, PWD_FLAG_HIDE | PWD_FLAG_SHOW, u"?"), 412)},
      {"an unknown kind with a dialog's flags", bytesOf(Message(0x100, PWD_FLAG_HIDE), 412)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRaw(c.bytes.data(), DWORD(c.bytes.size()));
    Settle();
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_EQ(Read(IDC_STATUS_EDIT).text, u"12/15/2026 3:04 PM: Request for credentials.");
    EXPECT_EQ(Read(IDC_PROFILE_EDIT).text, u"Corp");
  }
  EXPECT_TRUE(WaitDebugLine("PWD: a malformed login message was dropped", 0, 4));
  // Still usable.
  Write({Message(PWD_MSG_STATUS, PWD_FLAG_SHOW, u"good")});
  EXPECT_EQ(Read(IDC_STATUS_EDIT).text, u"good");
  kvwin::Click(Item(IDC_USER_NAME_EDIT));
  kvwin::Type(u"alice");
  kvwin::Click(Item(IDC_SUBMIT));
  ASSERT_TRUE(WaitSent(1));
  EXPECT_EQ(Text(TakeSent()[0].szUserName, 64), u"alice");
}

// ---- The prompt mutex and failed sends ------------------------------------------------------

using MutexTest = BehaviourTest;

// OK while the cache holds "WYS_PWD_MUTEX": the dialog waits for it, painting; past the bound
// it says the credentials were not sent and keeps everything; released in time, it sends.
TEST_F(MutexTest, ABusyMutexIsWaitedForThenReported) {
  OpenAndFill();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, WYS_PWD_MUTEX_NAME);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_OBJECT_0));
  kvwin::Click(Item(IDC_SUBMIT));
  EXPECT_GT(kvwin::Render(Dialog()).width, 0) << "the dialog paints while it waits";
  kvwin::AdvanceClock(6000);
  HWND box = WaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kvwin::Read(box).text, u"Attention");
  EXPECT_EQ(kvwin::MessageBoxText(box), ServiceString(IDS_NOT_SENT));
  Snap(box, "box-not-sent");
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDOK));
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"alice");
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).text, u"pw");
  // Released within the bound: the answer goes.
  kvwin::Click(Item(IDC_SUBMIT));
  kvwin::AdvanceClock(2000);
  EXPECT_TRUE(TakeSent().empty());
  ReleaseMutex(mutex);
  ASSERT_TRUE(WaitSent(1));
  EXPECT_EQ(TakeSent()[0].dwAction, WYS_CRED_SUBMIT);
  EXPECT_TRUE(WaitClosed());
  CloseHandle(mutex);
}

// Without the core service the services API cannot be loaded: the user is told, and the
// dialog and what was typed stay.
class NoServiceTest : public BehaviourTest {
 protected:
  static void SetUpTestSuite() { StartSuite(false, {}); }
};

TEST_F(NoServiceTest, AFailedSendKeepsTheDialog) {
  OpenAndFill();
  kvwin::Click(Item(IDC_SUBMIT));
  HWND box = WaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kvwin::MessageBoxText(box), ServiceString(IDS_NOT_SENT));
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDOK));
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"alice");
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).text, u"pw");
  EXPECT_TRUE(WaitDebugLine("PWD: credentials not sent (5290)", 0));
  EXPECT_TRUE(WaitDebugLine("PWD: the core service was not told that no dialog is shown", 0));
}

}  // namespace
