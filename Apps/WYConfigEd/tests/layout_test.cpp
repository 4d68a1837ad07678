// The editor's windows on the device's 240 x 320 screen, in the Pocket PC form, as a person
// opens them: each step opens a window (or shows another state of one) and the layout check
// runs over every window the editor shows then. The profile editor's 25 pages are each shown
// in the dialog as the page shows itself. Also: the full-screen lists follow the input panel.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "editor_state.h"
#include "find_wlans.h"
#include "kvtest/wait.h"
#include "kvwin/layout_check.h"
#include "kvwin/shell.h"
#include "options_model.h"
#include "plat/device.h"
#include "plat/metrics.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "plat/sysinfo.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "resource_ids.h"

using namespace edtest;
using Page = CProfileWizard::Page;

namespace {

constexpr UINT ID_ADD = 40005;
constexpr int kProfileList = 1016;

// Runs a call on a window's own thread: the window is subclassed for one private message that
// the call rides on, sent from here (a modal dialog's loop takes sent messages first).
constexpr UINT kRunHere = WM_APP + 0x3A0;
WNDPROC g_before = nullptr;
LRESULT RunHereProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunHere) {
    (*reinterpret_cast<std::function<void()>*>(lp))();
    return 0;
  }
  return CallWindowProcW(g_before, h, msg, wp, lp);
}
void RunOnWindowThread(HWND h, std::function<void()> call) {
  g_before = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RunHereProc)));
  SendMessageW(h, kRunHere, 0, reinterpret_cast<LPARAM>(&call));
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_before));
  kvwin::WaitIdle();
}

// Lets Find WLANs' scan timer tick and waits, moving the device clock, until the rows of the
// scan are in (the wait cursor gone).
bool CollectScan() {
  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  plat::clock::Advance(wyconfiged::kScanTimerMs);
  if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::ShownCursor() == wait; }, kShowBoundMs)) return false;
  if (!kvtest::WaitUntil([&] { return kvwin::ShownCursor() != wait || kvwin::MessageBoxWindow() != nullptr; }, 20000))
    return false;
  kvwin::WaitIdle();
  return true;
}

class EditorLayout : public EditorDeviceTest {
 protected:
  void TearDown() override {
    SipShowIM(SIPF_OFF);
    EditorDeviceTest::TearDown();
  }
  // The check over every window the editor shows now.
  static void Check(const std::string& step) {
    kvwin::WaitIdle();
    const auto faults = kvwin::layout::CheckAllWindows();
    EXPECT_TRUE(faults.empty()) << step << ":\n" << kvwin::layout::Describe(faults);
  }
  static std::vector<WYS_ProfileId> Profiles() {
    DWORD size = 0;
    if (api().GetProfileList(nullptr, &size) != 0xC0000023) return {};
    std::vector<WYS_ProfileId> list(size / sizeof(WYS_ProfileId));
    if (api().GetProfileList(list.data(), &size) != 0) return {};
    list.resize(size / sizeof(WYS_ProfileId));
    return list;
  }
};

