// The sample dialog program driven as a person would: notification sequences per control
// and action, default buttons and Enter, WM_CLOSE, radio groups, focus order, nested modal
// loops with the outer dialog's timer, message boxes.
#include <algorithm>
#include <functional>

#include "plat/commctrl.h"
#include "plat/commdlg.h"
#include "plat/files.h"
#include "sample_dialog.h"
#include "win_fixture.h"

using namespace wtest;
using kvwin::Read;

namespace {

// Fixture that runs one sample program at a time and drives its dialog from the test. dlg_ and
// program_ belong together: Open sets both, and a test that opens a second dialog joins and resets
// the first program beforehand, because the assignment in Open would construct the new Program
// while the old one still exists.
class SampleTest : public WinTest {
 public:
  // Starts the program and returns once its dialog can take input. The window is looked up by
  // title, so a dialog other than 101 needs its own title passed along with its number. dlg_ is
  // set last, after the program has gone idle. The function returns void because the fatal ASSERT
  // macros need that; such a failure leaves this function, not the calling test.
  void Open(int dialog = 101, const char16_t* title = u"Sample") {
    program_ = std::make_unique<sample::Program>(dialog);
    program_->Start();
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(title) != nullptr; }));
    ASSERT_TRUE(kvwin::WaitIdle());
    dlg_ = kvwin::FindTopLevel(title);
  }
  // Ends a program the test left running. Cancel is posted so that the dialog handles it in its
  // own loop, and Join then waits for that loop to finish before the base fixture is torn down.
  // Tests that have already joined reset program_, which skips this part; IsWindow covers a dialog
  // that has ended without that reset.
  void TearDown() override {
    if (program_) {
      if (IsWindow(dlg_)) PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
      program_->Join();
    }
    WinTest::TearDown();
  }
  // Looks the control up in the current dialog at the time of the call, so table entries built
  // before Open still reach the right window.
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  // LogOf picks lines by their beginning. The space in the prefix keeps this to command lines,
  // leaving timer, close and menu lines out of the comparisons.
  std::vector<std::string> Commands() { return program_->LogOf("cmd "); }

  std::unique_ptr<sample::Program> program_;
  HWND dlg_ = nullptr;
};

// Gives n copies of the whole sequence in a row, not each element n times: {UPDATE, CHANGE} with n
// = 2 becomes UPDATE, CHANGE, UPDATE, CHANGE. With n = 0 the result is empty.
std::vector<std::string> Repeat(std::vector<std::string> v, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// Joins the parts in the order given, so an expectation can be put together from a focus change, a
// repeated pair and a closing notification.
std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each row runs against a freshly opened dialog and compares the complete list of commands, so an
// extra notification fails as surely as a missing one. The edit 1001 has the focus at the start,
// which is why rows that click another control begin with its EN_KILLFOCUS.
TEST_F(SampleTest, NotificationSequencesPerControlAndAction) {
  const std::vector<std::string> change1001 = {"cmd 1001 EN_UPDATE", "cmd 1001 EN_CHANGE"};
  // One row: act drives the dialog, expected is the exact command log afterwards, check looks at
  // the resulting state. Both functions take the fixture as a parameter because the table is built
  // before a dialog exists and dlg_ changes from row to row. A null check is skipped.
  struct Case {
    const char* what;
    std::function<void(SampleTest&)> act;
    std::vector<std::string> expected;
    std::function<void(SampleTest&)> check;
  };
  const std::vector<Case> cases = {
      {"the program's own WM_SETTEXT on an edit", [](SampleTest& t) { SetWindowTextW(t.Item(1001), u"x"); }, change1001,
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1001)).text, u"x"); }},
      {"typing into the focused edit", [](SampleTest&) { kvwin::Type(u"ab"); }, Repeat(change1001, 2),
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1001)).text, u"ab"); }},
      {"typing past a password edit's limit",
       [](SampleTest& t) {
         // Nine characters go to an edit that holds eight. The first eight give an update and
         // change pair each; the ninth gives EN_MAXTEXT alone, since the text does not change.
         kvwin::Click(t.Item(1002));
         kvwin::Type(u"123456789");
       },
       Cat({{"cmd 1001 EN_KILLFOCUS", "cmd 1002 EN_SETFOCUS"},
            Repeat({"cmd 1002 EN_UPDATE", "cmd 1002 EN_CHANGE"}, 8),
            {"cmd 1002 EN_MAXTEXT"}}),
       [](SampleTest& t) {
         // The text is what the program would read, the display what the user sees: eight real
         // digits against eight asterisks.
         EXPECT_EQ(Read(t.Item(1002)).text, u"12345678");
         EXPECT_EQ(Read(t.Item(1002)).display, u"********");
       }},
      {"letters into a number edit",
       [](SampleTest& t) {
         // The letters are dropped without a notification, so four keystrokes give two pairs, for
         // 1 and 2.
         kvwin::Click(t.Item(1003));
         kvwin::Type(u"a1b2");
       },
       Cat({{"cmd 1001 EN_KILLFOCUS", "cmd 1003 EN_SETFOCUS"},
            Repeat({"cmd 1003 EN_UPDATE", "cmd 1003 EN_CHANGE"}, 2)}),
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1003)).text, u"12"); }},
      {"typing into a read-only edit",
       [](SampleTest& t) {
         // A read-only edit still takes the focus, so the two focus notifications come while the
         // typing itself leaves no trace.
         kvwin::Click(t.Item(1004));
         kvwin::Type(u"zz");
       },
       {"cmd 1001 EN_KILLFOCUS", "cmd 1004 EN_SETFOCUS"},
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1004)).text, u""); }},
      {"backspace and the program's replace",
       [](SampleTest& t) {
         // Five changes, five pairs: three typed letters, one backspace and one replacement. The
         // text goes from abc to ab, then the selection 0 to 1 covers the a, and replacing it with
         // XY gives XYb. EM_SETSEL adds nothing to the log.
         kvwin::Type(u"abc");
         kvwin::Key(VK_BACK);
         SendMessageW(t.Item(1001), EM_SETSEL, 0, 1);
         SendMessageW(t.Item(1001), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"XY"));
       },
       Repeat(change1001, 5), [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1001)).text, u"XYb"); }},
      {"the program's selection and limit",
       [](SampleTest& t) {
         // The range 0 to -1 selects the whole text. Neither this nor setting the limit changes
         // the text, so the expected log is empty.
         SendMessageW(t.Item(1001), EM_SETSEL, 0, -1);
         SendMessageW(t.Item(1001), EM_LIMITTEXT, 3, 0);
       },
       {},
       nullptr},
      {"pasting past a limit",
       [](SampleTest& t) {
         // A paste is one change however long it is: ten characters are cut to the eight that fit,
         // with a single pair and then EN_MAXTEXT. Typing the same text would give a pair per
         // accepted character.
         kvwin::Click(t.Item(1002));
         kvwin::Paste(u"abcdefghij");
       },
       {"cmd 1001 EN_KILLFOCUS", "cmd 1002 EN_SETFOCUS", "cmd 1002 EN_UPDATE", "cmd 1002 EN_CHANGE",
        "cmd 1002 EN_MAXTEXT"},
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1002)).text, u"abcdefgh"); }},
      {"pasting lines into a single-line edit", [](SampleTest&) { kvwin::Paste(u"ab\r\ncd"); }, change1001,
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1001)).text, u"ab"); }},
      {"pasting letters into a number edit (typing filters, pasting does not)",
       [](SampleTest& t) {
         // Both characters arrive in one change, so one pair is expected and the letter stays in
         // the text, unlike in the typing row for the same edit.
         kvwin::Click(t.Item(1003));
         kvwin::Paste(u"a1");
       },
       {"cmd 1001 EN_KILLFOCUS", "cmd 1003 EN_SETFOCUS", "cmd 1003 EN_UPDATE", "cmd 1003 EN_CHANGE"},
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1003)).text, u"a1"); }},
      {"pasting into a read-only edit",
       [](SampleTest& t) {
         kvwin::Click(t.Item(1004));
         kvwin::Paste(u"x");
       },
       {"cmd 1001 EN_KILLFOCUS", "cmd 1004 EN_SETFOCUS"},
       nullptr},
      {"a tap on a check box",
       [](SampleTest& t) { kvwin::Click(t.Item(1010)); },
       {"cmd 1001 EN_KILLFOCUS", "cmd 1010 BN_CLICKED"},
       [](SampleTest& t) {
         // The tap both checks the box and moves the focus to it. The command log shows the edit
         // losing the focus and the click, but no focus line for the check box itself.
         EXPECT_EQ(Read(t.Item(1010)).check, static_cast<UINT>(BST_CHECKED));
         EXPECT_TRUE(Read(t.Item(1010)).focused);
       }},
      {"the program's BM_SETCHECK",
       [](SampleTest& t) { CheckDlgButton(t.dlg_, 1010, BST_CHECKED); },
       {},
       [](SampleTest& t) { EXPECT_EQ(IsDlgButtonChecked(t.dlg_, 1010), static_cast<UINT>(BST_CHECKED)); }},
      {"a tap on a disabled button",
       [](SampleTest& t) {
         // The button is disabled before the tap. The empty log shows two things: no click is
         // reported, and the edit keeps the focus, since losing it would have logged EN_KILLFOCUS.
         EnableWindow(t.Item(1010), FALSE);
         kvwin::Click(t.Item(1010));
       },
       {},
       nullptr},
      {"a tap on an owner-drawn button",
       [](SampleTest& t) { kvwin::Click(t.Item(1042)); },
       {"cmd 1001 EN_KILLFOCUS", "cmd 1042 BN_CLICKED"},
       nullptr},
      {"space on a focused check box",
       [](SampleTest& t) {
         // Four tabs lead from 1001 through 1002, 1003 and 1004 to the check box 1010. The three
         // edits in between report gaining and losing the focus, so the expected list depends on
         // the tab order of the dialog.
         kvwin::Key(VK_TAB);
         kvwin::Key(VK_TAB);
         kvwin::Key(VK_TAB);
         kvwin::Key(VK_TAB);
         kvwin::Key(VK_SPACE);
         (void)t;
       },
       {"cmd 1001 EN_KILLFOCUS", "cmd 1002 EN_SETFOCUS", "cmd 1002 EN_KILLFOCUS", "cmd 1003 EN_SETFOCUS",
        "cmd 1003 EN_KILLFOCUS", "cmd 1004 EN_SETFOCUS", "cmd 1004 EN_KILLFOCUS", "cmd 1010 BN_CLICKED"},
       nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    // Drops what was logged while the dialog opened, so that the comparison starts with the action
    // of the row.
    program_->ClearLog();
    c.act(*this);
    // The log and the controls are read after the program has handled the input; comparing earlier
    // could miss notifications still to come.
    ASSERT_TRUE(kvwin::WaitIdle());
    EXPECT_EQ(Commands(), c.expected);
    if (c.check) c.check(*this);
    // The commands have been compared by now, so what the cancel itself logs does not matter. Join
    // gives the dialog's result, which shows that the action did not end the dialog in some other
    // way.
    PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(program_->Join(), IDCANCEL);
    // The old program goes before Open constructs the next one.
    program_.reset();
  }
}

