// The dialog's fields and layout from message runs written into the login queue: rows, the
// masked user name, the lists and the profile icons, colours, the length rule and required
// fields, and what the service receives.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"

namespace {

using namespace pwdtest;

constexpr WCHAR kCorpKey[] = u"{6A1E0000-0000-0000-0000-000000000001}";

class FieldsTest : public LoginDialogTest {
 protected:
  // Types into a control: a tap on it, then the characters.
  void TypeInto(int id, const std::u16string& text) {
    kvwin::Click(Item(id));
    kvwin::Type(text);
  }
  // Taps the dialog's OK.
  void Ok() { kvwin::Click(Item(IDC_SUBMIT)); }
  // A colour inside a control, at a point (dx, dy) from its top left.
  COLORREF ColourIn(int id, int dx, int dy) {
    const Shown s = Read(id);
    return kvwin::Render(Dialog()).Pixel(s.rect.left + dx, s.rect.top + dy);
  }
  // Whether the control's area shows a pixel near the colour (its text, drawn smoothed).
  bool Shows(int id, COLORREF colour) {
    const Shown s = Read(id);
    const kvwin::Image img = kvwin::Render(Dialog());
    auto near = [](int a, int b) { return a > b - 50 && a < b + 50; };
    for (LONG y = s.rect.top + 2; y < s.rect.bottom - 2; ++y)
      for (LONG x = s.rect.left + 2; x < s.rect.right - 2; ++x) {
        const COLORREF p = img.Pixel(x, y);
        if (near(GetRValue(p), GetRValue(colour)) && near(GetGValue(p), GetGValue(colour)) &&
            near(GetBValue(p), GetBValue(colour)))
          return true;
      }
    return false;
  }
};

TEST_F(FieldsTest, AConnectPromptShowsItsRowsTopToBottom) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  struct Row {
    int label, value;
    std::u16string labelText;
    LONG top;
  };
  const Row rows[] = {
      {IDC_PROFILE_LABEL, IDC_PROFILE_EDIT, u"*Wireless Profile:", 6},
      {IDC_USER_NAME_LABEL, IDC_USER_NAME_EDIT, u"*Username:", 28},
      {IDC_PASSWORD_LABEL, IDC_PASSWORD_EDIT, u"Password:", 50},
      {IDC_DOMAIN_LABEL, IDC_DOMAIN_EDIT, u"Domain Name:", 72},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const Shown label = Read(r.label), value = Read(r.value);
    EXPECT_TRUE(label.visible);
    EXPECT_TRUE(value.visible);
    EXPECT_EQ(label.text, r.labelText);
    EXPECT_EQ(label.rect.top, r.top);
    EXPECT_EQ(value.rect.top, r.top);
    EXPECT_EQ(value.rect.bottom - value.rect.top, 20);
    EXPECT_EQ(label.rect.left, 6);
    EXPECT_EQ(value.rect.left, 112);
  }
  EXPECT_EQ(Read(IDC_PROFILE_EDIT).text, u"Corp");
  EXPECT_TRUE(Read(IDC_ICON_CURRENT).visible);
  // The password's box right of its edit; the status's three rows below its label.
  EXPECT_EQ(Read(IDC_PASSWORD_EDIT).rect.right, 234 - 15 - 4);
  EXPECT_EQ(Read(IDC_SHOW_PASSWORD).rect.left, 234 - 15);
  EXPECT_TRUE(Read(IDC_SHOW_PASSWORD).visible);
  EXPECT_EQ(Read(IDC_STATUS_EDIT).text, u"12/15/2026 3:04 PM: Request for credentials.");
  EXPECT_EQ(Read(IDC_STATUS_LABEL).rect.top, 92);
  EXPECT_EQ(Read(IDC_STATUS_EDIT).rect.top, 105) << "one border below half a row: the label's line fits";
  EXPECT_EQ(Read(IDC_STATUS_EDIT).rect.bottom, 94 + 60);
  // The buttons on one line at 8 rows.
  EXPECT_EQ(Read(IDC_SUBMIT).rect.top, 160);
  EXPECT_EQ(Read(IDC_SUBMIT).rect.left, 10);
  EXPECT_EQ(Read(IDCANCEL).rect.left, 140);
  EXPECT_EQ(Read(IDC_HELP).rect.left, 210);
  EXPECT_FALSE(Read(IDC_LOG_OFF).visible);
  EXPECT_FALSE(Read(IDC_DEVICE_USER_LABEL).visible);
  Snap(Dialog(), "connect-prompt");
}

