// CertKeeper's start: the command line's modes, the windows each opens, the access password
// of the options (asked, compared, handed over by the editor), the start-up boxes and help.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ck_fixture.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/msgqueue.h"

namespace {

using namespace cktest;

// Tokens are read from left to right and a later one overrides the mode an earlier one set: "X C"
// ends in the certificate import, while "C X" falls back to the Security Manager. That is also why
// "/GUIIMPORT P pass-word" loses the editor mode: the password ends at "-", and the leftover
// "word" counts as an unknown token. In "G X" the X is used up as G's own argument, so it does not
// reset the mode.
TEST(StartMode, CommandLinesGiveTheirModeAndPassword) {
  const struct {
    const char16_t* line;
    DWORD mode;
    const char16_t* password;
    BOOL awaited;
  } cases[] = {
      {u"", CK_MODE_SECURITY_MANAGER, u"", FALSE},
      {u"X", CK_MODE_SECURITY_MANAGER, u"", FALSE},
      {u"/GUIIMPORT", CK_MODE_EDITOR_IMPORT, u"", FALSE},
      {u"/GUIIMPORT P s3cret", CK_MODE_EDITOR_IMPORT, u"s3cret", FALSE},
      {u"/guiimport p s3cret", CK_MODE_EDITOR_IMPORT, u"s3cret", FALSE},
      {u"/GUIIMPORT P", CK_MODE_EDITOR_IMPORT, u"", TRUE},
      {u"-I cert", CK_MODE_CERT_MANAGER, u"", FALSE},
      {u"I CERTIFICATES", CK_MODE_CERT_MANAGER, u"", FALSE},
      {u"-i pac", CK_MODE_PAC_MANAGER, u"", FALSE},
      {u"I PAC C", CK_MODE_CERT_IMPORT, u"", FALSE},
      {u"I", CK_MODE_SECURITY_MANAGER, u"", FALSE},
      {u"I other", CK_MODE_SECURITY_MANAGER, u"", FALSE},
      {u"C X", CK_MODE_SECURITY_MANAGER, u"", FALSE},
      {u"X C", CK_MODE_CERT_IMPORT, u"", FALSE},
      // A password is cut at a blank, "-" or "/"; the rest are tokens of their own.
      {u"/GUIIMPORT P pass-word", CK_MODE_SECURITY_MANAGER, u"pass", FALSE},
      {u"G P a/b", CK_MODE_SECURITY_MANAGER, u"a", FALSE},
      // The token after G is taken whatever it is.
      {u"G X", CK_MODE_EDITOR_IMPORT, u"", FALSE},
      {u"G P s3cret C", CK_MODE_CERT_IMPORT, u"s3cret", FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.line));
    // The buffer starts with text so that the rows expecting an empty password fail if the parser
    // leaves it untouched.
    WCHAR password[CK_PASSWORD_CHARS + 1] = u"junk";
    // 7 is neither TRUE nor FALSE, so the comparison below holds only when the call has written
    // the flag. It becomes TRUE for "/GUIIMPORT P" alone, where P is given but no password
    // follows.
    BOOL awaited = 7;
    EXPECT_EQ(GetStartModeEx(c.line, password, &awaited), c.mode);
    EXPECT_EQ(std::u16string(password), c.password);
    EXPECT_EQ(awaited, c.awaited);
    EXPECT_EQ(GetStartMode(c.line, password), c.mode);
  }
  // A password of more than 127 characters is cut.
  const std::u16string line = u"G P " + std::u16string(200, u'x');
  // Left uninitialised on purpose of the check: the comparison reads up to the first zero, so the
  // parser has to write the terminator itself after the 127 units it keeps of the 200.
  WCHAR password[CK_PASSWORD_CHARS + 1];
  EXPECT_EQ(GetStartMode(line.c_str(), password), CK_MODE_EDITOR_IMPORT);
  EXPECT_EQ(std::u16string(password), std::u16string(127, u'x'));
}

class StartupTest : public CertKeeperTest {};