TEST_F(SampleTest, EnterGivesTheDefaultButtonOrIdokWithoutControl) {
  Open();
  kvwin::Type(u"name");
  // Typing the name has logged update and change pairs; clearing them leaves what Enter causes.
  program_->ClearLog();
  kvwin::Key(VK_RETURN);
  // Join serves as the wait here: Enter ends the dialog, so the log is complete once the program
  // has returned.
  EXPECT_EQ(program_->Join(), IDOK);
  // The edit loses the focus as the dialog goes, after the command.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"cmd 1 BN_CLICKED", "cmd 1001 EN_KILLFOCUS"}));
  program_.reset();

  // DM_SETDEFID moves the default: Enter now gives Cancel.
  Open();
  SendMessageW(dlg_, DM_SETDEFID, IDCANCEL, 0);
  // The answer packs two values: the button's id in the low word and DC_HASDEFID in the high word,
  // which tells that there is a default button at all.
  EXPECT_EQ(SendMessageW(dlg_, DM_GETDEFID, 0, 0), MAKELRESULT(IDCANCEL, DC_HASDEFID));
  // Moving the default also changes the button styles: Cancel takes the default type and OK goes
  // back to a plain push button. The type is a value within BS_TYPEMASK and not a single flag,
  // hence the mask before comparing.
  EXPECT_EQ(Read(Item(IDCANCEL)).style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(Read(Item(IDOK)).style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
  kvwin::Key(VK_RETURN);
  EXPECT_EQ(program_->Join(), IDCANCEL);
  program_.reset();

  // Without a default button, Enter is IDOK with no control handle; on a focused push
  // button it is that button.
  Open(103, u"No default");
  // This dialog stays open after Enter, so one program serves for both situations: first Enter
  // with no default button, then Enter on a focused push button.
  program_->ClearLog();
  kvwin::Key(VK_RETURN);
  // The three parts are IDOK (1), notification code 0 and a null control handle. A click on a real
  // button would read BN_CLICKED in place of the last two.
  EXPECT_EQ(Commands(), std::vector<std::string>{"cmd 1 0 no-control"});
  EXPECT_TRUE(IsWindowVisible(dlg_));
  // Tab moves the focus to the push button 3002. The log is cleared after it so that the next
  // comparison holds the button's click alone.
  kvwin::Key(VK_TAB);
  program_->ClearLog();
  kvwin::Key(VK_RETURN);
  EXPECT_EQ(Commands(), std::vector<std::string>{"cmd 3002 BN_CLICKED"});
  kvwin::Key(VK_ESCAPE);
  EXPECT_EQ(program_->Join(), IDCANCEL);
  program_.reset();
}

TEST_F(SampleTest, IgnoredCloseHasNoEffectAndUnhandledCloseCancels) {
  Open();
  program_->ignoreClose = true;
  program_->ClearLog();
  // The wParam 1000 is a mark that the program writes to its log. It tells this close from the
  // later one, which carries 0.
  PostMessageW(dlg_, WM_CLOSE, 1000, 0);
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(program_->Log(), std::vector<std::string>{"close 1000"});
  EXPECT_TRUE(Read(dlg_).visible);
  program_->ignoreClose = false;
  PostMessageW(dlg_, WM_CLOSE, 0, 0);
  EXPECT_EQ(program_->Join(), IDCANCEL);
  // The prefix c takes in both close and cmd lines, so their order is checked as well. The ignored
  // close is followed by nothing; the second one leads to the Cancel command (2), and the edit
  // loses the focus as the dialog goes.
  EXPECT_EQ(program_->LogOf("c"),
            (std::vector<std::string>{"close 1000", "close 0", "cmd 2 BN_CLICKED", "cmd 1001 EN_KILLFOCUS"}));
  EXPECT_FALSE(IsWindow(dlg_));
  program_.reset();
}

TEST_F(SampleTest, RadioGroupsCheckOneButtonEach) {
  Open();
  // The states of both groups in one list: the first three entries are the group 1020 to 1022, the
  // last two the group 1030 and 1031. {0, 1, 0, 1, 0} therefore means that 1021 and 1030 are
  // checked.
  auto checks = [&] {
    std::vector<UINT> v;
    for (int id : {1020, 1021, 1022, 1030, 1031}) v.push_back(IsDlgButtonChecked(dlg_, id));
    return v;
  };
  // One button is checked in each group, then another in the first. The fourth entry stays 1
  // throughout, which shows that a click clears the other buttons of its own group and leaves the
  // neighbouring group alone.
  kvwin::Click(Item(1030));
  kvwin::Click(Item(1021));
  EXPECT_EQ(checks(), (std::vector<UINT>{0, 1, 0, 1, 0}));
  kvwin::Click(Item(1022));
  EXPECT_EQ(checks(), (std::vector<UINT>{0, 0, 1, 1, 0}));
  // Arrows move within the group, wrapping, and check as they go.
  program_->ClearLog();
  // The focus is on 1022, the last of its group, so Down wraps to 1020 and does not run on into
  // 1030. Up from there wraps back to 1022. The move gives a BN_CLICKED for the newly checked
  // button, as a tap would.
  kvwin::Key(VK_DOWN);
  EXPECT_EQ(checks(), (std::vector<UINT>{1, 0, 0, 1, 0}));
  EXPECT_TRUE(Read(Item(1020)).focused);
  EXPECT_EQ(Commands(), std::vector<std::string>{"cmd 1020 BN_CLICKED"});
  kvwin::Key(VK_UP);
  EXPECT_EQ(checks(), (std::vector<UINT>{0, 0, 1, 1, 0}));
  // The program's CheckRadioButton sends nothing.
  program_->ClearLog();
  // The range 1030 to 1031 limits the change to the second group, and 1031 is the button to check.
  // The log was cleared just before because the Up key had reported a click.
  CheckRadioButton(dlg_, 1030, 1031, 1031);
  EXPECT_EQ(checks(), (std::vector<UINT>{0, 0, 1, 0, 1}));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(SampleTest, TabOrderAndMnemonics) {
  Open();
  // Presses Tab n times, with Shift when back is set, and notes the id of the focused control
  // after each press. The walk starts from wherever the focus is, so consecutive calls continue
  // from one another.
  auto ids = [&](bool back, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
      kvwin::Key(VK_TAB, back);
      v.push_back(Read(kvwin::Focus()).id);
    }
    return v;
  };
  EXPECT_EQ(Read(kvwin::Focus()).id, 1001) << "the first tab stop gets the focus";
  // Twelve steps pass the eleven other stops and come round to 1001. A radio group counts as one
  // stop: 1020 and 1030 appear, their neighbours do not. Going back from 1001 wraps to Cancel (2)
  // and then OK (1).
  EXPECT_EQ(ids(false, 12), (std::vector<int>{1002, 1003, 1004, 1010, 1020, 1030, 1040, 1041, 1042, 1, 2, 1001}));
  EXPECT_EQ(ids(true, 2), (std::vector<int>{2, 1}));
  // A disabled or hidden control is passed over.
  EnableWindow(Item(1003), FALSE);
  // With 1003 disabled and 1004 hidden, one Tab from 1002 has to skip two controls in a row and
  // lands on 1010.
  ShowWindow(Item(1004), SW_HIDE);
  kvwin::Click(Item(1002));
  EXPECT_EQ(ids(false, 1), std::vector<int>{1010});
  // Alt+letter: a button is pressed, a label's letter focuses the control after it.
  program_->ClearLog();
  kvwin::AltKey(u'r');
  EXPECT_EQ(Commands(), std::vector<std::string>{"cmd 1010 BN_CLICKED"});
  kvwin::AltKey(u'n');
  EXPECT_EQ(Read(kvwin::Focus()).id, 1001);
}

// The clock is moved by the test, so the number of ticks is exact and does not depend on how fast
// the machine runs.
TEST_F(SampleTest, NestedModalLoopKeepsTheOuterTimerTicking) {
  Open();
  kvwin::Click(Item(1042));  // arms a thread timer of 500 ms
  program_->ClearLog();
  kvwin::Click(Item(1040));
  // From here two dialogs exist. dlg_ stays the outer one, so Item would search there; the nested
  // dialog is reached by its own handle.
  HWND nested = kvwin::FindTopLevel(u"Nested");
  ASSERT_NE(nested, nullptr);
  EXPECT_FALSE(Read(dlg_).enabled) << "the owner is disabled while the nested dialog runs";
  EXPECT_EQ(Read(kvwin::Focus()).id, 2001);
  kvwin::AdvanceClock(3000);
  // Three seconds give three ticks of the dialog's timer, one per second, and six of the 500 ms
  // thread timer. The prefix timer does not match the thread-timer lines, so the two are counted
  // apart.
  EXPECT_EQ(program_->LogOf("timer"), (std::vector<std::string>{"timer 7", "timer 7", "timer 7"}));
  EXPECT_EQ(program_->LogOf("thread-timer").size(), 6u);
  // A thread timer belongs to no window, so its message has a null handle. 275 is WM_TIMER
  // (0x113).
  EXPECT_EQ(program_->LogOf("thread-timer").front(), "thread-timer hwnd=null msg=275");
  // Typing goes to the nested dialog; Enter ends it with its own result.
  kvwin::Type(u"hi");
  kvwin::Key(VK_RETURN);
  EXPECT_FALSE(IsWindow(nested));
  // The value 77 is the nested dialog's own result, not IDOK, so it shows that the result went
  // through the nested call. The outer dialog must be enabled again before it can take back the
  // focus.
  EXPECT_EQ(program_->nestedResult.load(), 77);
  EXPECT_TRUE(Read(dlg_).enabled);
  EXPECT_EQ(Read(kvwin::Focus()).id, 1040) << "the focus comes back to where it was";
  EXPECT_TRUE(program_->LogOf("nested timer").empty()) << "the outer timer goes to its own window";
}

TEST_F(SampleTest, MessageBoxIsATopLevelWindowAnsweredByTheDriver) {
  Open();
  kvwin::Click(Item(1041));
  HWND box = kvwin::MessageBoxWindow();
  ASSERT_NE(box, nullptr);
  // The box can be found like an ordinary top-level window, by the class Dialog and its caption.
  // It must be the same window that the driver's own lookup gives.
  EXPECT_EQ(FindWindowW(u"Dialog", u"Sample question"), box);
  EXPECT_EQ(kvwin::MessageBoxText(box), u"Save changes?");
  EXPECT_FALSE(Read(dlg_).enabled);
  // For an owned pop-up window GetParent answers the owner.
  EXPECT_EQ(GetParent(box), dlg_) << "owned by the window given";
  // The dialog's timer goes on under the box; Esc does nothing in a Yes/No box.
  program_->ClearLog();
  // Two seconds give two ticks: the loop of the message box dispatches messages for the dialog
  // too, although the dialog is disabled.
  kvwin::AdvanceClock(2000);
  EXPECT_EQ(program_->LogOf("timer"), (std::vector<std::string>{"timer 7", "timer 7"}));
  // A Yes/No box has no Cancel for Esc to stand for, so the box must still be there and is then
  // answered explicitly.
  kvwin::Key(VK_ESCAPE);
  EXPECT_TRUE(IsWindow(box));
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDNO));
  EXPECT_FALSE(IsWindow(box));
  EXPECT_EQ(program_->messageBoxAnswer.load(), IDNO);
  EXPECT_TRUE(Read(dlg_).enabled);
}