// Rows close up when a field is hidden, and a field shown later takes the next free row.
TEST_F(FieldsTest, HiddenFieldsGiveUpTheirRows) {
  struct Case {
    const char* what;
    std::vector<WYS_LoginMessage> after;
    std::vector<std::pair<int, LONG>> tops;  // control, top; -1: hidden
  };
  const std::vector<Case> cases = {
      {"the password hidden: the domain and the status move up one row",
       {Message(PWD_MSG_PASSWORD, PWD_FLAG_HIDE)},
       {{IDC_PASSWORD_EDIT, -1}, {IDC_SHOW_PASSWORD, -1}, {IDC_DOMAIN_EDIT, 50}, {IDC_STATUS_EDIT, 72 + 11}}},
      {"the user name hidden, then shown again: it comes back below the others",
       {Message(PWD_MSG_USER_NAME, PWD_FLAG_HIDE), Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE)},
       {{IDC_PASSWORD_EDIT, 28}, {IDC_DOMAIN_EDIT, 50}, {IDC_STATUS_EDIT, 72 + 11}, {IDC_USER_NAME_EDIT, 134}}},
      {"the password shown again in place: the rows below keep theirs",
       {Message(PWD_MSG_PASSWORD, PWD_FLAG_READONLY), Message(PWD_MSG_DEVICE_USER, PWD_FLAG_READONLY, u"owner")},
       {{IDC_PASSWORD_EDIT, 50}, {IDC_DOMAIN_EDIT, 72}, {IDC_STATUS_EDIT, 105}, {IDC_DEVICE_USER_EDIT, 156}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConnectPrompt();
    ASSERT_NE(WaitDialog(), nullptr);
    Write(c.after);
    for (const auto& [id, top] : c.tops) {
      SCOPED_TRACE(id);
      const Shown s = Read(id);
      EXPECT_EQ(s.visible, top >= 0);
      if (top >= 0) {
        EXPECT_EQ(s.rect.top, top);
      }
    }
    Write({Message(PWD_MSG_DIALOG, PWD_FLAG_HIDE)});
    ASSERT_TRUE(WaitClosed());
  }
}

// What the user typed reaches the service as one record; the dialog closes.
TEST_F(FieldsTest, OkSendsTheFieldsAndCloses) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  TypeInto(IDC_PASSWORD_EDIT, u"s3cret pass");
  TypeInto(IDC_DOMAIN_EDIT, u"CORP");
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).display, u"***********");
  Ok();
  ASSERT_TRUE(WaitSent(1));
  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dwAction, WYS_CRED_SUBMIT);
  EXPECT_EQ(Text(sent[0].szProfileKey, 40), kCorpKey);
  EXPECT_EQ(Text(sent[0].szUserName, 64), u"alice");
  EXPECT_EQ(Text(sent[0].szPassword, 64), u"s3cret pass");
  EXPECT_EQ(Text(sent[0].szDomain, 64), u"CORP");
  EXPECT_TRUE(WaitClosed());
}

// A required field left empty: the box, nothing sent, the dialog as it was.
TEST_F(FieldsTest, ARequiredFieldLeftEmptyStopsTheSubmit) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  TypeInto(IDC_PASSWORD_EDIT, u"pw");
  Ok();
  HWND box = WaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kvwin::Read(box).text, u"Attention");
  EXPECT_EQ(kvwin::MessageBoxText(box), u"Please fill in all required fields");
  Snap(box, "box-required-fields");
  EXPECT_TRUE(kvwin::AnswerMessageBox(IDOK));
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).text, u"pw");
  // The profile key is required too: a list with nothing chosen stops it as well.
  Write({Message(PWD_MSG_PROFILE, PWD_FLAG_COMBOBOX | PWD_FLAG_REQUIRED),
         Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_ICON_ENABLED, u"Corp", kCorpKey)});
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  Ok();
  ASSERT_NE(WaitBox(), nullptr);
  EXPECT_TRUE(kvwin::AnswerMessageBox(IDOK));
  EXPECT_TRUE(TakeSent().empty());
}