// Runs the program once per mode and checks title, tabs and views together. A tab of -1 means that
// no tab is selected, which goes with both views being hidden in the certificate import.
TEST_F(StartupTest, EachModeOpensItsWindow) {
  const struct {
    const char16_t* line;
    const char16_t* title;
    const char* shot;
    bool tabsShown;
    int tab;
    bool certsShown, pacsShown;
  } cases[] = {
      {u"X", u"Security Manager", "mode0-security-manager", true, 0, true, false},
      {u"-I cert", u"Certificate Manager", "mode1-certificate-manager", false, 0, true, false},
      {u"I PAC", u"PAC Manager", "mode2-pac-manager", false, 1, false, true},
      {u"I PAC C", u"Cert Import", "mode3-cert-import", true, -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.line));
    Program program(c.line);
    HWND main = WaitForWindow(c.title);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(App().mainDialog, main);
    // Comparing the whole list, not just looking for the title, also catches a second window left
    // open beside the expected one.
    EXPECT_EQ(WindowTitles(), std::vector<std::u16string>{c.title});
    const kvwin::ControlInfo tabs = kvwin::Read(Item(main, IDC_TABS));
    EXPECT_EQ(tabs.visible, c.tabsShown);
    // The tab control keeps both entries even in the single-purpose modes, where it is merely
    // hidden; which view shows then follows from the current tab.
    EXPECT_EQ(tabs.items, (std::vector<std::u16string>{u"Certs", u"PACs"}));
    EXPECT_EQ(tabs.current, c.tab);
    EXPECT_EQ(IsWindowVisible(App().certView) != FALSE, c.certsShown);
    EXPECT_EQ(IsWindowVisible(App().pacView) != FALSE, c.pacsShown);
    Shot(main, c.shot);
    // The close is posted, not sent, so the test goes on to the bounded wait. Each run has to end
    // before the next row starts a program, or its window would turn up in the next title list.
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program.WaitEnded());
  }
  // Mode 4: the import choice alone, no main dialog (no editor runs: it has no owner).
  for (const char16_t* line : {u"/GUIIMPORT", u"/GUIIMPORT P s3cret"}) {
    SCOPED_TRACE(plat::ToUtf8(line));
    Program program(line);
    HWND choice = WaitForWindow(u"Import Certificate");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(App().mainDialog, nullptr);
    EXPECT_EQ(WindowTitles(), std::vector<std::u16string>{u"Import Certificate"});
    // With no main dialog behind it, cancelling the choice is enough to end the program.
    kvwin::Click(Item(choice, IDCANCEL));
    ASSERT_TRUE(program.WaitEnded());
  }
}

// The three rows separate the two settings: the Done button follows the platform, while the
// context-help style needs both WinCE and AYGSHELL. Without a Done button the dialog is expected
// to be maximized instead.
TEST_F(StartupTest, DialogsAreSetUpForThePlatform) {
  const struct {
    const char* platform;
    const char* aygShell;
    bool done, help;
  } cases[] = {
      {"PocketPC", "1", true, false},
      {"WinCE", "1", false, true},
      {"WinCE", "0", false, false},
  };
  // The device's own settings come back even when a case fails half-way.
  struct Restore {
    // A failed ASSERT returns from the test function, which skips any code at its end but still
    // runs destructors. The object is declared outside the loop, so a running Program is destroyed
    // before the settings change back.
    ~Restore() {
      plat::SetDeviceSetting("PlatformType", "PocketPC");
      plat::SetDeviceSetting("AygShell", "1");
    }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " AYGSHELL " + c.aygShell);
    // Both settings must be in place before the Program below is constructed, because its start is
    // what reads them.
    ASSERT_TRUE(plat::SetDeviceSetting("PlatformType", c.platform));
    ASSERT_TRUE(plat::SetDeviceSetting("AygShell", c.aygShell));
    Program program(u"X");
    HWND main = WaitForWindow(u"Security Manager");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(App().platformKind, std::string(c.platform) == "WinCE" ? CK_PLATFORM_WINCE : CK_PLATFORM_POCKETPC);
    EXPECT_EQ((App().aygshell != nullptr), std::string(c.aygShell) == "1");
    // Done sends IDOK, which the dialog takes as Enter: the pop-up menu opens.
    EXPECT_EQ(kvwin::TapDoneButton(main), c.done);
    if (c.done) {
      EXPECT_NE(kvwin::MenuWindow(), nullptr);
      // The menu is dismissed first so that the dialog is back in its normal state when the close
      // message arrives.
      kvwin::CancelMenu();
    } else {
      EXPECT_TRUE(GetWindowLongW(main, GWL_STYLE) & WS_MAXIMIZE);
    }
    EXPECT_EQ((GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) != 0, c.help);
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program.WaitEnded());
  }
}

