// The PACs in CertKeeper, through PacVault: the tree grouped by A-ID and by I-ID, PACs whose
// identities no text can carry, the properties, deleting a PAC and a group, and the import of
// PAC files with the store's default password, a user's password and again.
#include <cstring>

#include "KovanePublicAPI.h"
#include "ck_fixture.h"
#include "cm/pss_client.h"
#include "host_fixture.h"
#include "kvtest/wait.h"
#include "pac_file_gen.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "wysapi/access_codes.h"

namespace {

using namespace cktest;
using pvtest::FromHex;
using pvtest::FromText;
using pvtest::PacFields;

// The parts of a tree row that the tests compare. With the defaulted equality a whole tree is
// checked in one EXPECT_EQ, so the order of the rows and their number count too.
struct Node {
  std::u16string text;
  int depth;
  int image;
  bool operator==(const Node&) const = default;
};
// gtest uses this to print a failed comparison, so the UTF-16 text is turned into UTF-8 first.
std::ostream& operator<<(std::ostream& o, const Node& n) {
  return o << "{" << plat::ToUtf8(n.text) << " " << n.depth << " " << n.image << "}";
}

// Reads the control afresh at each call, so it can be used before and after an action. The handle
// and the expanded state are left out; tests that need them read the tree themselves.
std::vector<Node> Tree() {
  std::vector<Node> out;
  for (const kvwin::TreeItem& i : kvwin::Read(PacTree()).tree) out.push_back({i.text, i.depth, i.image});
  return out;
}

// The A-ID is taken as raw bytes, since it need not be text. The key byte fills all 32 bytes, so a
// single byte read back later tells which of two PACs with equal identities is stored. A type of
// std::nullopt leaves the file without one.
PacFields Fields(const pvtest::Bytes& aid, const std::string& iid, const std::string& info = "",
                 std::optional<uint16_t> type = 1, uint8_t key = 0x5C) {
  PacFields f;
  f.aid = aid;
  f.iid = FromText(iid);
  f.aidInfo = FromText(info);
  f.pacType = type;
  f.pacKey = pvtest::Bytes(32, key);
  return f;
}

// Raised before use, so the generated names run pac1.pac, pac2.pac and so on. Files written
// without a name therefore do not overwrite one another.
int g_files = 0;

// Writes a PAC file into "\Application" (the default password unless one is given).
std::u16string WritePacFile(const PacFields& f, const std::string& password = {}, const std::u16string& name = {}) {
  // An empty password means the default one here, so this helper cannot make a file sealed with an
  // empty user password.
  const pvtest::Bytes file = password.empty() ? pvtest::SealPacFile(pvtest::PacTlv(f))
                                              : pvtest::SealPacFile(pvtest::PacTlv(f), pvtest::UserPassword(password));
  const std::u16string path =
      u"\\Application\\" + (name.empty() ? plat::ToUtf16("pac" + std::to_string(++g_files) + ".pac") : name);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
  // path is returned even if the write failed.
  EXPECT_TRUE(WriteDeviceFile(path, file));
  return path;
}

// Puts a PAC into the store through its file.
void StorePac(const PacFields& f) {
  // The file is sealed with the default password, as WritePacFile gets none. The descriptor is
  // only there to be filled; the tests look the PAC up again through Pacs().
  PSS_PacDescriptor d{};
  EXPECT_EQ(PssImportPacFile(WritePacFile(f).c_str(), nullptr, 1, &d), 0u);
}

// Asks the store and not the view, so a test can tell what was really deleted from what is merely
// no longer shown. Sorting makes the result independent of the store's order. A-IDs appear as raw
// bytes: FromHex("0102") with "alice" gives "\x01\x02/alice".
std::vector<std::string> StoredIds() {
  std::vector<std::string> out;
  for (const PSS_PacDescriptor& d : Pacs()) out.push_back(Text(d.AID, d.dwAIDlen) + "/" + Text(d.IID, d.dwIIDlen));
  std::sort(out.begin(), out.end());
  return out;
}

// Holds one running program and its main window. A test fills the store first, then calls Open,
// works on the view, and ends with Close.
class PacTest : public CertKeeperTest {
 protected:
  // A test that stops at a failed assertion never reaches Close, so the program is destroyed here,
  // before the base fixture is taken down.
  void TearDown() override {
    program_.reset();
    CertKeeperTest::TearDown();
  }
  HWND Open() {
    program_ = std::make_unique<Program>(u"I PAC");
    main_ = WaitForWindow(u"PAC Manager");
    return main_;
  }
  // The message is posted, so the test does not wait inside the window's handler; WaitEnded then
  // confirms that the program really ended.
  void Close() {
    PostMessageW(main_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(program_->WaitEnded());
    program_.reset();
  }
  HWND Bar(int id) { return GetDlgItem(App().buttonBar, id); }
  // The ASSERT leaves only this helper, not the test that called it. Where the same text stands in
  // the tree more than once, take the item by its handle instead.
  void Select(const std::u16string& text) {
    HTREEITEM item = kvwin::FindTreeItem(PacTree(), text);
    ASSERT_NE(item, nullptr) << plat::ToUtf8(text);
    kvwin::TapTreeItem(PacTree(), item);
  }
  // The properties of the selected PAC: (field, value) rows.
  std::vector<std::vector<std::u16string>> Properties(const std::string& shot = {}) {
    std::vector<std::vector<std::u16string>> rows;
    kvwin::Click(Bar(IDC_PROPERTIES_BUTTON));
    HWND props = WaitForWindow(u"PAC Properties", 5000);
    EXPECT_NE(props, nullptr);
    // Without the dialog, a message box may be open in its place. It is reported and answered so
    // that it does not block the steps that follow. The empty result is why callers assert five
    // rows before they index into them.
    if (!props) {
      if (HWND box = kvwin::MessageBoxWindow()) {
        ADD_FAILURE() << "box: " << plat::ToUtf8(kvwin::MessageBoxText(box));
        Answer(IDOK);
      }
      return rows;
    }
    // The rows are read while the dialog is still open, since the list goes away with it.
    for (const kvwin::ListRow& r : kvwin::Read(GetDlgItem(props, IDC_FIELD_LIST)).rows) rows.push_back(r.cells);
    if (!shot.empty()) {
      // Selecting a row serves the picture only; the rows to return have been read already.
      kvwin::SelectRow(GetDlgItem(props, IDC_FIELD_LIST), 1);
      Shot(props, shot);
    }
    kvwin::TapDoneButton(props);
    return rows;
  }
  std::unique_ptr<Program> program_;
  HWND main_ = nullptr;
};

TEST_F(PacTest, GroupedByAidAndByIidWithTheMenuChecks) {
  // One A-ID with two I-IDs gives one group of two in the first order and two groups of one in the
  // second.
  StorePac(Fields(FromHex("0102"), "alice"));
  StorePac(Fields(FromHex("0102"), "bob"));
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(kvwin::Read(GetDlgItem(App().pacView, IDC_PAC_HEADING)).text, u"Protected Access Credentials");
  // By A-ID: one group " [0102]" (picture 1) with both I-IDs (picture 0) under it, open.
  EXPECT_EQ(Tree(), (std::vector<Node>{{u" [0102]", 0, 1}, {u"alice", 1, 0}, {u"bob", 1, 0}}));
  EXPECT_TRUE(kvwin::Read(PacTree()).tree[0].expanded);
  EXPECT_EQ(kvwin::Focus(), PacTree());
  Shot(main_, "pacs-by-aid");

  // The menu (Alt+M): nothing selected, sorted by A-ID.
  kvwin::AltKey(u'm');
  // Turns the open menu into one line per item, with its grey and check marks and "-" for a
  // separator, so that one comparison covers order, texts and states.
  auto states = [] {
    std::vector<std::string> out;
    for (const auto& i : kvwin::MenuItemStates())
      out.push_back(i.separator ? "-" : plat::ToUtf8(i.text) + (i.grayed ? " grey" : "") + (i.checked ? " check" : ""));
    return out;
  };
  EXPECT_EQ(states(), (std::vector<std::string>{"Properties grey", "Import", "Delete grey", "-", "Sort by A-ID check",
                                                "Sort by I-ID", "-", "View Buttons check", "Hide Buttons"}));
  Shot(kvwin::MenuWindow(), "menu-pacs");
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_SORT_BY_IID));
  // The picture follows the kind of identity and not the depth: an A-ID keeps picture 1 as a
  // child, an I-ID keeps picture 0 as a group.
  EXPECT_EQ(Tree(), (std::vector<Node>{{u"alice", 0, 0}, {u" [0102]", 1, 1}, {u"bob", 0, 0}, {u" [0102]", 1, 1}}));
  Shot(main_, "pacs-by-iid");