// "user@domain" must stay below 64 characters: 40 + 1 + 23 is refused with string 12, 22
// characters of domain are taken.
TEST_F(FieldsTest, TheUserAndDomainLengthRule) {
  const std::u16string user(40, u'u');
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  TypeInto(IDC_USER_NAME_EDIT, user);
  TypeInto(IDC_DOMAIN_EDIT, std::u16string(23, u'd'));
  Ok();
  HWND box = WaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(kvwin::Read(box).text, u"Attention");
  EXPECT_EQ(kvwin::MessageBoxText(box), u"The username and domain " + user + u"@" + std::u16string(23, u'd') +
                                            u" is too large.  This must be less than 64 characters.");
  Snap(box, "box-too-long");
  EXPECT_TRUE(kvwin::AnswerMessageBox(IDOK));
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_NE(Dialog(), nullptr);
  // One character less of domain.
  kvwin::Click(Item(IDC_DOMAIN_EDIT));
  kvwin::Key(VK_BACK);
  Ok();
  ASSERT_TRUE(WaitSent(1));
  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Text(sent[0].szUserName, 64), user);
  EXPECT_EQ(Text(sent[0].szDomain, 64), std::u16string(22, u'd'));
  EXPECT_TRUE(WaitClosed());
}

// A masked user name shows as "*" and is sent as it came; the first character typed replaces
// it and the name shows in clear from then on.
TEST_F(FieldsTest, TheMaskedUserName) {
  struct Case {
    const char* what;
    std::u16string typed;  // after a tap on the edit; empty: untouched
    std::u16string shown;
    std::u16string sent;
  };
  const Case cases[] = {
      {"untouched", u"", u"****", u"jdoe"},
      {"typed over", u"b", u"b", u"b"},
      {"typed on", u"bob", u"bob", u"bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write({Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW),
           Message(PWD_MSG_PROFILE, PWD_FLAG_READONLY | PWD_FLAG_REQUIRED, u"Token", kCorpKey),
           Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED | PWD_FLAG_MASKED, u"jdoe"),
           Message(PWD_MSG_PASSWORD, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED)});
    ASSERT_NE(WaitDialog(), nullptr);
    EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).display, u"****");
    if (!c.typed.empty()) TypeInto(IDC_USER_NAME_EDIT, c.typed);
    const kvwin::ControlInfo user = kvwin::Read(Item(IDC_USER_NAME_EDIT));
    EXPECT_EQ(user.display, c.shown);
    if (c.typed == u"b") Snap(Dialog(), "masked-name-revealed");
    if (c.typed.empty()) Snap(Dialog(), "masked-name");
    TypeInto(IDC_PASSWORD_EDIT, u"1234");
    Ok();
    ASSERT_TRUE(WaitSent(1));
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Text(sent[0].szUserName, 64), c.sent);
    ASSERT_TRUE(WaitClosed());
  }
}