// No dialog is opened here: the boxes have no owner, and the fixture's program_ stays null, which
// TearDown allows for.
TEST_F(SampleTest, MessageBoxDefaultsAndAnswersWithoutAnOwner) {
  struct Case {
    UINT type;
    int key;  // VK_RETURN or VK_ESCAPE
    int answer;
  };
  // The rows cover which button a key stands for. Esc in a box with just OK answers OK; with a
  // Cancel button it answers Cancel. MB_DEFBUTTON2 moves Enter to the second button, which is No
  // in a Yes/No box and Cancel in an OK/Cancel box.
  const Case cases[] = {
      {MB_OK, VK_RETURN, IDOK},
      {MB_OK, VK_ESCAPE, IDOK},
      {MB_YESNO | MB_DEFBUTTON2, VK_RETURN, IDNO},
      {MB_YESNOCANCEL, VK_ESCAPE, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON2, VK_RETURN, IDCANCEL},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::atomic<int> answer{0};
    // MessageBoxW does not return until the box is answered, so it runs on a thread of its own
    // while the test presses the key. The thread refers to answer and to the row, and is joined
    // within the same pass of the loop for that reason.
    std::thread t([&] { answer = MessageBoxW(nullptr, u"Text", nullptr, c.type); });
    // The box appears at some moment after the thread starts, so the test waits for it before
    // looking at it or sending a key.
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MessageBoxWindow() != nullptr; }));
    kvwin::WaitIdle();
    HWND box = kvwin::MessageBoxWindow();
    EXPECT_EQ(Read(box).text, u"Error") << "no caption: \"Error\"";
    // Without an icon the text takes the icon's column.
    EXPECT_EQ(Read(GetDlgItem(box, 0xFFFF)).rect.left - Read(box).rect.left, 8);
    kvwin::Key(c.key);
    // After the join the answer is final; reading it earlier could still give the initial 0.
    t.join();
    EXPECT_EQ(answer.load(), c.answer);
  }
}

}  // namespace