  // A group selected: Delete only; a PAC: both. The tap and hold selects the item held.
  Select(u"alice");
  EXPECT_TRUE(IsWindowEnabled(Bar(IDC_DELETE_BUTTON)));
  EXPECT_FALSE(IsWindowEnabled(Bar(IDC_PROPERTIES_BUTTON)));
  // The text " [0102]" stands twice in this order, so the item is found by depth: the first child,
  // which is the one under alice.
  HTREEITEM pac = nullptr;
  for (const kvwin::TreeItem& i : kvwin::Read(PacTree()).tree)
    if (i.depth == 1 && !pac) pac = i.handle;
  ASSERT_TRUE(kvwin::HoldTreeItem(PacTree(), pac));
  ASSERT_NE(kvwin::MenuWindow(), nullptr) << "the hold opens the menu";
  EXPECT_EQ(states(), (std::vector<std::string>{"Properties", "Import", "Delete", "-", "Sort by A-ID",
                                                "Sort by I-ID check", "-", "View Buttons check", "Hide Buttons"}));
  kvwin::CancelMenu();
  EXPECT_TRUE(IsWindowEnabled(Bar(IDC_PROPERTIES_BUTTON)));
  // A double tap opens the menu as well; Sort by A-ID puts the groups back.
  kvwin::TapTreeItem(PacTree(), pac, true);
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_SORT_BY_AID));
  // One group and its two PACs; sorted by I-ID there were four rows.
  EXPECT_EQ(Tree().size(), 3u);
  EXPECT_EQ(App().selectedPac, nullptr) << "the selection is forgotten";
  Close();
}

