// CertKeeper's start: the command line's modes, the windows each opens, the access password
// of the options (asked, compared, handed over by the editor), the start-up boxes and help.
#include <cstring>

#include "ck_fixture.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/msgqueue.h"

namespace {

using namespace cktest;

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
    WCHAR password[CK_PASSWORD_CHARS + 1] = u"junk";
    BOOL awaited = 7;
    EXPECT_EQ(GetStartModeEx(c.line, password, &awaited), c.mode);
    EXPECT_EQ(std::u16string(password), c.password);
    EXPECT_EQ(awaited, c.awaited);
    EXPECT_EQ(GetStartMode(c.line, password), c.mode);
  }
  // A password of more than 127 characters is cut.
  const std::u16string line = u"G P " + std::u16string(200, u'x');
  WCHAR password[CK_PASSWORD_CHARS + 1];
  EXPECT_EQ(GetStartMode(line.c_str(), password), CK_MODE_EDITOR_IMPORT);
  EXPECT_EQ(std::u16string(password), std::u16string(127, u'x'));
}

class StartupTest : public CertKeeperTest {};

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
    EXPECT_EQ(WindowTitles(), std::vector<std::u16string>{c.title});
    const kvwin::ControlInfo tabs = kvwin::Read(Item(main, IDC_TABS));
    EXPECT_EQ(tabs.visible, c.tabsShown);
    EXPECT_EQ(tabs.items, (std::vector<std::u16string>{u"Certs", u"PACs"}));
    EXPECT_EQ(tabs.current, c.tab);
    EXPECT_EQ(IsWindowVisible(App().certView) != FALSE, c.certsShown);
    EXPECT_EQ(IsWindowVisible(App().pacView) != FALSE, c.pacsShown);
    Shot(main, c.shot);
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program.WaitEnded());
  }
}

}  // namespace