namespace {

TEST_F(SampleTest, ListAndComboNotificationsComeFromUserActionsOnly) {
  // What choosing a different item from a drop-down list reports, in order. The selection change
  // comes before the confirmation, and the list closes last.
  const std::vector<std::string> pick = {"cmd 1080 CBN_DROPDOWN", "cmd 1080 CBN_SELCHANGE", "cmd 1080 CBN_SELENDOK",
                                         "cmd 1080 CBN_CLOSEUP"};
  // Rows work as in the table of the edit controls: act, the exact command log, then an optional
  // look at the state. The list 1070 has the focus at the start, so taps on it log no focus
  // change.
  struct Case {
    const char* what;
    std::function<void(SampleTest&)> act;
    std::vector<std::string> expected;
    std::function<void(SampleTest&)> check;
  };
  const std::vector<Case> cases = {
      {"a tap on a list item",
       [](SampleTest& t) { kvwin::Select(t.Item(1070), 1); },
       {"cmd 1070 LBN_SELCHANGE"},
       [](SampleTest& t) {
         auto info = Read(t.Item(1070));
         EXPECT_EQ(info.items, (std::vector<std::u16string>{u"alpha", u"Beta", u"Gamma"})) << "sorted, ignoring case";
         EXPECT_EQ(info.current, 1);
       }},
      {"a double tap",
       [](SampleTest& t) { kvwin::Select(t.Item(1070), 2, true); },
       {"cmd 1070 LBN_SELCHANGE", "cmd 1070 LBN_DBLCLK"},
       nullptr},
      {"the program's LB_SETCURSEL and LB_DELETESTRING",
       [](SampleTest& t) {
         // The last of three items is selected, then the first is deleted. The selected item moves
         // from index 2 to 1 and stays current. Both steps are the program's own, so nothing is
         // logged.
         SendMessageW(t.Item(1070), LB_SETCURSEL, 2, 0);
         SendMessageW(t.Item(1070), LB_DELETESTRING, 0, 0);
       },
       {},
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1070)).current, 1) << "the selection moves with its item"; }},
      {"a list without LBS_NOTIFY",
       [](SampleTest& t) { kvwin::Select(t.Item(1071), 0); },
       {"cmd 1070 LBN_KILLFOCUS", "cmd 1071 LBN_SETFOCUS"},
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1071)).current, 0); }},
      {"picking a drop-down list's item", [](SampleTest& t) { kvwin::Choose(t.Item(1080), 2); },
       Cat({{"cmd 1070 LBN_KILLFOCUS", "cmd 1080 CBN_SETFOCUS"}, pick}),
       [](SampleTest& t) {
         // Index 2 is checked in two ways: by its text and by the value 33 kept with the item.
         EXPECT_EQ(Read(t.Item(1080)).text, u"Three");
         EXPECT_EQ(SendMessageW(t.Item(1080), CB_GETITEMDATA, 2, 0), 33);
       }},
      {"picking the current item again",
       [](SampleTest& t) { kvwin::Choose(t.Item(1080), 0); },
       {"cmd 1070 LBN_KILLFOCUS", "cmd 1080 CBN_SETFOCUS", "cmd 1080 CBN_DROPDOWN", "cmd 1080 CBN_SELENDOK",
        "cmd 1080 CBN_CLOSEUP"},
       nullptr},
      {"the program's CB_SETCURSEL and WM_SETTEXT",
       [](SampleTest& t) {
         // The selection moves to index 1. Setting a text is refused with CB_ERR, as a drop-down
         // list has no edit to hold free text, so the current item's text Two remains. Neither
         // call notifies.
         SendMessageW(t.Item(1080), CB_SETCURSEL, 1, 0);
         EXPECT_EQ(SendMessageW(t.Item(1080), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Nine")), CB_ERR);
       },
       {},
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1080)).text, u"Two"); }},
      {"typing into a drop-down's edit past its limit",
       [](SampleTest&) {
         // Two tabs go from the list 1070 over 1080 to the combo box 1081. Seven letters meet a
         // limit of five: five pairs are reported, and the two surplus letters leave no
         // notification, in contrast to EN_MAXTEXT from a plain edit.
         kvwin::Key(VK_TAB);
         kvwin::Key(VK_TAB);
         kvwin::Type(u"abcdefg");
       },
       Cat({{"cmd 1070 LBN_KILLFOCUS", "cmd 1080 CBN_SETFOCUS", "cmd 1080 CBN_KILLFOCUS", "cmd 1081 CBN_SETFOCUS"},
            Repeat({"cmd 1081 CBN_EDITUPDATE", "cmd 1081 CBN_EDITCHANGE"}, 5)}),
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1081)).text, u"abcde"); }},
      {"arrow keys on a drop-down list",
       [](SampleTest&) {
         // With the list closed, Down moves the selection from item 0 to 1 directly. That gives
         // CBN_SELCHANGE without the drop-down, confirmation and close-up lines that a pick with
         // the list open has.
         kvwin::Key(VK_TAB);
         kvwin::Key(VK_DOWN);
       },
       {"cmd 1070 LBN_KILLFOCUS", "cmd 1080 CBN_SETFOCUS", "cmd 1080 CBN_SELCHANGE"},
       [](SampleTest& t) { EXPECT_EQ(Read(t.Item(1080)).current, 1); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The title goes with dialog 104; Open would otherwise wait for a window named Sample.
    Open(104, u"Lists");
    program_->ClearLog();
    c.act(*this);
    ASSERT_TRUE(kvwin::WaitIdle());
    EXPECT_EQ(Commands(), c.expected);
    if (c.check) c.check(*this);
    PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
    program_->Join();
    program_.reset();
  }
}

}  // namespace