TEST_F(PacTest, DeletingAGroupAsksWithItsCountAndRemovesEveryPac) {
  StorePac(Fields(FromHex("0102"), "alice"));
  StorePac(Fields(FromHex("0102"), "bob"));
  // A PAC outside the group, to show that deleting the group leaves the others alone.
  StorePac(Fields(FromText("other-aid"), "carol", "Other server"));
  ASSERT_NE(Open(), nullptr);
  Select(u" [0102]");
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  Box box = WaitForBox();
  EXPECT_EQ(box.caption, u"Are you sure?");
  // The first space after "A-ID:" belongs to the message, the second to the group's text with its
  // empty info.
  EXPECT_EQ(box.text, u"Delete 2 PACs with:\nA-ID:  [0102]");
  Shot(box.window, "box-delete-group");
  Answer(IDNO);
  EXPECT_EQ(Pacs().size(), 3u);
  // No is the default: Enter keeps them.
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  WaitForBox();
  kvwin::Key(VK_RETURN);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvwin::MessageBoxWindow() == nullptr; }));
  // Once the box is gone the program may still be working on the answer. The wait lets a wrongly
  // started deletion finish, so the count below would show it.
  kvwin::WaitIdle();
  EXPECT_EQ(Pacs().size(), 3u) << "Enter answers No";
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  WaitForBox();
  Answer(IDYES);
  EXPECT_EQ(StoredIds(), std::vector<std::string>{"other-aid/carol"});
  // The A-ID is shown in hex even when it is readable text: "other-aid" becomes 6F 74 68 65 72 2D
  // 61 69 64.
  EXPECT_EQ(Tree(), (std::vector<Node>{{u"Other server [6F746865722D616964]", 0, 1}, {u"carol", 1, 0}}));
  EXPECT_EQ(kvwin::Focus(), PacTree());
  // The deleted group was the selection, and nothing takes its place, so Delete is disabled until
  // an item is selected again.
  EXPECT_FALSE(IsWindowEnabled(Bar(IDC_DELETE_BUTTON)));
  // A PAC that another program deleted meanwhile: the store refuses, the box says so.
  Select(u"carol");
  // Deletes behind the view's back. The tree still shows carol, so the usual question comes first
  // and the failure only after Yes.
  for (const PSS_PacDescriptor& d : Pacs()) ASSERT_EQ(PssDeletePac(&d), 0u);
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  EXPECT_EQ(WaitForBox().text, u"Delete PAC:\nI-ID: carol\nA-ID: Other server [6F746865722D616964]");
  Answer(IDYES);
  box = WaitForBox();
  EXPECT_EQ(box.caption, u"Delete PAC");
  EXPECT_EQ(box.text, u"Problem Deleting PAC");
  Answer(IDOK);
  Close();
}