// The editor's hand-over: a queue of the device with the password as its one message, kept
// open (as the editor keeps it) until the object goes.
class HandOver {
 public:
  // Opens the writing end (bReadAccess is FALSE). MSGQUEUE_ALLOW_BROKEN lets the write succeed
  // although no reader has opened the queue yet. The terminator is part of the message: "s3cret"
  // goes out as 7 units, 14 bytes. EXPECT is used because the ASSERT macros return from the
  // function and cannot be used in a constructor.
  explicit HandOver(const std::u16string& password) {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    o.dwMaxMessages = 1;
    o.cbMaxMessage = CK_HANDOVER_UNITS * sizeof(WCHAR);
    o.bReadAccess = FALSE;
    queue_ = CreateMsgQueue(CK_PASSWORD_QUEUE, &o);
    EXPECT_NE(queue_, nullptr);
    std::u16string message = password;
    message.push_back(0);
    EXPECT_TRUE(WriteMsgQueue(queue_, message.data(), static_cast<DWORD>(message.size() * 2), 0, 0));
  }
  // The queue and its unread message go away with the last open handle, so this object has to
  // outlive the program that is to read it.
  ~HandOver() { CloseMsgQueue(queue_); }

 private:
  HANDLE queue_ = nullptr;
};

// Looks at the full n units. A string comparison would stop at the first zero and miss password
// characters left behind it.
bool AllZero(const WCHAR* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// With a password set, the first three modes prompt for it, and the two import modes take it from
// the command line only. The blocks cover a refused and then accepted prompt, a closed prompt, and
// the silent comparison.
TEST_F(StartupTest, TheAccessPasswordIsAskedInModes0To2AndComparedInModes3And4) {
  ASSERT_TRUE(SetAccessPassword(u"s3cret"));
  {
    // Asked until it is right: a wrong and an empty entry give the box and the prompt stays.
    Program program(u"X");
    HWND prompt = WaitForWindow(u"Password");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(kvwin::Focus(), Item(prompt, IDC_ACCESS_PASSWORD));
    Shot(prompt, "access-password");
    // The refused entry is cleared, so the next one is typed into an empty field.
    for (const char16_t* typed : {u"", u"s3cre"}) {
      // Typing goes to whichever control has the focus, so this relies on the focus checks before
      // the loop and at the end of each round.
      kvwin::Type(typed);
      kvwin::Click(Item(prompt, IDOK));
      Box box = WaitForBox();
      EXPECT_EQ(box.caption, u"Warning");
      EXPECT_EQ(box.text, u"Incorrect password");
      Answer(IDOK);
      EXPECT_TRUE(IsWindowVisible(prompt));
      EXPECT_EQ(kvwin::Read(Item(prompt, IDC_ACCESS_PASSWORD)).text, u"");
      EXPECT_EQ(kvwin::Focus(), Item(prompt, IDC_ACCESS_PASSWORD));
    }
    kvwin::Type(u"s3cret");
    // The right password is confirmed with Enter, where the refused ones used the OK button, so
    // both ways are covered.
    kvwin::Key(VK_RETURN);
    HWND main = WaitForWindow(u"Security Manager");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(App().options, nullptr) << "the options are released after the prompt";
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program.WaitEnded());
  }
  {
    // Closing the prompt ends the program.
    Program program(u"-I cert");
    HWND prompt = WaitForWindow(u"Password");
    ASSERT_NE(prompt, nullptr);
    PostMessageW(prompt, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program.WaitEnded());
    EXPECT_EQ(kvwin::FindTopLevel(u"Certificate Manager"), nullptr);
  }
  // Modes 3 and 4 compare the command line's password and end silently without it.
  const struct {
    const char16_t* line;
    const char16_t* window;  // nullptr: the program ends without a window
  } cases[] = {
      {u"/GUIIMPORT", nullptr},
      {u"/GUIIMPORT P wrong", nullptr},
      {u"/GUIIMPORT P S3CRET", nullptr},
      {u"C", nullptr},
      {u"/GUIIMPORT P s3cret", u"Import Certificate"},
      {u"G P s3cret C", u"Cert Import"},
  };
  // "S3CRET" is refused where "s3cret" passes, so the comparison is case-sensitive, unlike the
  // command-line switches. A refused start must leave neither a window nor a message box.
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.line));
    Program program(c.line);
    if (!c.window) {
      ASSERT_TRUE(program.WaitEnded());
      EXPECT_TRUE(WindowTitles().empty());
      EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
    } else {
      HWND w = WaitForWindow(c.window);
      ASSERT_NE(w, nullptr);
      // Checked while the window is still open; the same check after the end could not tell an
      // early wipe from one done at exit.
      EXPECT_TRUE(AllZero(App().password, CK_PASSWORD_CHARS + 1)) << "cleared once compared, not at the end";
      PostMessageW(w, WM_CLOSE, 0, 0);
      ASSERT_TRUE(program.WaitEnded());
    }
    EXPECT_TRUE(AllZero(App().password, CK_PASSWORD_CHARS + 1)) << "the command line's password is cleared";
  }
}