namespace {

TEST_F(SampleTest, PopupMenuRunsItsOwnLoopAndAnswersThePick) {
  Open();
  program_->ClearLog();
  // The message is posted because the menu runs a loop inside the dialog's handler. A sent message
  // would not return until the menu had closed, and the test could not act on the open menu.
  PostMessageW(dlg_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(dlg_), MAKELPARAM(1, 1));
  ASSERT_TRUE(kvwin::WaitIdle());
  HWND menu = kvwin::MenuWindow();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Read(menu).rect.left, 1);
  // Pairs of text and command id, with the ampersand of the mnemonic still in the text. The
  // separator counts as an item and shows as an empty text with id 0, so Refresh is at index 2.
  EXPECT_EQ(kvwin::MenuItemsShown(),
            (std::vector<std::pair<std::u16string, UINT>>{{u"&Connect", 40006}, {u"", 0}, {u"&Refresh", 40007}}));
  // Their states: the separator, and the grayed item.
  const auto states = kvwin::MenuItemStates();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_FALSE(states[0].separator || states[0].grayed || states[0].checked);
  EXPECT_TRUE(states[1].separator);
  EXPECT_EQ(states[2].id, 40007u);
  EXPECT_TRUE(states[2].grayed);
  EXPECT_FALSE(states[2].checked);
  // The dialog's timer goes on while the menu is open; a grayed item cannot be picked.
  kvwin::AdvanceClock(1000);
  EXPECT_FALSE(kvwin::ChooseMenuItem(40007));
  EXPECT_TRUE(kvwin::ChooseMenuItem(40006));
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  EXPECT_EQ(program_->Log(), (std::vector<std::string>{"initmenupopup", "timer 7", "menu 40006"}));

  // A tap on an item: a grayed one and the separator do nothing, an enabled one is picked.
  program_->ClearLog();
  PostMessageW(dlg_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(dlg_), MAKELPARAM(1, 1));
  ASSERT_TRUE(kvwin::WaitIdle());
  menu = kvwin::MenuWindow();
  ASSERT_NE(menu, nullptr);
  // The points are in the menu's own coordinates. From the bottom up, y = 50 falls on the grayed
  // third item, 30 on the separator and 10 on the first item. The two without effect come first,
  // because the pick closes the menu.
  kvwin::TapAt(menu, POINT{30, 50});
  kvwin::TapAt(menu, POINT{30, 30});
  EXPECT_EQ(kvwin::MenuWindow(), menu);
  kvwin::TapAt(menu, POINT{30, 10});
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  EXPECT_EQ(program_->Log(), (std::vector<std::string>{"initmenupopup", "menu 40006"}));

  // A tap and hold on a control: the control passes the request to the dialog.
  program_->ClearLog();
  kvwin::ContextMenu(Item(1010));
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  // The menu opens at the middle of the check box's width, the place of the hold, and not at the
  // point 1, 1 used above.
  EXPECT_EQ(Read(kvwin::MenuWindow()).rect.left, (Read(Item(1010)).rect.left + Read(Item(1010)).rect.right) / 2);
  kvwin::CancelMenu();
  EXPECT_EQ(program_->Log(), (std::vector<std::string>{"initmenupopup", "menu 0"}));

  // Without TPM_RETURNCMD the pick arrives as a posted command; Esc cancels.
  program_->menuReturnsCommand = false;
  program_->ClearLog();
  PostMessageW(dlg_, WM_CONTEXTMENU, 0, MAKELPARAM(1, 1));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_TRUE(kvwin::ChooseMenuItem(40006));
  // Without the returned command, the number after menu is just success (1). The id comes
  // afterwards as a command of its own, with code 0 and no control handle, like a menu command
  // from elsewhere.
  EXPECT_EQ(program_->Log(), (std::vector<std::string>{"initmenupopup", "menu 1", "cmd 40006 0 no-control"}));
  program_->ClearLog();
  PostMessageW(dlg_, WM_CONTEXTMENU, 0, MAKELPARAM(1, 1));
  ASSERT_TRUE(kvwin::WaitIdle());
  // Two loops could take this key. The log shows the menu answering 0 and no command line, so Esc
  // did not also cancel the dialog.
  kvwin::Key(VK_ESCAPE);
  EXPECT_EQ(program_->Log(), (std::vector<std::string>{"initmenupopup", "menu 0"}));
  EXPECT_TRUE(IsWindowVisible(dlg_)) << "Esc went to the menu, not to the dialog";
}

}  // namespace

namespace {

// While a pop-up menu is open, a tap anywhere outside it closes it with nothing picked and
// does nothing else: on the caption bar's close and help buttons, on its title, on a control
// of the dialog. Afterwards the caption's buttons work again.
TEST_F(SampleTest, ATapOutsideAnOpenMenuOnlyClosesIt) {
  Open();
  // The styles are added to the existing ones so that the caption has a close and a help button
  // for the taps below.
  SetWindowLongW(dlg_, GWL_STYLE, GetWindowLongW(dlg_, GWL_STYLE) | WS_SYSMENU);
  SetWindowLongW(dlg_, GWL_EXSTYLE, GetWindowLongW(dlg_, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  RECT box{};
  GetWindowRect(Item(1010), &box);
  // Two points are mapped at once: a RECT is laid out as its top left and bottom right POINT. The
  // result is relative to the dialog, as TapAt expects for the check box row.
  MapWindowPoints(nullptr, dlg_, reinterpret_cast<POINT*>(&box), 2);
  struct Case {
    const char* what;
    std::function<void()> tap;
  };
  // The lambdas refer to box and dlg_, so they are valid within this test alone. The return values
  // tell where the tap fell: a caption button was there for the first two, and none at the point
  // on the title.
  const Case cases[] = {
      {"the close button", [&] { EXPECT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Close)); }},
      {"the help button", [&] { EXPECT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Help)); }},
      {"the caption's title", [&] { EXPECT_FALSE(kvwin::TapCaption(dlg_, POINT{10, 10})); }},
      {"a check box of the dialog",
       [&] { kvwin::TapAt(dlg_, POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program_->ClearLog();
    PostMessageW(dlg_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(dlg_), MAKELPARAM(1, 1));
    ASSERT_TRUE(kvwin::WaitIdle());
    ASSERT_NE(kvwin::MenuWindow(), nullptr);
    c.tap();
    EXPECT_EQ(kvwin::MenuWindow(), nullptr);
    // Reached with a menu still open after a failed expectation. Closing it lets the following
    // rows start from the same state.
    if (kvwin::MenuWindow()) kvwin::CancelMenu();
    ASSERT_TRUE(kvwin::WaitIdle());
    // The exact log rules out side effects: a close line or a click on the check box would show up
    // here. The check state is looked at separately below.
    EXPECT_EQ(program_->Log(), (std::vector<std::string>{"initmenupopup", "menu 0"}));
    EXPECT_TRUE(IsWindowVisible(dlg_));
    EXPECT_EQ(Read(Item(1010)).check, static_cast<UINT>(BST_UNCHECKED));
  }
  // The dialog has to survive this close, so that the log holds the one line and the fixture can
  // end the program as usual.
  program_->ignoreClose = true;
  program_->ClearLog();
  EXPECT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Close));
  EXPECT_EQ(program_->Log(), std::vector<std::string>{"close 0"});
  program_->ignoreClose = false;
}