TEST_F(PacTest, IdentitiesNoTextCarriesAreShownOpenedAndDeletedExactly) {
  // A 32-byte A-ID, a non-ASCII I-ID, and an A-ID-Info with brackets of its own.
  const pvtest::Bytes longAid(32, 0xAB);
  const std::string utf8Iid = "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC";  // "Jürgen 日本"
  StorePac(Fields(longAid, "long@example.net", "Long"));
  // The info itself contains brackets, so the A-ID cannot be found by looking for the first
  // bracket in the group's text.
  StorePac(Fields(FromHex("0A0B"), utf8Iid, "Corp [main]"));
  StorePac(Fields(FromHex("0A0B"), "plain", "Corp [main]"));
  ASSERT_NE(Open(), nullptr);
  std::u16string longGroup = u"Long [";
  for (int i = 0; i < 32; ++i) longGroup += u"AB";
  longGroup += u"]";
  const std::u16string iid = u"J\u00FCrgen \u65E5\u672C";
  // The Long PAC was imported first, yet its group stands after the Corp one; the tree does not
  // keep the order of import.
  EXPECT_EQ(Tree(), (std::vector<Node>{{u"Corp [main] [0A0B]", 0, 1},
                                       {iid, 1, 0},
                                       {u"plain", 1, 0},
                                       {longGroup, 0, 1},
                                       {u"long@example.net", 1, 0}}));
  // Their properties name them exactly.
  Select(iid);
  auto rows = Properties("pac-properties");
  // The rows are type, A-ID, A-ID Info, I-ID and expiry. The first and the last are checked in the
  // test of types and expiry.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1], (std::vector<std::u16string>{u"A-ID", u"0A0B"}));
  EXPECT_EQ(rows[2], (std::vector<std::u16string>{u"A-ID Info", u"Corp [main]"}));
  EXPECT_EQ(rows[3], (std::vector<std::u16string>{u"I-ID", iid}));
  Select(u"long@example.net");
  rows = Properties();
  ASSERT_EQ(rows.size(), 5u);
  // "Long [" is 6 characters long and 32 bytes make 64 hex digits, so this cuts out exactly the
  // digits between the brackets.
  EXPECT_EQ(rows[1][1], longGroup.substr(6, 64));
  // Deleted one at a time: each question names the PAC and its group; only it goes.
  Select(iid);
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  Box box = WaitForBox();
  EXPECT_EQ(box.text, u"Delete PAC:\nI-ID: " + iid + u"\nA-ID: Corp [main] [0A0B]");
  Answer(IDYES);
  EXPECT_EQ(StoredIds().size(), 2u);
  EXPECT_EQ(kvwin::FindTreeItem(PacTree(), iid), nullptr);
  Select(u"long@example.net");
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  WaitForBox();
  Answer(IDYES);
  // Must stop the test if it fails, because the next line reads element 0.
  ASSERT_EQ(Pacs().size(), 1u);
  EXPECT_EQ(Text(Pacs()[0].IID, Pacs()[0].dwIIDlen), "plain");
  Close();
}

