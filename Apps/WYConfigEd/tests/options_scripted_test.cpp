// The Options window on answers the core service cannot be made to give on demand, from the
// scripted "WYS1:": the capabilities of other radios (no regulatory word, no automatic time,
// 2.4 GHz or 5 GHz only) read through WYS_GetRadioCaps as the editor's start reads them, a
// WYS_SetOptions that fails, and exports that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "editor_fixture.h"
#include "kvtest/registry.h"
#include "options_driving.h"
#include "options_model.h"
#include "plat/commdlg.h"
#include "plat/device.h"
#include "plat/files.h"
#include "resource_ids.h"
#include "scripted_editor.h"
#include "scripted_host.h"
#include "wys/api_request.h"
#include "wys/options.h"
#include "wys/radio_records.h"

using namespace edtest;
using namespace wyconfiged::options;

namespace {

constexpr DWORD kFailure = 0xC0000001;
const std::u16string kVarianceKey = u"SOFTWARE\\Ordane Technologies, Inc.\\KOVANE\\Operating Variance";
const std::u16string kProfilesKey = u"Software\\Ordane Technologies, Inc.\\Profiles";

template <typename T>
std::vector<BYTE> BytesOf(const T& value) {
  std::vector<BYTE> b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// The suite's own radio as its capabilities read: both bands, regulatory settings, bit 0 of
// word 68.
WYS_RadioCaps Caps(DWORD bands, DWORD regulatory, DWORD flag68) {
  WYS_RadioCaps c{};
  c.dwBands = bands;
  c.dwRegulatory = regulatory;
  c.dwCapabilityFlag68 = flag68;
  return c;
}

std::string Text(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string ReadDeviceFile(const std::u16string& path) {
  std::string p = Text(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::ifstream f(plat::FileSystemRoot() / p.substr(1), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class OptionsScripted : public ScriptedEditorTest, public OptionsDriving {
 protected:
  void SetUp() override {
    ScriptedEditorTest::SetUp();
    if (HasFatalFailure()) return;
    ScriptOptions(5);
    ScriptCaps(Caps(7, 1, 1));
    ASSERT_TRUE(host().ApiReply(WYS_API_SET_OPTIONS, {}));
  }
  void TearDown() override {
    Close();
    kvtest::DeleteValue(kVarianceKey, u"Disable11a");
  }

  // What WYS_GetOptions answers: no password, "US", the band word.
  static void ScriptOptions(DWORD band) {
    WYS_Options o{};
    o.dwVersion = WYS_OPTIONS_VERSION;
    std::memcpy(o.pszCountryCode, u"US", 6);
    o.dwRFBand = band;
    o.dwAPNetworks = 1;
    ASSERT_TRUE(host().ApiReply(WYS_API_GET_OPTIONS, BytesOf(o)));
  }
  static void ScriptCaps(const WYS_RadioCaps& caps) {
    ASSERT_TRUE(host().ApiReply(WYS_API_GET_RADIO_CAPS, BytesOf(caps)));
  }
  // The record the window sent with its last WYS_SetOptions.
  static WYS_Options LastSent() {
    WYS_Options o{};
    const auto sets = wysapitest::ApiRequests(WYS_API_SET_OPTIONS);
    EXPECT_FALSE(sets.empty());
    if (sets.empty()) return o;
    const auto data = sets.back().Data();
    EXPECT_GE(data.size(), sizeof o);
    std::memcpy(&o, data.data(), std::min(data.size(), sizeof o));
    return o;
  }

  // Options opened by the command line; its capabilities read through the services API.
  HWND Open() {
    run_ = std::make_unique<EditorRun>(u"-I OPTIONS");
    dlg_ = WaitWindow(u"Options");
    EXPECT_NE(dlg_, nullptr);
    EXPECT_FALSE(wysapitest::ApiRequests(WYS_API_GET_RADIO_CAPS).empty());
    return dlg_;
  }
  // Closes the window (Yes to its question) and waits for the editor's end.
  void Close() {
    if (!run_) return;
    CloseOptions();
    EXPECT_EQ(run_->Join(), 0);
    run_.reset();
    dlg_ = nullptr;
  }

  // An export through its button and the save dialog, answered with `path` (Yes to the
  // question for a file that exists); the box that follows, answered.
  Box Export(int button, const std::u16string& path) {
    kvwin::Click(Item(button));
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::SaveDialogWindow() != nullptr; }, kShowBoundMs));
    kvwin::WaitIdle();
    EXPECT_TRUE(kvwin::AnswerSaveDialog(path));
    Box b = WaitBox();
    if (b.text.find(u"already exists") != std::u16string::npos) {
      Answer(IDYES);
      b = WaitBox();
    }
    Answer(IDOK);
    kvwin::WaitIdle();
    return b;
  }

  std::unique_ptr<EditorRun> run_;
};

// The categories of radios other than the suite's: without regulatory settings (word 36 zero)
// the combo holds six and its second item is "Band Selection"; without bit 0 of word 68
// "System Options" has no "Auto Time Config".
TEST_F(OptionsScripted, CategoriesOfOtherRadios) {
  struct Case {
    const char* name;
    WYS_RadioCaps caps;
    std::vector<std::u16string> categories;
    std::vector<std::pair<std::u16string, std::set<int>>> shown;
  };
  const std::set<int> band = {IDC_OPT_BAND_24, IDC_OPT_BAND_5};
  const std::vector<Case> cases = {
      {"no regulatory settings",
       Caps(7, 0, 1),
       {u"OP Mode Filtering", u"Band Selection", u"System Options", u"Auto PAC Settings", u"Change Password",
        u"Export"},
       {{u"Band Selection", band},
        {u"System Options", {IDC_OPT_PROFILE_ROAMING, IDC_OPT_IP_MGMT, IDC_OPT_AUTO_TIME_CONFIG}},
        {u"Export", {IDC_OPT_EXPORT_OPTIONS, IDC_OPT_EXPORT_PROFILES}}}},
      {"no automatic time",
       Caps(7, 1, 0),
       {u"OP Mode Filtering", u"Regulatory", u"Band Selection", u"System Options", u"Auto PAC Settings",
        u"Change Password", u"Export"},
       {{u"Regulatory", {IDC_OPT_COUNTRY, IDC_OPT_80211D}},
        {u"System Options", {IDC_OPT_PROFILE_ROAMING, IDC_OPT_IP_MGMT}}}},
  };
  const std::vector<int> controls = {
      IDC_OPT_AP_NETWORKS,      IDC_OPT_ADHOC_NETWORKS,  IDC_OPT_COUNTRY,        IDC_OPT_80211D,
      IDC_OPT_BAND_24,          IDC_OPT_BAND_5,          IDC_OPT_PROFILE_ROAMING, IDC_OPT_IP_MGMT,
      IDC_OPT_AUTO_TIME_CONFIG, IDC_OPT_EXPORT_OPTIONS,  IDC_OPT_EXPORT_PROFILES};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptCaps(c.caps);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Read(IDC_OPT_CATEGORY).items, c.categories);
    // The combo's second item is the second category offered.
    kvwin::Choose(Item(IDC_OPT_CATEGORY), 1);
    EXPECT_EQ(Read(IDC_OPT_BAND_24).visible, c.categories[1] == u"Band Selection");
    EXPECT_EQ(Read(IDC_OPT_COUNTRY).visible, c.categories[1] == u"Regulatory");
    for (const auto& [category, shown] : c.shown) {
      SCOPED_TRACE(Text(category));
      Category(category);
      std::set<int> visible;
      for (int id : controls)
        if (Read(id).visible) visible.insert(id);
      EXPECT_EQ(visible, shown);
    }
    Close();
  }
}

// The band boxes of radios with one band, also with "Disable11a", and the band word Save
// sends to the service.
TEST_F(OptionsScripted, BandsOfOneBandRadios) {
  struct BoxState {
    bool visible, enabled, checked;
  };
  struct Case {
    const char* name;
    DWORD bands;  // word 4 of the capabilities
    bool disable11a;
    DWORD storedBand;
    BoxState box24, box5;
    bool warning;
    DWORD sentBand;
  };
  const std::vector<Case> cases = {
      {"2.4 GHz only, 5 GHz stored", 5, false, 2, {true, false, false}, {false, true, false}, true, 5},
      {"2.4 GHz only, 2.4 GHz stored", 5, false, 5, {true, false, true}, {false, true, false}, false, 5},
      {"5 GHz only", 2, false, 5, {false, true, true}, {true, false, true}, false, 7},
      {"5 GHz only with Disable11a", 2, true, 2, {false, true, false}, {false, true, false}, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.disable11a) {
      ASSERT_TRUE(kvtest::SetDword(kVarianceKey, u"Disable11a", 1));
    }
    ScriptCaps(Caps(c.bands, 1, 1));
    ScriptOptions(c.storedBand);
    ASSERT_NE(Open(), nullptr);
    Category(u"Band Selection");
    for (auto [id, want] : {std::pair{IDC_OPT_BAND_24, c.box24}, std::pair{IDC_OPT_BAND_5, c.box5}}) {
      const kvwin::ControlInfo box = Read(id);
      EXPECT_EQ(box.visible, want.visible) << id;
      EXPECT_EQ(box.enabled, want.enabled) << id;
      if (want.visible) {
        EXPECT_EQ(box.check == BST_CHECKED, want.checked) << id;
      }
    }
    // Something to save in any case.
    Category(u"OP Mode Filtering");
    kvwin::Click(Item(IDC_OPT_ADHOC_NETWORKS));
    const size_t before = wysapitest::ApiRequests(WYS_API_SET_OPTIONS).size();
    Save();
    if (c.warning) {
      const Box warning = TakeBox();
      EXPECT_EQ(warning.caption, u"Band Selection");
      EXPECT_EQ(warning.text, u"Default of 2.4 GHz is selected");
    }
    EXPECT_EQ(TakeBox().text, u"Options Saved");
    EXPECT_EQ(wysapitest::ApiRequests(WYS_API_SET_OPTIONS).size(), before + 1);
    EXPECT_EQ(LastSent().dwRFBand, c.sentBand);
    Close();
    if (c.disable11a) {
      ASSERT_TRUE(kvtest::DeleteValue(kVarianceKey, u"Disable11a"));
    }
  }
}

// A WYS_SetOptions that fails: its box, and the window keeps its controls and the password
// edits as the user left them (closing still asks); a later Save that the service takes
// sends the same change and empties the edits.
TEST_F(OptionsScripted, FailedSaveKeepsTheWindowAndTheEdits) {
  ASSERT_TRUE(host().ApiFailure(WYS_API_SET_OPTIONS, kFailure));
  ASSERT_NE(Open(), nullptr);
  kvwin::Click(Item(IDC_OPT_ADHOC_NETWORKS));
  Category(u"Change Password");
  TypeInto(IDC_OPT_NEW, u"abc");
  TypeInto(IDC_OPT_CONFIRM, u"abc");
  Save();
  const Box box = TakeBox();
  EXPECT_EQ(box.caption, u"WYSAPI Error");
  EXPECT_EQ(box.text, u"SetOptions\nFailed");
  EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
  WYS_Options sent = LastSent();
  EXPECT_EQ(sent.dwAdHocNetworks, 1u);
  EXPECT_EQ(std::u16string(sent.pszLockPassword), u"abc");
  ASSERT_TRUE(IsWindowVisible(dlg_));
  EXPECT_EQ(Read(IDC_OPT_NEW).text, u"abc");
  EXPECT_EQ(Read(IDC_OPT_CONFIRM).text, u"abc");
  EXPECT_EQ(Read(IDC_OPT_ADHOC_NETWORKS).check, static_cast<UINT>(BST_CHECKED));
  // Nothing was stored: closing asks.
  PostMessageW(dlg_, WM_CLOSE, 0, 0);
  const Box question = WaitBox();
  EXPECT_EQ(question.caption, u"Change Detected");
  Answer(IDNO);
  kvwin::WaitIdle();
  ASSERT_TRUE(IsWindowVisible(dlg_));

  ASSERT_TRUE(host().ApiReply(WYS_API_SET_OPTIONS, {}));
  Save();
  EXPECT_EQ(TakeBox().text, u"Options Saved");
  sent = LastSent();
  EXPECT_EQ(sent.dwAdHocNetworks, 1u);
  EXPECT_EQ(std::u16string(sent.pszLockPassword), u"abc");
  EXPECT_EQ(Read(IDC_OPT_NEW).text, u"");
  EXPECT_EQ(Read(IDC_OPT_CONFIRM).text, u"");
  // Stored: closing asks nothing.
  PostMessageW(dlg_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitGone(dlg_));
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
}

// Exports that cannot be written give their error box and write nothing: a file that is
// read-only keeps its bytes, and a stored profile that cannot be written out as text fails
// the export of every profile without creating its file; no temporary file is left.
TEST_F(OptionsScripted, ExportsThatCannotBeWritten) {
  CreateDirectoryW(u"\\Application", nullptr);
  {
    std::ofstream f(plat::FileSystemRoot() / "Application" / "locked.reg", std::ios::binary);
    f << "kept";
  }
  ASSERT_TRUE(SetFileAttributesW(u"\\Application\\locked.reg", FILE_ATTRIBUTE_READONLY));
  // A profile whose name no line of the file can carry.
  const std::u16string profile = kProfilesKey + u"\\{9A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D}";
  ASSERT_TRUE(kvtest::SetText(profile, u"ProfileName", u"\u4E2D\u6587"));

  ASSERT_NE(Open(), nullptr);
  Category(u"Export");
  struct Case {
    const char* name;
    int button;
    std::u16string path, text;
  };
  const std::vector<Case> cases = {
      {"options into a read-only file", IDC_OPT_EXPORT_OPTIONS, u"\\Application\\locked.reg",
       u"ExportOptions\nFailed"},
      {"profiles into a read-only file", IDC_OPT_EXPORT_PROFILES, u"\\Application\\locked.reg",
       u"ExportProfile\nFailed"},
      {"a profile that cannot be written", IDC_OPT_EXPORT_PROFILES, u"\\Application\\all.reg",
       u"ExportProfile\nFailed"},
      {"options into a folder that does not exist", IDC_OPT_EXPORT_OPTIONS, u"\\NoSuchFolder\\opts.reg",
       u"ExportOptions\nFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Box box = Export(c.button, c.path);
    EXPECT_EQ(box.caption, u"WYSAPI Error");
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(IsWindowVisible(dlg_));
  }
  EXPECT_EQ(ReadDeviceFile(u"\\Application\\locked.reg"), "kept");
  EXPECT_EQ(GetFileAttributesW(u"\\Application\\all.reg"), INVALID_FILE_ATTRIBUTES);
  std::vector<std::string> left;
  for (const auto& f : std::filesystem::directory_iterator(plat::FileSystemRoot() / "Application"))
    left.push_back(f.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"locked.reg"});

  // Once the profile can be written, the same export passes.
  ASSERT_TRUE(kvtest::SetText(profile, u"ProfileName", u"Plain"));
  const Box done = Export(IDC_OPT_EXPORT_PROFILES, u"\\Application\\all.reg");
  EXPECT_EQ(done.text, u"Profile Exported.");
  EXPECT_NE(ReadDeviceFile(u"\\Application\\all.reg").find("\"ProfileName\"=\"Plain\""), std::string::npos);
  SetFileAttributesW(u"\\Application\\locked.reg", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