// A dialog that ends while its pop-up menu is open (a close posted from elsewhere, which the
// menu's loop dispatches) takes the menu with it: the call answers 0 and the dialog's own
// loop returns, so the program can end.
TEST_F(SampleTest, AMenuEndsWithTheDialogThatOwnsIt) {
  Open();
  PostMessageW(dlg_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(dlg_), MAKELPARAM(1, 1));
  ASSERT_TRUE(kvwin::WaitIdle());
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  program_->ClearLog();
  PostMessageW(dlg_, WM_CLOSE, 0, 0);
  // The outcome is kept in a variable and not asserted on the spot, because the steps below must
  // run even when the dialog is still there: Join would otherwise wait for a menu that nobody
  // closes.
  const bool ended = kvtest::WaitUntilHoldingClock([&] { return !IsWindow(dlg_); });
  EXPECT_TRUE(ended) << "the dialog still waits for its menu";
  if (!ended) kvwin::CancelMenu();  // so that the program can end
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  // The posted close turns into Cancel as it does without a menu, so the open menu does not alter
  // the dialog's result.
  EXPECT_EQ(program_->Join(), IDCANCEL);
  program_.reset();
}

// With a menu open, a letter (typed, or with Alt) picks the enabled item that underlines it,
// in either case; with two such items each letter moves the highlight to the next (round),
// and Enter picks it; a greyed item's letter, a letter no item underlines and "&&" pick nothing.
TEST_F(SampleTest, MenuLettersPickTheirItems) {
  Open();
  program_->menu = 122;  // "&Add", "&apply", "&Delete" (greyed), "E&xport", "Back && forth"
  struct Case {
    const char* what;
    std::function<void()> keys;
    int picked;  // -1: nothing, the menu stays open
  };
  // Add has the id 40020 and apply 40021. The first a highlights Add, the second apply, the third
  // comes round to Add again, and Enter takes the highlighted one. The x belongs to a single item
  // and picks it at once, so those rows have no Enter.
  const Case cases[] = {
      {"x", [] { kvwin::Type(u"x"); }, 40023},
      {"Alt+X", [] { kvwin::AltKey(u'X'); }, 40023},
      {"a, Enter", [] { kvwin::Type(u"a"); kvwin::Key(VK_RETURN); }, 40020},
      {"A, A, Enter", [] { kvwin::Type(u"AA"); kvwin::Key(VK_RETURN); }, 40021},
      {"a, a, a, Enter", [] { kvwin::Type(u"aaa"); kvwin::Key(VK_RETURN); }, 40020},
      {"d (greyed)", [] { kvwin::Type(u"d"); }, -1},
      {"f (&&)", [] { kvwin::Type(u"f"); }, -1},
      {"q", [] { kvwin::Type(u"q"); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program_->ClearLog();
    PostMessageW(dlg_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(dlg_), MAKELPARAM(1, 1));
    ASSERT_TRUE(kvwin::WaitIdle());
    ASSERT_NE(kvwin::MenuWindow(), nullptr);
    c.keys();
    ASSERT_TRUE(kvwin::WaitIdle());
    // Checked before Esc is sent: a row with -1 expects the menu to be still open, the others
    // expect it to be gone.
    EXPECT_EQ(kvwin::MenuWindow() != nullptr, c.picked < 0);
    if (kvwin::MenuWindow()) kvwin::Key(VK_ESCAPE);
    // Esc ends a menu without a pick with the answer 0, so -1 is raised to 0 here: the q row
    // expects menu 0, the x row menu 40023.
    EXPECT_EQ(program_->LogOf("menu"), std::vector<std::string>{"menu " + std::to_string(std::max(c.picked, 0))});
  }
}

// The pixels a text takes in an edit's font.
LONG TextWidth(HWND edit, const std::u16string& text) {
  HDC dc = GetDC(edit);
  // A device context starts with a default font. The edit's own font has to be selected before
  // measuring, or the tap positions worked out from the widths would miss the drawn characters.
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ReleaseDC(edit, dc);
  return size.cx;
}

// A tap into an edit puts the caret at the character boundary nearest to it (the next key
// goes there), also the tap that gives the edit the focus and one on a selected text; a
// password edit counts the characters it shows. The focus by Tab selects the whole text, and
// so does a dialog that selects it as the edit gets the focus (a tap keeps that).
TEST_F(SampleTest, ATapPutsTheCaretWhereItFalls) {
  constexpr LONG kInset = 3;  // the text starts three pixels in from the edit's left edge
  // One row: the edit's id and initial text, what the user does, the selection expected from it,
  // and the text after typing one X. Equal from and to mean a caret without a selection.
  struct Case {
    const char* what;
    int id;
    std::u16string text;
    std::function<void(SampleTest&, HWND)> act;
    DWORD from, to;        // the selection after it
    std::u16string typed;  // the text after typing "X"
  };
  // x is counted from the left edge of the edit, and the tap falls at half its height. The point
  // is mapped to the dialog because the tap is given to the dialog at that place, not to the edit
  // directly.
  auto tapAt = [](SampleTest& t, HWND edit, LONG x) {
    RECT r{};
    GetClientRect(edit, &r);
    POINT p{x, r.bottom / 2};
    MapWindowPoints(edit, t.dlg_, &p, 1);
    kvwin::TapAt(t.dlg_, p);
  };
  // The fractions put the tap clearly nearer to one boundary. Two and a third widths of W are
  // nearer to boundary 2 than to 3, so the X lands in the middle; five thirds are nearer to 2 than
  // to 1. In the password edit, four thirds of an asterisk give boundary 1, whatever the widths of
  // the hidden letters.
  const std::vector<Case> cases = {
      {"a first tap right of the text", 1001, u"101",
       [&](SampleTest& t, HWND e) { tapAt(t, e, Read(e).rect.right - Read(e).rect.left - 4); }, 3, 3, u"101X"},
      {"a first tap on the left edge", 1001, u"101", [&](SampleTest& t, HWND e) { tapAt(t, e, 1); }, 0, 0, u"X101"},
      {"a first tap in the third character's left part", 1001, u"WWWW",
       [&](SampleTest& t, HWND e) { tapAt(t, e, kInset + TextWidth(e, u"WW") + TextWidth(e, u"W") / 3); }, 2, 2,
       u"WWXWW"},
      {"a first tap in the second character's right part", 1001, u"WWWW",
       [&](SampleTest& t, HWND e) { tapAt(t, e, kInset + TextWidth(e, u"W") * 5 / 3); }, 2, 2, u"WWXWW"},
      {"a tap on a focused edit's selected text", 1001, u"WWWW",
       [&](SampleTest& t, HWND e) {
         // The first tap gives the edit the focus, so the second one meets an already focused edit
         // with its text selected. It must drop the selection and put the caret at 0.
         tapAt(t, e, 1);
         SendMessageW(e, EM_SETSEL, 0, -1);
         tapAt(t, e, kInset + TextWidth(e, u"W") / 3);
       },
       0, 0, u"XWWWW"},
      {"a first tap in a password edit", 1002, u"abcd",
       [&](SampleTest& t, HWND e) { tapAt(t, e, kInset + TextWidth(e, u"*") * 4 / 3); }, 1, 1, u"aXbcd"},
      {"a first tap where the dialog selects the text as the focus comes", 1001, u"101",
       [&](SampleTest& t, HWND e) {
         // The program is told to select the text of 1001 when that edit gets the focus. The tap
         // would put the caret at 0, but the selection 0 to 3 has to remain, so the X replaces the
         // whole text.
         t.program_->selectOnFocus = 1001;
         tapAt(t, e, 1);
       },
       0, 3, u"X"},
      {"Tab", 1002, u"abcd",
       [&](SampleTest& t, HWND) {
         // The click puts the focus on 1001 so that one Tab reaches 1002. The four characters are
         // selected on arrival and the X replaces them.
         kvwin::Click(t.Item(1001));
         kvwin::Key(VK_TAB);
       },
       0, 4, u"X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    // The text is set before the focus moves to 1003. The move is needed because 1001 has the
    // focus once the dialog opens, and a tap on it would not be the one that brings the focus.
    HWND edit = Item(c.id);
    SetWindowTextW(edit, c.text.c_str());
    kvwin::Click(Item(1003));  // the focus elsewhere
    c.act(*this, edit);
    ASSERT_TRUE(kvwin::WaitIdle());
    ASSERT_EQ(kvwin::Focus(), edit);
    DWORD from = 0, to = 0;
    // The message writes both ends of the selection through the pointers. It is read before the X
    // is typed, since typing moves the caret and replaces a selection.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
    kvwin::Type(u"X");
    EXPECT_EQ(Read(edit).text, c.typed);
    PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(program_->Join(), IDCANCEL);
    program_.reset();
  }
}

TEST_F(SampleTest, TabControlAsksBeforeChangingAndProgressBarClamps) {
  Open(104, u"Lists");
  HWND tab = Item(1091);
  EXPECT_EQ(Read(tab).items, (std::vector<std::u16string>{u"Certs", u"PACs"}));
  EXPECT_EQ(Read(tab).current, 0) << "the first tab inserted is current";
  program_->ClearLog();
  kvwin::SelectTab(tab, 1);
  // The question comes before the change, which gives the parent the chance to refuse.
  EXPECT_EQ(program_->LogOf("notify"),
            (std::vector<std::string>{"notify 1091 TCN_SELCHANGING", "notify 1091 TCN_SELCHANGE"}));
  EXPECT_EQ(Read(tab).current, 1);
  // The parent may keep the current tab; the program's own TCM_SETCURSEL says nothing.
  program_->keepTab = true;
  program_->ClearLog();
  // With keepTab set the parent refuses: the question is logged, no change follows, and tab 1
  // stays current.
  kvwin::SelectTab(tab, 0);
  EXPECT_EQ(program_->LogOf("notify"), std::vector<std::string>{"notify 1091 TCN_SELCHANGING"});
  EXPECT_EQ(Read(tab).current, 1);
  // The message answers the previous index, 1, and -1 leaves no tab selected. It goes through
  // although keepTab is still set, because the parent is not asked about the program's own change;
  // the log keeps its one line from before.
  EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0), 1);
  EXPECT_EQ(Read(tab).current, -1) << "no tab selected";
  EXPECT_EQ(program_->LogOf("notify").size(), 1u);

  HWND bar = Item(1090);
  // PBM_SETPOS and PBM_DELTAPOS answer the position before the change. Setting 3 answers 0,
  // setting 9 answers 3 and stops at 5, and moving by -2 answers 5 and leaves 3.
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 3, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 9, 0), 3);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 5) << "kept within the range 0..5";
  EXPECT_EQ(SendMessageW(bar, PBM_DELTAPOS, static_cast<WPARAM>(-2), 0), 5);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 3);
  EXPECT_TRUE(program_->LogOf("cmd 1090").empty());
}

}  // namespace