TEST_F(PacTest, PropertiesNameTheTypeAndTheExpiry) {
  // Each PAC gets its own A-ID and so its own group, and each I-ID occurs once, so Select finds
  // the right row by text.
  StorePac(Fields(FromText("aid-tunnel"), "tunnel", "", 1));
  StorePac(Fields(FromText("aid-machine"), "machine", "", 2));
  StorePac(Fields(FromText("aid-untyped"), "untyped", "", std::nullopt));
  // A PAC with an expiry, added through the public API.
  const DWORD expiry = 1893456000;  // 2030-01-01 00:00:00 UTC
  {
    HMODULE api = LoadLibraryW(u"KovanePublicAPI.DLL");
    ASSERT_NE(api, nullptr);
    // The functions are looked up at run time, but their types come from the public header, so a
    // call that does not match the declaration fails to compile.
    auto open = reinterpret_cast<decltype(&OpenKovaneAPI)>(GetProcAddress(api, "OpenKovaneAPI"));
    auto command = reinterpret_cast<decltype(&CommandKovaneAPI)>(GetProcAddress(api, "CommandKovaneAPI"));
    auto close = reinterpret_cast<decltype(&CloseKovaneAPI)>(GetProcAddress(api, "CloseKovaneAPI"));
    ASSERT_TRUE(open && command && close);
    DWORD session = 0;
    ASSERT_EQ(open(&session, COMMAND_MODE, u"CertKeeper test"), DWORD(KAPI_SUCCESS));
    // Starts zeroed, so the fields not set below are 0 and not random.
    KAPI_PAC_1 p{};
    p.dwVersion = 1;
    p.dwType = KAPI_PAC_TYPE;
    p.PacType = KAPI_PAC_TYPE_TUNNEL;
    // Identities are counted bytes without a terminator: "aid-dated" is 9 bytes and "dated" is 5.
    // Length and copy must be changed together.
    std::memcpy(p.AID, "aid-dated", 9);
    p.dwAIDlen = 9;
    std::memcpy(p.IID, "dated", 5);
    p.dwIIDlen = 5;
    p.dwPACExpirationTime = expiry;
    std::memset(p.PacOpaque, 0xA7, 90);
    p.dwPACOpaqueLen = 90;
    std::memset(p.PacKey, 0x11, 32);
    p.dwPACKeyLen = 32;
    EXPECT_EQ(command(session, ADD_PAC, &p, sizeof p, nullptr, 0, nullptr), DWORD(KAPI_SUCCESS));
    close(session);
    FreeLibrary(api);
  }
  ASSERT_NE(Open(), nullptr);
  // Converts Unix seconds to the 100-nanosecond ticks since 1601 of a FILETIME: 1893456000 *
  // 10000000 + 116444736000000000 = 135379296000000000. The cast comes first because the product
  // does not fit into 32 bits.
  const ULONGLONG ticks = ULONGLONG(expiry) * 10000000ULL + 116444736000000000ULL;
  // FILETIME holds the low half first; the cast to DWORD drops the upper 32 bits of the ticks.
  FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
  WCHAR date[128] = {};
  // The expected text comes from the formatter itself, so the test does not depend on a date
  // format. The search for 2030 makes sure that the text carries the right year.
  ASSERT_GT(FormatCertTime(&ft, date, 128), 0);
  EXPECT_NE(std::u16string(date).find(u"2030"), std::u16string::npos);
  // A file without a type is shown as Tunnel, like type 1. The three imported PACs carry no expiry
  // and show "Unknown"; only the one added through the API has a date.
  const struct {
    const char16_t* iid;
    const char16_t* type;
    std::u16string expires;
  } cases[] = {
      {u"tunnel", u"Tunnel", u"Unknown"},
      {u"machine", u"Machine", u"Unknown"},
      {u"untyped", u"Tunnel", u"Unknown"},
      {u"dated", u"Tunnel", date},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.iid));
    Select(c.iid);
    const auto rows = Properties();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"PAC Type", c.type}));
    EXPECT_EQ(rows[4], (std::vector<std::u16string>{u"Expires", c.expires}));
  }
  // A group has no properties.
  Select(u" [6169642D74756E6E656C]");
  // The command goes straight to the main window, because the Properties button is disabled while
  // a group is selected.
  Command(main_, IDM_PROPERTIES);
  Box box = WaitForBox();
  EXPECT_EQ(box.caption, u"PAC Properties");
  EXPECT_EQ(box.text, u"No PAC Selected");
  Answer(IDOK);
  Close();
}