// A password sent through the queue arrives as one piece, so "pa ss-w/rd" works here although the
// command line would cut it at the blank. P without a value makes the program look in the queue; a
// missing or wrong message then ends it without a window.
TEST_F(StartupTest, TheEditorHandsThePasswordOverWholeThroughTheQueue) {
  const struct {
    const char16_t* password;  // the options' password
    const char16_t* handed;    // written into the queue; nullptr: nothing
    const char16_t* line;
    bool opens;
  } cases[] = {
      {u"s3cret", u"s3cret", u"/GUIIMPORT P", true},
      {u"s3cret", nullptr, u"/GUIIMPORT P", false},
      {u"s3cret", u"wrong", u"/GUIIMPORT P", false},
      {u"pa ss-w/rd", u"pa ss-w/rd", u"/GUIIMPORT P", true},
      {u"ab cd", u"ab cd", u"/GUIIMPORT P", true},
      // On the command line it is cut at the blank ("cd" is a token of mode 3 then).
      {u"ab cd", nullptr, u"/GUIIMPORT P ab cd", false},
      {u"x123456789012345678901234567890123456789012345678901234567890ab",
       u"x123456789012345678901234567890123456789012345678901234567890ab", u"/GUIIMPORT P", true},
      // Without a password set nothing is compared.
      {u"", nullptr, u"/GUIIMPORT P", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.password) + " / " + (c.handed ? plat::ToUtf8(c.handed) : "-"));
    ASSERT_TRUE(SetAccessPassword(c.password));
    // Declared before the Program so that it is destroyed after it: the queue stays open for as
    // long as the program may read. It stays null in the rows that hand nothing over, and then no
    // queue is created by the test.
    std::unique_ptr<HandOver> handOver;
    if (c.handed) handOver = std::make_unique<HandOver>(c.handed);
    Program program(c.line);
    if (c.opens) {
      HWND choice = WaitForWindow(u"Import Certificate");
      ASSERT_NE(choice, nullptr);
      EXPECT_TRUE(AllZero(App().password, CK_PASSWORD_CHARS + 1)) << "cleared once compared, not at the end";
      kvwin::Click(Item(choice, IDCANCEL));
    }
    ASSERT_TRUE(program.WaitEnded());
    EXPECT_TRUE(WindowTitles().empty());
    EXPECT_TRUE(AllZero(App().password, CK_PASSWORD_CHARS + 1)) << "the handed-over password is cleared";
  }
  // Whatever the queue holds that is no terminated text of at most 128 units is no password.
  const struct {
    std::u16string message;
    BOOL taken;
  } messages[] = {
      {std::u16string(u"abc") + u'\0', TRUE},
      {u"abc", FALSE},
      {std::u16string(127, u'p') + u'\0', TRUE},
  };
  // Calls the reader directly, without a Program. "abc" without its zero is refused, and 127
  // characters plus the zero fill the limit of 128 units exactly.
  for (const auto& m : messages) {
    MSGQUEUEOPTIONS o{sizeof o, MSGQUEUE_ALLOW_BROKEN, 1, CK_HANDOVER_UNITS * 2, FALSE};
    HANDLE q = CreateMsgQueue(CK_PASSWORD_QUEUE, &o);
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(WriteMsgQueue(q, const_cast<char16_t*>(m.message.data()), DWORD(m.message.size() * 2), 0, 0));
    WCHAR password[CK_PASSWORD_CHARS + 1] = u"old";
    EXPECT_EQ(ReadHandedOverPassword(password), m.taken);
    // A refused message must also empty the buffer, replacing "old". For an accepted one, substr
    // drops the terminator that the message carries but the string comparison does not see.
    EXPECT_EQ(std::u16string(password), m.taken ? m.message.substr(0, m.message.size() - 1) : u"");
    // Closing the handle in each round lets the next message start with a new queue, which matters
    // because each queue holds one message only.
    CloseMsgQueue(q);
  }
  WCHAR none[CK_PASSWORD_CHARS + 1] = u"old";
  EXPECT_FALSE(ReadHandedOverPassword(none)) << "an empty queue: no password, no wait";
}