// The main dialog, Manage Profiles with a profile, the profile editor from Add and its quit
// question, Find WLANs with the air's networks, Options in each of its categories, and the
// access-password prompt.
TEST_F(EditorLayout, EveryWindowFitsTheScreen) {
  WYS_Profile stored = NewProfile();
  std::u16string(u"Layout profile").copy(stored.pszName, 14);
  std::u16string(u"KV-OPEN").copy(stored.pszSSID, 7);
  ASSERT_EQ(api().SetProfile(&stored), 0u);

  auto run = std::make_unique<EditorRun>();
  HWND main = WaitWindow(u"Config Editor");
  ASSERT_NE(main, nullptr);
  HWND manage = nullptr, find = nullptr, options = nullptr, entry = nullptr;
  struct Step {
    const char* what;
    std::function<bool()> act;  // false: the window did not show (the walk stops)
  };
  const std::vector<Step> steps = {
      {"the main dialog", [&] { return true; }},
      {"Manage Profiles",
       [&] {
         kvwin::Click(GetDlgItem(main, wyconfiged::IDC_MANAGE_PROFILES));
         manage = WaitWindow(u"Manage Profiles");
         return manage != nullptr;
       }},
      {"the profile editor from Add",
       [&] {
         kvwin::ContextMenu(GetDlgItem(manage, kProfileList));
         if (!kvwin::ChooseMenuItem(ID_ADD)) return false;
         entry = WaitWindow(u"Profile Entry");
         return entry != nullptr;
       }},
      {"the profile editor's quit question",
       [&] {
         PostMessageW(entry, WM_CLOSE, 0, 0);
         return WaitBox().hwnd != nullptr;
       }},
      {"Manage Profiles again",
       [&] {
         Answer(IDYES);
         return WaitGone(entry);
       }},
      {"Find WLANs with the air's networks",
       [&] {
         PostMessageW(manage, WM_CLOSE, 0, 0);
         if (!WaitGone(manage)) return false;
         kvwin::WaitIdle();
         kvwin::Click(GetDlgItem(main, wyconfiged::IDC_FIND_WLANS));
         find = WaitWindow(u"Find WLANs");
         return find && CollectScan() && !kvwin::Read(GetDlgItem(find, wyconfiged::IDC_NETWORK_LIST)).rows.empty();
       }},
      {"Options",
       [&] {
         PostMessageW(find, WM_CLOSE, 0, 0);
         if (!WaitGone(find)) return false;
         kvwin::WaitIdle();
         kvwin::Click(GetDlgItem(main, wyconfiged::IDC_OPTIONS));
         options = WaitWindow(u"Options");
         return options != nullptr;
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(s.act()) << s.what << " did not show";
    Check(s.what);
  }
  // Every category of Options.
  HWND category = GetDlgItem(options, wyconfiged::options::IDC_OPT_CATEGORY);
  const auto names = kvwin::Read(category).items;
  EXPECT_GE(names.size(), 5u);
  for (size_t i = 0; i < names.size(); ++i) {
    kvwin::Choose(category, static_cast<int>(i));
    Check("Options, category \"" + plat::ToUtf8(names[i]) + "\"");
  }
  PostMessageW(options, WM_CLOSE, 0, 0);
  kvwin::WaitIdle();
  if (kvwin::MessageBoxWindow()) Answer(IDYES);
  ASSERT_TRUE(WaitGone(options));
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_NE(run->Join(), EditorRun::kNotEnded);

  // The access-password prompt of an editor with a password.
  ASSERT_TRUE(SetPassword(u"layout"));
  run = std::make_unique<EditorRun>();
  HWND prompt = WaitWindow(u"Config Editor");
  ASSERT_NE(prompt, nullptr);
  EXPECT_NE(GetDlgItem(prompt, wyconfiged::IDC_PASSWORD), nullptr);
  Check("the access-password prompt");
  PostMessageW(prompt, WM_CLOSE, 0, 0);
  run->Join();
  EXPECT_TRUE(SetPassword(u""));
  for (const auto& id : Profiles())
    if (std::u16string(id.pszName) == u"Layout profile") api().DeleteProfile(&id);
}

// Each of the profile editor's 25 pages, shown in the dialog as the page shows itself, for an
// infrastructure profile with 802.1X and static addresses and for an ad hoc one with WEP.
TEST_F(EditorLayout, EveryPageOfTheProfileEditor) {
  struct Record {
    const char* what;
    std::function<void(WYS_Profile&)> make;
  };
  const std::vector<Record> records = {
      {"PEAP with static addresses",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 4;
         p.dwAuthentication = 4;
         p.dwInnerMethod = 6;
         p.dwEncryption = 4;
         p.dwValidateServer = 2;
         p.dwCacheOpts = 8 | 32;
         p.dwDHCP = 0;
       }},
      {"ad hoc with 128-bit WEP",
       [](WYS_Profile& p) {
         p.dwOpMode = 0;
         p.dwEncryption = 3;
         std::u16string(u"US").copy(p.pszCountryCode, 2);
       }},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(r.what);
    WYS_Profile p = NewProfile();
    std::u16string(u"Pages").copy(p.pszName, 5);
    r.make(p);
    ProfileEditorHost host;
    ASSERT_TRUE(host.ok());
    HWND dlg = host.Open(p);
    ASSERT_NE(dlg, nullptr);
    CProfileWizard& w = host.wizard();
    CWizardPage* shown = w.current();
    for (int k = 0; k < Page::kPageCount; ++k) {
      RunOnWindowThread(dlg, [&] {
        if (shown) shown->Hide(dlg);
        shown = &w.page(static_cast<Page>(k));
        shown->Show(dlg);
      });
      Check(std::string(r.what) + ", page " + std::to_string(k) + " \"" + plat::ToUtf8(w.page(Page(k)).Title()) +
            "\"");
    }
    PostMessageW(dlg, WM_CLOSE, wyconfiged::kProfileStored, 0);
    host.Wait();
  }
}

// Manage Profiles and Find WLANs, sized by the shell to the screen, follow the input panel:
// shown, they end where it begins; hidden again, they end at their menu bar.
TEST_F(EditorLayout, TheListsFollowTheInputPanel) {
  struct Case {
    const char* title;
    const char16_t* commandLine;
  };
  for (const Case& c : {Case{"Manage Profiles", u"-I MANAGE"}, Case{"Find WLANs", u"-I FIND"}}) {
    SCOPED_TRACE(c.title);
    EditorRun run(c.commandLine);
    const std::u16string title = plat::ToUtf16(c.title);
    HWND dlg = WaitWindow(title);
    ASSERT_NE(dlg, nullptr);
    HWND list = kvwin::Children(dlg).front();
    SIPINFO si{};
    si.cbSize = sizeof si;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0));
    const LONG sipTop = si.rcSipRect.top;
    RECT before{};
    GetWindowRect(dlg, &before);
    ASSERT_TRUE(SipShowIM(SIPF_ON));
    kvwin::WaitIdle();
    RECT r{}, l{};
    GetWindowRect(dlg, &r);
    GetWindowRect(list, &l);
    EXPECT_EQ(r.bottom, sipTop) << "the window ends where the panel begins";
    EXPECT_EQ(l.bottom, sipTop) << "its list follows";
    ASSERT_TRUE(SipShowIM(SIPF_OFF));
    kvwin::WaitIdle();
    GetWindowRect(dlg, &r);
    GetWindowRect(list, &l);
    EXPECT_EQ(r.bottom, before.bottom) << "the window ends at its menu bar again";
    EXPECT_EQ(l.bottom, before.bottom);
    Check(std::string(c.title) + " after the input panel");
    PostMessageW(dlg, WM_CLOSE, 0, 0);
    run.Join();
  }
}

}  // namespace