// One import through the PAC view: the open-file dialog answered with the file's name; the
// password dialog that follows (with its state) is left open for the caller.
struct PasswordDialog {
  HWND window = nullptr;
  kvwin::ControlInfo edit, hide, overwrite;
  std::u16string heading;
};
// Returns a null window if the open-file dialog does not appear, if it cannot be answered, or if
// the import ends before a password is asked for. The last case is expected for junk.pac, so the
// caller decides whether it is a failure.
PasswordDialog StartImport(HWND bar, const std::u16string& name) {
  PasswordDialog out;
  kvwin::Click(GetDlgItem(bar, IDC_IMPORT_BUTTON));
  HWND open = nullptr;
  if (!kvtest::WaitUntil([&] { return (open = kvwin::OpenDialogWindow()) != nullptr; })) return out;
  kvwin::WaitIdle();
  if (!kvwin::AnswerOpenDialog(name)) return out;
  out.window = kvwin::FindTopLevel(u"Import PAC");
  if (!out.window) return out;
  out.edit = kvwin::Read(GetDlgItem(out.window, IDC_PASSWORD));
  out.hide = kvwin::Read(GetDlgItem(out.window, IDC_HIDE_PASSWORD));
  out.overwrite = kvwin::Read(GetDlgItem(out.window, IDC_OVERWRITE_PAC));
  out.heading = kvwin::Read(GetDlgItem(out.window, IDC_HEADING)).text;
  return out;
}