// The device user's list: three names, the second chosen; the record names it.
TEST_F(FieldsTest, TheDeviceUserList) {
  WriteConnectPrompt(false);
  ASSERT_NE(WaitDialog(), nullptr);
  Write({Message(PWD_MSG_DEVICE_USER, PWD_FLAG_COMBOBOX), Message(PWD_MSG_DEVICE_USER_ENTRY, 0, u"owner"),
         Message(PWD_MSG_DEVICE_USER_ENTRY, PWD_FLAG_SELECT, u"guest"),
         Message(PWD_MSG_DEVICE_USER_ENTRY, 0, u"admin")});
  const kvwin::ControlInfo list = kvwin::Read(Item(IDC_DEVICE_USER_LIST));
  EXPECT_TRUE(list.visible);
  EXPECT_EQ(list.items, (std::vector<std::u16string>{u"owner", u"guest", u"admin"}));
  EXPECT_EQ(list.text, u"guest");
  EXPECT_FALSE(Read(IDC_DEVICE_USER_EDIT).visible);
  // The 100 pixels the dialog gives it are its list's room: the window is its field.
  EXPECT_EQ(Read(IDC_DEVICE_USER_LIST).rect.bottom - Read(IDC_DEVICE_USER_LIST).rect.top, 20);
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  Ok();
  ASSERT_TRUE(WaitSent(1));
  EXPECT_EQ(Text(TakeSent()[0].szDeviceUser, 64), u"guest");
}

// The profile list: entries sorted, the selected one current with its icon; choosing another
// sends the profile-changed record with its key and shows its icon.
TEST_F(FieldsTest, TheProfileListAndItsIcons) {
  Write({Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW), Message(PWD_MSG_PROFILE, PWD_FLAG_COMBOBOX | PWD_FLAG_REQUIRED),
         Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_ICON_ENABLED, u"Lab", u"{6A1E0000-0000-0000-0000-00000000000A}"),
         Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_SELECT | PWD_FLAG_ICON_CURRENT, u"Corp", kCorpKey),
         Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_ICON_CANCELLED, u"Guest", u"{6A1E0000-0000-0000-0000-00000000000C}"),
         Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED),
         Message(PWD_MSG_PASSWORD, PWD_FLAG_EDITABLE | PWD_FLAG_SHOW_PASSWORD_BOX),
         Message(PWD_MSG_DOMAIN, PWD_FLAG_EDITABLE), Message(PWD_MSG_STATUS, PWD_FLAG_SHOW, u"Request for credentials."),
         Message(PWD_MSG_LOGOFF_BUTTON, PWD_FLAG_SHOW)});
  ASSERT_NE(WaitDialog(), nullptr);
  HWND list = Item(IDC_PROFILE_LIST);
  kvwin::ControlInfo info = kvwin::Read(list);
  EXPECT_TRUE(info.visible);
  EXPECT_FALSE(Read(IDC_PROFILE_EDIT).visible);
  EXPECT_EQ(info.items, (std::vector<std::u16string>{u"Corp", u"Guest", u"Lab"}));
  EXPECT_EQ(info.current, 0);
  EXPECT_TRUE(Read(IDC_ICON_CURRENT).visible);
  EXPECT_FALSE(Read(IDC_ICON_ENABLED).visible);
  EXPECT_TRUE(Read(IDC_LOG_OFF).visible);
  // Dropped, for a person to see the choices.
  kvwin::Click(list);
  Snap(Dialog(), "logon-prompt-list-dropped");
  kvwin::Choose(list, 2);
  ASSERT_TRUE(WaitSent(1));
  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dwAction, WYS_CRED_PROFILE_CHANGED);
  EXPECT_EQ(Text(sent[0].szProfileKey, 40), u"{6A1E0000-0000-0000-0000-00000000000A}");
  EXPECT_TRUE(Read(IDC_ICON_ENABLED).visible);
  EXPECT_FALSE(Read(IDC_ICON_CURRENT).visible);
  ASSERT_NE(Dialog(), nullptr) << "a profile change keeps the dialog";
}

// The icon of an entry's flags: each of the three alone shows its icon, anything else none.
TEST_F(FieldsTest, AnEntryShowsTheIconOfItsOneFlag) {
  struct Case {
    DWORD flags;
    int icon;  // 0: none
  };
  const Case cases[] = {{PWD_FLAG_ICON_CURRENT, IDC_ICON_CURRENT},
                        {PWD_FLAG_ICON_ENABLED, IDC_ICON_ENABLED},
                        {PWD_FLAG_ICON_CANCELLED, IDC_ICON_CANCELLED},
                        {PWD_FLAG_ICON_CURRENT | PWD_FLAG_ICON_ENABLED, 0},
                        {PWD_FLAG_ICON_ENABLED | PWD_FLAG_ICON_CANCELLED, 0},
                        {0, 0}};
  Write({Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW)});
  ASSERT_NE(WaitDialog(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Write({Message(PWD_MSG_PROFILE, PWD_FLAG_COMBOBOX),
           Message(PWD_MSG_PROFILE_ENTRY, PWD_FLAG_SELECT | c.flags, u"Corp", kCorpKey)});
    for (int icon : {IDC_ICON_CANCELLED, IDC_ICON_CURRENT, IDC_ICON_ENABLED}) EXPECT_EQ(Read(icon).visible, icon == c.icon);
  }
}