// Seven requests are made, and the main dialog's topic follows its current tab: CertView first,
// PACView after the switch.
TEST_F(StartupTest, EachViewOpensItsHelpTopic) {
  Program program(u"X");
  HWND main = WaitForWindow(u"Security Manager");
  ASSERT_NE(main, nullptr);
  // Topics recorded before this point are counted here and cut off below, so only the requests
  // made by this test are compared.
  const size_t before = HelpTopics().size();
  const std::string prefix = "file:\\Windows\\KovaneHelp\\certkeeper.htm#";
  std::vector<std::string> expected;
  // Records the expected topic along with each request, so the two lists cannot drift apart when a
  // step is added.
  auto help = [&](HWND window, const char* topic) {
    SendMessageW(window, WM_HELP, 0, 0);
    expected.push_back(prefix + topic);
  };
  help(main, "CertView");
  help(App().certView, "CertView");
  help(App().buttonBar, "ButtonView");
  kvwin::SelectTab(Item(main, IDC_TABS), 1);
  help(main, "PACView");
  help(App().pacView, "PACView");
  kvwin::SelectTab(Item(main, IDC_TABS), 0);
  kvwin::Click(GetDlgItem(App().buttonBar, IDC_IMPORT_BUTTON));
  HWND choice = WaitForWindow(u"Import Certificate");
  ASSERT_NE(choice, nullptr);
  help(choice, "ImportChoiceView");
  kvwin::Click(Item(choice, IDC_IMPORT_SERVER));
  kvwin::Click(Item(choice, IDOK));
  HWND enroll = WaitForWindow(u"Import Certificate");
  ASSERT_NE(enroll, nullptr);
  help(enroll, "EnrollView");
  kvwin::Click(Item(enroll, IDOK));
  // Waits for at least the expected number because the topics may be recorded after WM_HELP has
  // returned. The full comparison below then catches any surplus.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return HelpTopics().size() >= before + expected.size(); }));
  std::vector<std::string> topics = HelpTopics();
  topics.erase(topics.begin(), topics.begin() + static_cast<long>(before));
  // Both lists are sorted since the order of arrival is not part of the check. Repeats survive
  // sorting, so CertView and PACView must each appear twice.
  std::sort(topics.begin(), topics.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(topics, expected);
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(program.WaitEnded());
}

// A device without the core service: WYSAPI does not load; the boxes, then the end.
KV_CHILD(start_without_core_service) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  std::vector<std::u16string> seen;
  Program program(u"X");
  for (int i = 0; i < 2; ++i) {
    Box box = WaitForBox();
    if (!box.window) return 10 + i;
    seen.push_back(box.caption + u"|" + box.text);
    if (i == 0) Shot(box.window, "box-no-wysapi");
    // The boxes come one after the other, so the first must be answered before the second can be
    // waited for.
    Answer(IDOK);
  }
  if (!program.WaitEnded()) return 20;
  if (seen != std::vector<std::u16string>{u"Error|LoadLibrary failed to load WysAPI",
                                          u"Warning|WYS_Getoption get Proc address failed"}) {
    for (const auto& s : seen) std::fprintf(stderr, "%s\n", plat::ToUtf8(s).c_str());
    return 21;
  }
  return WindowTitles().empty() ? 0 : 22;
}

TEST_F(StartupTest, WithoutTheCoreServiceTheBoxesSaySoAndTheProgramEnds) {
  EXPECT_EQ(kvtest::RunChild("start_without_core_service"), 0);
}

}  // namespace