TEST_F(PacTest, ImportsWithTheDefaultPasswordAUsersPasswordAndAgain) {
  // The key byte is the only difference between the two files: 0x5C in the store means default.pac
  // was imported last, 0x77 means again.pac.
  PacFields first = Fields(FromHex("0102"), "alice", "Kovane", 1, 0x5C);
  PacFields again = Fields(FromHex("0102"), "alice", "Kovane", 1, 0x77);  // the same PAC, another key
  WritePacFile(first, {}, u"default.pac");
  WritePacFile(again, {}, u"again.pac");
  WritePacFile(Fields(FromText("aid-user"), "bob"), "open sesame", u"user.pac");
  pvtest::Bytes corrupt = pvtest::SealPacFile(pvtest::PacTlv(first));
  corrupt[60] ^= 0xFF;  // the body no longer matches its header digest
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\corrupt.pac", corrupt));
  // These bytes are refused before any password is asked for, whereas corrupt.pac still gets as
  // far as the password dialog.
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\junk.pac", pvtest::Bytes(80, 0x01)));
  ASSERT_NE(Open(), nullptr);
  HWND bar = App().buttonBar;

  // The store's default password: "Using Default", nothing to type; the open-file dialog
  // lists the PAC files.
  kvwin::Click(Bar(IDC_IMPORT_BUTTON));
  HWND open = nullptr;
  ASSERT_TRUE(kvtest::WaitUntil([&] { return (open = kvwin::OpenDialogWindow()) != nullptr; }));
  kvwin::WaitIdle();
  // The list is compared in full and in name order, although default.pac was written first.
  // Another .pac file in the folder would fail this check.
  EXPECT_EQ(kvwin::Read(GetDlgItem(open, 0x460)).items,
            (std::vector<std::u16string>{u"again.pac", u"corrupt.pac", u"default.pac", u"junk.pac", u"user.pac"}));
  ASSERT_TRUE(kvwin::AnswerOpenDialog(u"default.pac"));
  HWND pw = kvwin::FindTopLevel(u"Import PAC");
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(kvwin::Read(GetDlgItem(pw, IDC_HEADING)).text, u"P.A.C. File");
  const kvwin::ControlInfo edit = kvwin::Read(GetDlgItem(pw, IDC_PASSWORD));
  // The text held and the text displayed are compared separately: they agree, so the notice is not
  // masked as a password would be.
  EXPECT_EQ(edit.text, u"Using Default");
  EXPECT_EQ(edit.display, u"Using Default");
  EXPECT_FALSE(edit.enabled);
  EXPECT_EQ(kvwin::Read(GetDlgItem(pw, IDC_HIDE_PASSWORD)).check, UINT(BST_UNCHECKED));
  EXPECT_FALSE(kvwin::Read(GetDlgItem(pw, IDC_HIDE_PASSWORD)).enabled);
  EXPECT_TRUE(kvwin::Read(GetDlgItem(pw, IDC_OVERWRITE_PAC)).visible);
  EXPECT_EQ(kvwin::Read(GetDlgItem(pw, IDC_OVERWRITE_PAC)).check, UINT(BST_UNCHECKED));
  Shot(pw, "password-pac-default");
  kvwin::Click(GetDlgItem(pw, IDOK));
  Box box = WaitForBox();
  EXPECT_EQ(box.caption, u"Import PAC File");
  EXPECT_EQ(box.text, u"Imported PAC:\nA-ID: Kovane [0102]\nI-ID: alice");
  Answer(IDOK);
  EXPECT_EQ(StoredIds(), std::vector<std::string>{"\x01\x02/alice"});
  EXPECT_EQ(Tree(), (std::vector<Node>{{u"Kovane [0102]", 0, 1}, {u"alice", 1, 0}}));
  EXPECT_EQ(kvwin::Focus(), PacTree());

  // The same PAC again: asked; No leaves the store as it was, Yes replaces the PAC.
  auto key = [] {
    PSS_PacDescriptor d = Pacs().at(0);
    PSS_Pac pac{};
    EXPECT_EQ(PssReadPac(&d, &pac), 0u);
    return pac.PacKey[0];
  };
  // No has to come first: it must find and leave 0x5C. After Yes the key is 0x77, and the check
  // for No would fail.
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    PasswordDialog d = StartImport(bar, u"again.pac");
    ASSERT_NE(d.window, nullptr);
    kvwin::Click(GetDlgItem(d.window, IDOK));
    box = WaitForBox();
    EXPECT_EQ(box.caption, u"Import PAC File");
    EXPECT_EQ(box.text, u"PAC Exists - Overwrite?");
    Answer(answer);
    // Only Yes leads to a second box with the result. After No the import ends silently, which the
    // check for no open box confirms.
    if (answer == IDYES) {
      EXPECT_EQ(WaitForBox().text, u"Imported PAC:\nA-ID: Kovane [0102]\nI-ID: alice");
      Answer(IDOK);
    }
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
    EXPECT_EQ(Pacs().size(), 1u);
    EXPECT_EQ(key(), answer == IDYES ? 0x77 : 0x5C);
  }

  // "Overwrite PAC if Exists" checked is kept for the next import, which then replaces
  // without asking.
  PasswordDialog d = StartImport(bar, u"default.pac");
  ASSERT_NE(d.window, nullptr);
  kvwin::Click(GetDlgItem(d.window, IDC_OVERWRITE_PAC));
  kvwin::Click(GetDlgItem(d.window, IDOK));
  EXPECT_EQ(WaitForBox().text, u"Imported PAC:\nA-ID: Kovane [0102]\nI-ID: alice");
  Answer(IDOK);
  EXPECT_EQ(key(), 0x5C);
  d = StartImport(bar, u"again.pac");
  ASSERT_NE(d.window, nullptr);
  EXPECT_EQ(d.overwrite.check, UINT(BST_CHECKED));
  // Takes the check mark off and then cancels. Importing again.pac would have set the key to 0x77,
  // so 0x5C shows that nothing was stored.
  kvwin::Click(GetDlgItem(d.window, IDC_OVERWRITE_PAC));
  kvwin::Click(GetDlgItem(d.window, IDCANCEL));
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr) << "Cancel ends the import";
  EXPECT_EQ(key(), 0x5C);

  // A user's password: asked with "Hide Password" on; a wrong one is refused.
  for (const char16_t* password : {u"guess", u"open sesame"}) {
    SCOPED_TRACE(plat::ToUtf8(password));
    d = StartImport(bar, u"user.pac");
    ASSERT_NE(d.window, nullptr);
    EXPECT_TRUE(d.edit.enabled);
    EXPECT_EQ(d.edit.text, u"");
    EXPECT_EQ(d.hide.check, UINT(BST_CHECKED));
    EXPECT_TRUE(d.hide.enabled);
    EXPECT_EQ(kvwin::Focus(), GetDlgItem(d.window, IDC_PASSWORD));
    kvwin::Type(password);
    if (password[0] == u'o') Shot(d.window, "password-pac-user");
    kvwin::Click(GetDlgItem(d.window, IDOK));
    box = WaitForBox();
    EXPECT_EQ(box.caption, u"Import PAC File");
    EXPECT_EQ(box.text, password[0] == u'g' ? std::u16string(u"Invalid Password for PAC File")
                                           : std::u16string(u"Imported PAC:\nA-ID:  [6169642D75736572]\nI-ID: bob"));
    Answer(IDOK);
  }
  // bob is there once, from the second pass. The byte 0x01 sorts before the letter a, so alice
  // comes first.
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"\x01\x02/alice", "aid-user/bob"}));
  EXPECT_TRUE(App().importPassword[0] == 0) << "the PAC password is cleared once used";

  // Files that are no PAC files: the store's texts, nothing stored.
  const struct {
    const char16_t* name;
    const char16_t* text;
    bool asksPassword;
  } bad[] = {
      {u"corrupt.pac", u"PS File Corrupt.", true},
      {u"junk.pac", u"PS Invalid PAC File.", false},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(plat::ToUtf8(b.name));
    d = StartImport(bar, b.name);
    EXPECT_EQ(d.window != nullptr, b.asksPassword);
    // corrupt.pac was sealed with the default password, so OK is enough and the damage is what
    // gets reported.
    if (d.window) kvwin::Click(GetDlgItem(d.window, IDOK));
    box = WaitForBox();
    EXPECT_EQ(box.caption, u"Import PAC File");
    EXPECT_EQ(box.text, b.text);
    Answer(IDOK);
  }
  EXPECT_EQ(Pacs().size(), 2u);
  Close();
}