namespace {

TEST_F(SampleTest, ListViewTellsStateChangesTapsAndKeys) {
  // The two state bits together as the log writes them: 1 for focused and 2 for selected give 3. A
  // line such as ITEMCHANGED 1 0>3 names the row, the old state and the new one.
  const std::string selectFocus = std::to_string(LVIS_SELECTED | LVIS_FOCUSED);
  struct Case {
    const char* what;
    std::function<void(SampleTest&)> act;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a tap on a row",
       [](SampleTest& t) { kvwin::SelectRow(t.Item(1016), 1); },
       {"lv ITEMCHANGING 1 0>" + selectFocus, "lv ITEMCHANGED 1 0>" + selectFocus, "lv NM_CLICK 1"}},
      {"a tap on another row, then a double tap",
       [](SampleTest& t) {
         // The second row is tapped while the first is selected, so row 0 goes from 3 to 0 before
         // row 2 goes from 0 to 3. The double tap adds its click lines and the activation, which
         // carries the value stored with the row.
         kvwin::SelectRow(t.Item(1016), 0);
         kvwin::SelectRow(t.Item(1016), 2, true);
       },
       {"lv ITEMCHANGING 0 0>" + selectFocus, "lv ITEMCHANGED 0 0>" + selectFocus, "lv NM_CLICK 0",
        "lv ITEMCHANGING 0 " + selectFocus + ">0", "lv ITEMCHANGED 0 " + selectFocus + ">0",
        "lv ITEMCHANGING 2 0>" + selectFocus, "lv ITEMCHANGED 2 0>" + selectFocus, "lv NM_CLICK 2", "lv NM_DBLCLK 2",
        "lv ITEMACTIVATE 2 param=300"}},
      // Enter belongs to the dialog (its IDOK), as the platform's dialog manager has it.
      {"keys: down, then Enter",
       [](SampleTest& t) {
         // The tap sets the starting row and its lines are then cleared. 40 is VK_DOWN. No KEYDOWN
         // line follows for Enter.
         kvwin::SelectRow(t.Item(1016), 0);
         t.program_->ClearLog();
         kvwin::Key(VK_DOWN);
         kvwin::Key(VK_RETURN);
       },
       {"lv KEYDOWN 40", "lv ITEMCHANGING 0 " + selectFocus + ">0", "lv ITEMCHANGED 0 " + selectFocus + ">0",
        "lv ITEMCHANGING 1 0>" + selectFocus, "lv ITEMCHANGED 1 0>" + selectFocus}},
      {"the program's selection is told as well",
       [](SampleTest& t) {
         // The mask limits the change to the selected bit, so the new state is 2 and not the 3
         // that a tap gives, as the focus stays where it was.
         LVITEMW it{};
         it.stateMask = LVIS_SELECTED;
         it.state = LVIS_SELECTED;
         SendMessageW(t.Item(1016), LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&it));
       },
       {"lv ITEMCHANGING 2 0>2", "lv ITEMCHANGED 2 0>2"}},
      {"a tap on the column header", [](SampleTest& t) { kvwin::ClickColumn(t.Item(1016), 0); }, {"lv COLUMNCLICK 0"}},
      {"deleting every row",
       [](SampleTest& t) { SendMessageW(t.Item(1016), LVM_DELETEALLITEMS, 0, 0); },
       {"lv DELETEALLITEMS", "lv DELETEITEM 0", "lv DELETEITEM 1", "lv DELETEITEM 2"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open(105, u"Profiles");
    program_->ClearLog();
    c.act(*this);
    ASSERT_TRUE(kvwin::WaitIdle());
    // The prefix leaves out commands, such as the IDOK that Enter causes in the keys row; that one
    // is checked on its own further down.
    EXPECT_EQ(program_->LogOf("lv "), c.expected);
    PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
    program_->Join();
    program_.reset();
  }
  // The loop has ended its last program, so the remaining checks need a dialog of their own, with
  // the three rows as they are at the start.
  Open(105, u"Profiles");
  auto info = Read(Item(1016));
  EXPECT_EQ(info.items, (std::vector<std::u16string>{u"Home", u"Office", u"Cafe"}));
  EXPECT_EQ(info.current, -1);
  kvwin::SelectRow(Item(1016), 2);
  EXPECT_EQ(Read(Item(1016)).current, 2);
  program_->ClearLog();
  kvwin::Key(VK_RETURN);
  EXPECT_EQ(program_->LogOf("cmd"), std::vector<std::string>{"cmd 1 0 no-control"});
  // Autosized: the widest text in the view's font between a cell's margins (4 and 2 pixels).
  const LONG title = [] {
    HDC dc = CreateCompatibleDC(nullptr);
    SIZE size{};
    GetTextExtentPoint32W(dc, u"Profile Name", 12, &size);
    DeleteDC(dc);
    return size.cx;
  }();
  // The header is wider than Home, Office and Cafe, so it decides the column: a title of 70 pixels
  // would give 70 + 4 + 2 = 76.
  SendMessageW(Item(1016), LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
  EXPECT_EQ(SendMessageW(Item(1016), LVM_GETCOLUMNWIDTH, 0, 0), title + 6) << "\"Profile Name\" is the widest";
  // With small icons the first column holds each row's icon before its text.
  HIMAGELIST icons = ImageList_Create(16, 16, ILC_MASK, 1, 0);
  ASSERT_NE(icons, nullptr);
  SendMessageW(Item(1016), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons));
  SendMessageW(Item(1016), LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
  // The icon adds its 16 pixels and 2 more to the same sum, so the title of 70 pixels would now
  // give 94.
  EXPECT_EQ(SendMessageW(Item(1016), LVM_GETCOLUMNWIDTH, 0, 0), 2 + 16 + title + 6);
  // The view is made to let go of the image list before the list is destroyed, so that it is not
  // left with a handle to something gone.
  SendMessageW(Item(1016), LVM_SETIMAGELIST, LVSIL_SMALL, 0);
  ImageList_Destroy(icons);
}

}  // namespace

namespace {}  // namespace
TEST_F(SampleTest, SaveDialogAnswersAPathOrCancels) {
  // One row of input and outcome. size is the buffer length told to the dialog, in characters.
  // path is what the buffer holds afterwards, which in the rows that fail is the text it started
  // with.
  struct Case {
    const char16_t* initialDir;
    const char16_t* typed;  // nullptr: cancelled
    DWORD size;
    BOOL result;
    std::u16string path;
    DWORD error;
  };
  // A bare name gets the default extension and the initial directory, or \My Documents when none
  // is given; a name with an extension keeps it, and a full path ignores the directory. The last
  // row needs 21 characters and the terminator, far more than 10, so the call fails with an error
  // code. Cancelling fails too, but with error 0.
  const Case cases[] = {
      {nullptr, u"log", MAX_PATH, TRUE, u"\\My Documents\\log.txt", 0},
      {u"\\Temp", u"wlan.csv", MAX_PATH, TRUE, u"\\Temp\\wlan.csv", 0},
      {nullptr, u"\\Windows\\x", MAX_PATH, TRUE, u"\\Windows\\x.txt", 0},
      {nullptr, nullptr, MAX_PATH, FALSE, u"start", 0},
      {nullptr, u"log", 10, FALSE, u"start", FNERR_BUFFERTOOSMALL},
  };
  for (auto& c : cases) {
    // The typed name serves as the label. It is narrowed character by character, which suits these
    // plain ASCII names.
    SCOPED_TRACE(c.typed ? std::string(c.typed, c.typed + std::u16string(c.typed).size()) : "cancel");
    // The array has full size even in the row that announces 10 characters. The initial text is
    // also the name that the dialog offers.
    WCHAR file[MAX_PATH] = u"start";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = c.size;
    ofn.lpstrInitialDir = c.initialDir;
    ofn.lpstrDefExt = u"txt";
    ofn.lpstrTitle = u"Save Log";
    // Neither start value occurs in the table, so a call that did not finish as expected cannot
    // pass by chance.
    BOOL result = -1;
    DWORD error = 99;
    // The call blocks until the dialog is answered, so it gets its own thread. The error is asked
    // for on that same thread right after the call it belongs to. The locals are captured by
    // reference and are read by the test after the join.
    std::thread program([&] {
      result = GetSaveFileNameW(&ofn);
      error = CommDlgExtendedError();
    });
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::SaveDialogWindow() != nullptr; }));
    kvwin::WaitIdle();
    EXPECT_EQ(Read(kvwin::SaveDialogWindow()).text, u"Save Log");
    EXPECT_EQ(Read(GetDlgItem(kvwin::SaveDialogWindow(), IDC_SAVE_FILE_NAME)).text, u"start");
    if (c.typed)
      kvwin::AnswerSaveDialog(c.typed);
    else
      kvwin::CancelSaveDialog();
    program.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::u16string(file), c.path);
    EXPECT_EQ(error, c.error);
    if (result) {
      EXPECT_EQ(std::u16string(file + ofn.nFileOffset), c.path.substr(c.path.rfind(u'\\') + 1));
      EXPECT_EQ(std::u16string(file + ofn.nFileExtension), c.path.substr(c.path.rfind(u'.') + 1));
    }
  }
}