// Colours at probe pixels: a required label's text red, a read-only value grey, an editable
// one white; the status line on the alert brush (red, or black on a 16-colour display) with
// white text.
TEST_F(FieldsTest, RequiredAndAlertColours) {
  const COLORREF red = RGB(255, 0, 0), grey = RGB(192, 192, 192), white = RGB(255, 255, 255), black = RGB(0, 0, 0);
  struct Case {
    const char* bitsPerPixel;
    COLORREF alert;
  };
  for (const Case& c : {Case{"16", red}, Case{"4", black}}) {
    SCOPED_TRACE(c.bitsPerPixel);
    ASSERT_TRUE(plat::SetDeviceSetting("BitsPerPixel", c.bitsPerPixel));
    Write({Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW),
           Message(PWD_MSG_PROFILE, PWD_FLAG_READONLY | PWD_FLAG_REQUIRED, u"Corp", kCorpKey),
           Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE), Message(PWD_MSG_DOMAIN, PWD_FLAG_READONLY, u"CORP"),
           Message(PWD_MSG_STATUS, PWD_FLAG_SHOW | PWD_FLAG_ALERT, u"Please verify your credentials.")});
    ASSERT_NE(WaitDialog(), nullptr);
    EXPECT_TRUE(Shows(IDC_PROFILE_LABEL, red)) << "required: red text";
    EXPECT_FALSE(Shows(IDC_USER_NAME_LABEL, red));
    EXPECT_EQ(ColourIn(IDC_PROFILE_EDIT, 90, 10), grey) << "read-only";
    EXPECT_EQ(ColourIn(IDC_DOMAIN_EDIT, 100, 10), grey) << "read-only";
    EXPECT_EQ(ColourIn(IDC_USER_NAME_EDIT, 100, 10), white) << "editable";
    EXPECT_EQ(ColourIn(IDC_STATUS_EDIT, 100, 40), c.alert);
    EXPECT_TRUE(Shows(IDC_STATUS_EDIT, white)) << "white text";
    if (c.alert == red) Snap(Dialog(), "alert-status");
    Write({Message(PWD_MSG_DIALOG, PWD_FLAG_HIDE)});
    ASSERT_TRUE(WaitClosed());
  }
  plat::SetDeviceSetting("BitsPerPixel", "16");
}

// The password's box shows it in clear and masks it again, its text unchanged.
TEST_F(FieldsTest, ThePasswordBoxTogglesClearText) {
  WriteConnectPrompt();
  ASSERT_NE(WaitDialog(), nullptr);
  TypeInto(IDC_PASSWORD_EDIT, u"pw12");
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).display, u"****");
  kvwin::Click(Item(IDC_SHOW_PASSWORD));
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).display, u"pw12");
  kvwin::Click(Item(IDC_SHOW_PASSWORD));
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).display, u"****");
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).text, u"pw12");
  // A message that asks for clear text checks the box; a read-only password disables it.
  Write({Message(PWD_MSG_PASSWORD, PWD_FLAG_READONLY | PWD_FLAG_CLEAR_TEXT | PWD_FLAG_SHOW_PASSWORD_BOX)});
  EXPECT_EQ(kvwin::Read(Item(IDC_SHOW_PASSWORD)).check, UINT(BST_CHECKED));
  EXPECT_FALSE(kvwin::Read(Item(IDC_SHOW_PASSWORD)).enabled);
}

}  // namespace