// Without the PAC store (no services host on the device): the box, and an empty tree.
KV_CHILD(pac_view_without_store) {
  // Runs as a process of its own, with its own device, clock and host. Failures are returned as
  // exit codes, one for each stage from 10 to 16. The device is declared before the host and is
  // therefore destroyed after it.
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  wystest::HostOptions options;
  options.radio = true;
  options.pacStore = false;
  wystest::DeviceHost host;
  std::string error;
  if (!host.Start(options, &error)) return 10;
  // The core service answers the options once its store has loaded.
  wysapitest::WysApi api;
  // The order matters: the library must be loaded before InitAPI is called, and the wait for the
  // store needs the opened API.
  if (!api.Load(&error) || api.InitAPI(wysapi::ClientAccessCode().c_str()) != 0 || !wysapitest::WaitForStore(api))
    return 16;
  int result = 0;
  {
    // The inner block ends the program's lifetime before the API is unloaded and the host is
    // stopped.
    Program program(u"I PAC");
    Box box = WaitForBox();
    if (box.caption != u"PAC Manager" || box.text != u"PAC Store Access Failed\nNo PACs") {
      std::fprintf(stderr, "box %s: %s\n", plat::ToUtf8(box.caption).c_str(), plat::ToUtf8(box.text).c_str());
      return 11;
    }
    if (box.window) Shot(box.window, "box-no-pac-store");
    if (box.window) Answer(IDOK);
    HWND main = WaitForWindow(u"PAC Manager");
    if (!main) {
      // From here on a failure is noted and not returned, so the closing steps still run. A later
      // one replaces an earlier one: 14 can hide 12 or 13, and a host that does not stop gives 15
      // whatever came before.
      result = 12;
    }
    if (main && !kvwin::Read(PacTree()).tree.empty()) result = 13;
    if (main) PostMessageW(main, WM_CLOSE, 0, 0);
    if (!program.WaitEnded()) result = 14;
  }
  api.Unload();
  return host.Stop() ? result : 15;
}

// Any other number names the stage that failed in the child process.
TEST_F(PacTest, WithoutTheStoreTheViewSaysSoAndStaysEmpty) { EXPECT_EQ(kvtest::RunChild("pac_view_without_store"), 0); }

}  // namespace