// With OFN_OVERWRITEPROMPT an existing file is replaced only after a Yes to the question
// (a box owned by the save dialog, captioned as it); No leaves the dialog open for another
// name. A new name, or no flag, asks nothing.
TEST_F(SampleTest, SaveDialogAsksBeforeReplacingAFile) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  // The file has to exist before the first row. CREATE_NEW fails if it is already there, so the
  // test also makes sure of its starting point. The handle is closed at once, since existence is
  // what counts.
  HANDLE f = CreateFileW(u"\\Temp\\log.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  struct Case {
    const char* what;
    DWORD flags;
    const char16_t* typed;
    std::vector<int> answers;  // to the questions asked, in order; none: no question
    const char16_t* typedAfterNo;
    std::u16string path;
  };
  // The question concerns the completed name: log becomes log.txt in \Temp, which exists. The rows
  // do not disturb one another, because the dialog answers a path and writes no file.
  const Case cases[] = {
      {"existing, Yes", OFN_OVERWRITEPROMPT, u"log", {IDYES}, nullptr, u"\\Temp\\log.txt"},
      {"existing, No, then a new name", OFN_OVERWRITEPROMPT, u"log", {IDNO}, u"new", u"\\Temp\\new.txt"},
      {"new name", OFN_OVERWRITEPROMPT, u"other", {}, nullptr, u"\\Temp\\other.txt"},
      {"existing without the flag", 0, u"log.txt", {}, nullptr, u"\\Temp\\log.txt"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    WCHAR file[MAX_PATH] = u"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = u"\\Temp";
    ofn.lpstrDefExt = u"txt";
    ofn.lpstrTitle = u"Save Log As";
    ofn.Flags = c.flags;
    BOOL result = -1;
    std::thread program([&] { result = GetSaveFileNameW(&ofn); });
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::SaveDialogWindow() != nullptr; }));
    kvwin::WaitIdle();
    HWND save = kvwin::SaveDialogWindow();
    kvwin::AnswerSaveDialog(c.typed);
    // An empty list skips the loop, and the check for a further box below then proves that nothing
    // was asked. Otherwise each question has to be up before it is answered, and its owner must be
    // this save dialog.
    for (int answer : c.answers) {
      HWND box = kvwin::MessageBoxWindow();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(Read(box).text, u"Save Log As");
      EXPECT_EQ(GetWindow(box, GW_OWNER), save);
      EXPECT_EQ(kvwin::MessageBoxText(box), u"log.txt already exists.\nDo you want to replace it?");
      kvwin::AnswerMessageBox(answer);
    }
    // After a No the same window must still be there, with the focus back in the name field and
    // the box gone, before the second name is given.
    if (c.typedAfterNo) {
      EXPECT_EQ(kvwin::SaveDialogWindow(), save) << "the dialog stays";
      EXPECT_TRUE(Read(GetDlgItem(save, IDC_SAVE_FILE_NAME)).focused);
      EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
      kvwin::AnswerSaveDialog(c.typedAfterNo);
    }
    // Looked at before the join, because an open question would keep the call from returning.
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr) << "no further question";
    program.join();
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(std::u16string(file), c.path);
  }
}
