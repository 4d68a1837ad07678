// The certificates in CertKeeper: the list with its filter, the properties, deleting with the
// editor told, the imports from files (DER roots, PFX files), enrolment against the test
// authority, the pop-up menu and the button bar, and the import over the editor's window.
#include <algorithm>

#include "ck_fixture.h"
#include "kvtest/wait.h"
#include "plat/commdlg.h"
#include "plat/device.h"
#include "plat/registry.h"

namespace {

using namespace cktest;

std::vector<std::vector<std::u16string>> Rows(HWND list) {
  std::vector<std::vector<std::u16string>> out;
  for (const kvwin::ListRow& r : kvwin::Read(list).rows) out.push_back(r.cells);
  return out;
}

std::vector<int> Images(HWND list) {
  std::vector<int> out;
  for (const kvwin::ListRow& r : kvwin::Read(list).rows) out.push_back(r.image);
  return out;
}

// A user certificate (no CA) issued by a root, with a subject of three names.
struct Certs {
  Bytes root, user;
};
Certs MakeCerts() {
  kvcerts::CertRecipe root;
  root.subject = {{{"C", "US"}}, {{"O", "Kovane"}}, {{"CN", "Kovane Root CA"}}};
  root.key = kvcerts::TestKey(1);
  root.ca = true;
  kvcerts::CertRecipe user;
  user.subject = {{{"O", "Kovane"}}, {{"OU", "Field"}}, {{"CN", "Ada Lovelace"}}};
  user.issuer = root.subject;
  user.key = kvcerts::TestKey(2);
  user.issuerKey = root.key;
  user.basicConstraints = false;
  user.serial = 2;
  return {kvcerts::MakeCert(root), kvcerts::MakeCert(user)};
}

// What the enrolment's progress box is given, and whether the wait cursor showed then.
std::vector<std::pair<std::u16string, bool>> g_progress;
WNDPROC g_progressProc = nullptr;
LRESULT ProgressSpy(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == EM_REPLACESEL)
    g_progress.emplace_back(reinterpret_cast<const WCHAR*>(lp), kvwin::ShownCursor() == LoadCursorW(nullptr, IDC_WAIT));
  return CallWindowProcW(g_progressProc, h, msg, wp, lp);
}
void SpyOnProgress(HWND box) {
  g_progress.clear();
  g_progressProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ProgressSpy)));
}

class CertTest : public CertKeeperTest {
 protected:
  void SetUp() override {
    CertKeeperTest::SetUp();
    if (HasFatalFailure()) return;
    certs_ = MakeCerts();
  }
  void TearDown() override {
    program_.reset();
    CertKeeperTest::TearDown();
  }
  // Runs the Security Manager with the certificates in the stores.
  HWND Open() {
    AddCert(u"ROOT", certs_.root);
    AddCert(u"MY", certs_.user);
    program_ = std::make_unique<Program>(u"");
    main_ = WaitForWindow(u"Security Manager");
    return main_;
  }
  HWND List() { return CertList(); }
  HWND Bar(int id) { return GetDlgItem(App().buttonBar, id); }
  void Close() {
    PostMessageW(main_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(program_->WaitEnded());
    program_.reset();
  }
  // Import -> the choice -> the option -> OK.
  void ChooseImport(int option) {
    kvwin::Click(Bar(IDC_IMPORT_BUTTON));
    HWND choice = WaitForWindow(u"Import Certificate");
    ASSERT_NE(choice, nullptr);
    kvwin::Click(Item(choice, option));
    kvwin::Click(Item(choice, IDOK));
  }

  Certs certs_;
  std::unique_ptr<Program> program_;
  HWND main_ = nullptr;
};

TEST_F(CertTest, ListFilterPropertiesAndDeleteWithTheEditorTold) {
  EditorStandIn editor;
  ASSERT_TRUE(editor.Start({"Manage Profiles", "Profile Entry"}));
  HWND main = Open();
  ASSERT_NE(main, nullptr);

  // "MY" first, then "ROOT"; pictures 0 (user) and 1 (root); texts given on demand.
  EXPECT_EQ(Rows(List()), (std::vector<std::vector<std::u16string>>{{u"User", u"Ada Lovelace"},
                                                                      {u"Root", u"Kovane Root CA"}}));
  EXPECT_EQ(Images(List()), (std::vector<int>{0, 1}));
  EXPECT_EQ(kvwin::Read(Item(App().certView, IDC_CERT_TYPE)).items,
            (std::vector<std::u16string>{u"All", u"Root/Server", u"User/Client"}));
  EXPECT_FALSE(IsWindowEnabled(Bar(IDC_PROPERTIES_BUTTON)));
  EXPECT_FALSE(IsWindowEnabled(Bar(IDC_DELETE_BUTTON)));
  EXPECT_TRUE(IsWindowEnabled(Bar(IDC_IMPORT_BUTTON)));
  Shot(main, "certs-tab");
  // The PACs tab shows the PAC view (the store is empty) and gives the buttons its rules.
  kvwin::SelectTab(Item(main, IDC_TABS), 1);
  EXPECT_TRUE(IsWindowVisible(App().pacView));
  EXPECT_FALSE(IsWindowVisible(App().certView));
  Shot(main, "pacs-tab");
  kvwin::SelectTab(Item(main, IDC_TABS), 0);
  EXPECT_TRUE(IsWindowVisible(App().certView));

  // The filter: each kind alone, then all again.
  HWND combo = Item(App().certView, IDC_CERT_TYPE);
  kvwin::Choose(combo, 2);
  EXPECT_EQ(Rows(List()), (std::vector<std::vector<std::u16string>>{{u"User", u"Ada Lovelace"}}));
  kvwin::Choose(combo, 0);
  EXPECT_EQ(Rows(List()).size(), 2u);

  // The properties of the user certificate: six rows, the subject's first line with "...",
  // the full value line by line in the list box.
  kvwin::SelectRow(List(), 0);
  EXPECT_TRUE(IsWindowEnabled(Bar(IDC_PROPERTIES_BUTTON)));
  EXPECT_TRUE(IsWindowEnabled(Bar(IDC_DELETE_BUTTON)));
  kvwin::Click(Bar(IDC_PROPERTIES_BUTTON));
  HWND props = WaitForWindow(u"Certificate Properties");
  ASSERT_NE(props, nullptr);
  const auto rows = Rows(Item(props, IDC_FIELD_LIST));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"Cert. Type", u"Client"}));
  EXPECT_EQ(rows[1], (std::vector<std::u16string>{u"Display Name", u"Ada Lovelace"}));
  EXPECT_EQ(rows[2], (std::vector<std::u16string>{u"Subject", u"CN=Ada Lovelace..."}));
  EXPECT_EQ(rows[3][0], u"Issuer");
  EXPECT_EQ(rows[3][1], u"CN=Kovane Root CA...");
  EXPECT_EQ(rows[4][0], u"Valid From");
  EXPECT_EQ(rows[5][0], u"Valid Till");
  EXPECT_FALSE(rows[4][1].empty());
  kvwin::SelectRow(Item(props, IDC_FIELD_LIST), 2);
  EXPECT_EQ(kvwin::Read(Item(props, IDC_FIELD_VALUE)).items,
            (std::vector<std::u16string>{u"CN=Ada Lovelace", u"OU=Field", u"O=Kovane"}));
  kvwin::SelectRow(Item(props, IDC_FIELD_LIST), 0);
  EXPECT_TRUE(kvwin::Read(Item(props, IDC_FIELD_VALUE)).items.empty()) << "the type has no expanded value";
  kvwin::SelectRow(Item(props, IDC_FIELD_LIST), 2);
  Shot(props, "cert-properties");
  ASSERT_TRUE(kvwin::TapDoneButton(props));
  EXPECT_EQ(kvwin::FindTopLevel(u"Certificate Properties"), nullptr);

  // Delete the root with "Root/Server" chosen: asked, No keeps it, Yes deletes it; the list
  // is loaded again under the same filter and the editor's "Profile Entry" is told.
  kvwin::Choose(combo, 1);
  kvwin::SelectRow(List(), 0);
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  Box box = WaitForBox();
  EXPECT_EQ(box.caption, u"Are you sure?");
  EXPECT_EQ(box.text, u"Delete Certificate for: Kovane Root CA?");
  Answer(IDNO);
  EXPECT_EQ(StoreCerts(u"ROOT").size(), 1u);
  // No is the default: Enter keeps the certificate.
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  box = WaitForBox();
  kvwin::Key(VK_RETURN);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvwin::MessageBoxWindow() == nullptr; }));
  kvwin::WaitIdle();
  EXPECT_EQ(StoreCerts(u"ROOT").size(), 1u) << "Enter answers No";
  kvwin::Click(Bar(IDC_DELETE_BUTTON));
  WaitForBox();
  Answer(IDYES);
  EXPECT_TRUE(StoreCerts(u"ROOT").empty());
  EXPECT_TRUE(Rows(List()).empty());
  EXPECT_EQ(kvwin::Read(combo).current, 1) << "the filter stays";
  EXPECT_EQ(App().currentCert, nullptr);
  EXPECT_FALSE(IsWindowEnabled(Bar(IDC_DELETE_BUTTON)));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return !editor.Messages().empty(); }));
  EXPECT_EQ(editor.Messages(), std::vector<std::string>{"Profile Entry 0 0"});
  kvwin::Choose(combo, 0);
  EXPECT_EQ(Rows(List()), (std::vector<std::vector<std::u16string>>{{u"User", u"Ada Lovelace"}}));
  Close();
}

TEST_F(CertTest, TheEditorsNoticeGoesToProfileEntryElseManageProfilesElseNowhere) {
  const struct {
    std::vector<std::string> windows;
    std::vector<std::string> received;
  } cases[] = {
      {{"Profile Entry", "Manage Profiles"}, {"Profile Entry 0 0"}},
      {{"Manage Profiles"}, {"Manage Profiles 0 0"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windows.size());
    EditorStandIn editor;
    if (!c.windows.empty()) {
      ASSERT_TRUE(editor.Start(c.windows));
    }
    ASSERT_NE(Open(), nullptr);
    kvwin::SelectRow(List(), 0);
    kvwin::Click(Bar(IDC_DELETE_BUTTON));
    WaitForBox();
    Answer(IDYES);
    EXPECT_TRUE(StoreCerts(u"MY").empty());
    Close();
    if (!c.windows.empty()) {
      EXPECT_TRUE(kvtest::WaitUntil([&] { return !editor.Messages().empty(); }));
      // Nothing more comes.
      kvwin::AdvanceClock(100);
      EXPECT_EQ(editor.Messages(), c.received);
    }
    ClearStore(u"ROOT");
  }
}

TEST_F(CertTest, FileImportsOfRootsPfxFilesAndBrokenFiles) {
  EditorStandIn editor;
  ASSERT_TRUE(editor.Start({"Profile Entry"}));
  const Bytes root = SelfIssued("Imported Root", true, 4, 7);
  const Bytes other = SelfIssued("Other Root", true, 5, 8);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\root.cer", root));
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\other.der", other));
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\broken.cer", Bytes(300, 0x30)));
  const Bytes pfx = kvcerts::MakePfx(kvcerts::TestKey(2), {certs_.user, certs_.root}, "pfx pass", false);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\USER.PFX", pfx));
  Program program(u"-I cert");
  HWND main = WaitForWindow(u"Certificate Manager");
  ASSERT_NE(main, nullptr);
  main_ = main;

  // The choice: file import first; then the open-file dialog in "\Application" with the
  // certificates' files.
  kvwin::Click(Bar(IDC_IMPORT_BUTTON));
  HWND choice = WaitForWindow(u"Import Certificate");
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(kvwin::Read(Item(choice, IDC_IMPORT_FILE)).check, UINT(BST_CHECKED));
  EXPECT_EQ(kvwin::Read(Item(choice, IDC_IMPORT_SERVER)).check, UINT(BST_UNCHECKED));
  EXPECT_EQ(kvwin::Read(Item(choice, IDC_SELECT_OPTION)).text, u"Select Option:");
  Shot(choice, "import-choice");
  kvwin::Click(Item(choice, IDOK));
  HWND open = nullptr;
  ASSERT_TRUE(kvtest::WaitUntil([&] { return (open = kvwin::OpenDialogWindow()) != nullptr; }));
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::Read(GetDlgItem(open, IDC_OPEN_FILE_LIST)).items, (std::vector<std::u16string>{u"broken.cer", u"root.cer", u"USER.PFX"}));
  ASSERT_TRUE(kvwin::AnswerOpenDialog(u"root.cer"));
  Box box = WaitForBox();
  EXPECT_EQ(box.caption, u"Import Certificate");
  EXPECT_EQ(box.text, u"Successfully imported Cert File");
  Answer(IDOK);
  EXPECT_EQ(StoreCerts(u"ROOT"), std::vector<Bytes>{root});
  EXPECT_EQ(Rows(List()), (std::vector<std::vector<std::u16string>>{{u"Root", u"Imported Root"}}));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return editor.Messages().size() == 1; }));
  EXPECT_EQ(kvwin::Focus(), List());

  // A file ending in "der" goes the same way; a file that is no certificate fails and
  // changes nothing.
  const struct {
    const char16_t* name;
    const char16_t* text;
    size_t roots;
  } files[] = {
      {u"other.der", u"Successfully imported Cert File", 2},
      {u"broken.cer", u"Failed to Import Cert File", 2},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(plat::ToUtf8(f.name));
    ChooseImport(IDC_IMPORT_FILE);
    ASSERT_TRUE(kvtest::WaitUntil([&] { return kvwin::OpenDialogWindow() != nullptr; }));
    ASSERT_TRUE(kvwin::AnswerOpenDialog(f.name));
    box = WaitForBox();
    EXPECT_EQ(box.caption, u"Import Certificate");
    EXPECT_EQ(box.text, f.text);
    if (std::u16string(f.text).find(u"Failed") != std::u16string::npos) Shot(box.window, "box-failed-import");
    Answer(IDOK);
    EXPECT_EQ(StoreCerts(u"ROOT").size(), f.roots);
  }
  EXPECT_EQ(editor.Messages().size(), 2u) << "a failed import tells the editor nothing";

  // A PFX file (the extension in capitals) asks for its password. A wrong one is the
  // library's box, imports nothing, and the password is asked for again, empty: Cancel then
  // ends the import; the right one imports both certificates.
  auto passwordDialog = [&]() -> HWND {
    HWND pw = WaitForWindow(u"Import Certificate");
    if (!pw) return nullptr;
    EXPECT_EQ(kvwin::Read(Item(pw, IDC_HEADING)).text, u"Personal Certificate");
    EXPECT_FALSE(kvwin::Read(Item(pw, IDC_OVERWRITE_PAC)).visible);
    EXPECT_EQ(kvwin::Read(Item(pw, IDC_HIDE_PASSWORD)).check, UINT(BST_CHECKED));
    EXPECT_EQ(kvwin::Read(Item(pw, IDC_PASSWORD)).text, u"");
    EXPECT_EQ(kvwin::Focus(), Item(pw, IDC_PASSWORD));
    return pw;
  };
  auto refused = [&](HWND pw) {
    kvwin::Type(u"wrong");
    EXPECT_EQ(kvwin::Read(Item(pw, IDC_PASSWORD)).display, u"*****");
    kvwin::Click(Item(pw, IDOK));
    box = WaitForBox();
    EXPECT_EQ(box.text, u"Password is Invalid");
    Answer(IDOK);
    EXPECT_TRUE(StoreCerts(u"MY").empty());
    EXPECT_TRUE(App().importPassword[0] == 0) << "the refused password is cleared";
  };
  for (const bool thenRight : {false, true}) {
    SCOPED_TRACE(thenRight ? "a wrong password, then the right one" : "a wrong password, then Cancel");
    ChooseImport(IDC_IMPORT_FILE);
    ASSERT_TRUE(kvtest::WaitUntil([&] { return kvwin::OpenDialogWindow() != nullptr; }));
    ASSERT_TRUE(kvwin::AnswerOpenDialog(u"USER.PFX"));
    HWND pw = passwordDialog();
    ASSERT_NE(pw, nullptr);
    refused(pw);
    pw = passwordDialog();
    ASSERT_NE(pw, nullptr) << "asked again";
    if (!thenRight) {
      kvwin::Click(Item(pw, IDCANCEL));
      kvwin::WaitIdle();
      EXPECT_EQ(kvwin::FindTopLevel(u"Import Certificate"), nullptr);
      EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
      EXPECT_TRUE(StoreCerts(u"MY").empty());
      continue;
    }
    kvwin::Type(u"pfx pass");
    // "Hide Password" off shows the text.
    kvwin::Click(Item(pw, IDC_HIDE_PASSWORD));
    EXPECT_EQ(kvwin::Read(Item(pw, IDC_PASSWORD)).display, u"pfx pass");
    EXPECT_EQ(kvwin::Focus(), Item(pw, IDC_PASSWORD));
    Shot(pw, "password-pfx");
    kvwin::Click(Item(pw, IDOK));
    box = WaitForBox();
    EXPECT_EQ(box.caption, u"PFX Import");
    EXPECT_EQ(box.text, u"Personal certs: 1\nRoot certs: 1\nIntermed. certs: 0\nTotal imported: 2");
    Answer(IDOK);
    EXPECT_EQ(StoreCerts(u"MY"), std::vector<Bytes>{certs_.user});
    EXPECT_EQ(Rows(List()).front(), (std::vector<std::u16string>{u"User", u"Ada Lovelace"}));
  }
  EXPECT_TRUE(kvtest::WaitUntil([&] { return editor.Messages().size() == 3; }));
  EXPECT_TRUE(App().importPassword[0] == 0) << "the PFX password is cleared once used";

  // Cancel in the open-file dialog ends the import.
  ChooseImport(IDC_IMPORT_FILE);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvwin::OpenDialogWindow() != nullptr; }));
  ASSERT_TRUE(kvwin::CancelOpenDialog());
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(program.WaitEnded());
}

TEST_F(CertTest, TheImportStartsInTheEditorsCertificateFolder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, CK_EDITOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string folder = u"\\Certs";
  RegSetValueExW(key, CK_CERT_DIRECTORY_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * 2));
  RegCloseKey(key);
  ASSERT_TRUE(WriteDeviceFile(u"\\Certs\\there.cer", certs_.root));
  Program program(u"-I cert");
  main_ = WaitForWindow(u"Certificate Manager");
  ChooseImport(IDC_IMPORT_FILE);
  HWND open = nullptr;
  ASSERT_TRUE(kvtest::WaitUntil([&] { return (open = kvwin::OpenDialogWindow()) != nullptr; }));
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::Read(GetDlgItem(open, IDC_OPEN_FILE_LIST)).items, std::vector<std::u16string>{u"there.cer"});
  ASSERT_TRUE(kvwin::AnswerOpenDialog(u"there.cer"));
  EXPECT_EQ(WaitForBox().text, u"Successfully imported Cert File");
  Answer(IDOK);
  PostMessageW(main_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(program.WaitEnded());
}

TEST_F(CertTest, EnrolmentShowsItsProgressAndListsTheNewCertificate) {
  EditorStandIn editor;
  ASSERT_TRUE(editor.Start({"Profile Entry"}));
  ASSERT_NE(Open(), nullptr);
  ChooseImport(IDC_IMPORT_SERVER);
  HWND enroll = WaitForWindow(u"Import Certificate");
  ASSERT_NE(enroll, nullptr);
  EXPECT_EQ(kvwin::Read(Item(enroll, IDC_HEADING)).text, u"Install From Server");
  EXPECT_FALSE(kvwin::Read(Item(enroll, IDC_PROGRESS)).visible);
  // The hint in the user field is selected when it gets the focus, so typing replaces it.
  EXPECT_EQ(kvwin::Focus(), Item(enroll, IDC_ENROLL_USER));
  EXPECT_EQ(kvwin::Read(Item(enroll, IDC_ENROLL_USER)).text, u"domain\\user_name");
  kvwin::Type(u"CORP\\alice");
  EXPECT_EQ(kvwin::Read(Item(enroll, IDC_ENROLL_USER)).text, u"CORP\\alice");
  kvwin::Click(Item(enroll, IDC_PASSWORD));
  kvwin::Type(u"enrol-pw-77");
  kvwin::Click(Item(enroll, IDC_ENROLL_SERVER));
  kvwin::Type(u"127.0.0.1");
  SpyOnProgress(Item(enroll, IDC_PROGRESS));
  const size_t before = StoreCerts(u"MY").size();
  kvwin::Click(Item(enroll, IDC_RETRIEVE));
  EXPECT_TRUE(kvwin::Read(Item(enroll, IDC_PROGRESS)).visible);
  EXPECT_EQ(kvwin::Read(Item(enroll, IDC_PROGRESS)).text, u"Connecting to Server\r\nSuccessfully installed Certificate.");
  // The library's text came while the wait cursor showed; the program's own after it.
  EXPECT_EQ(g_progress, (std::vector<std::pair<std::u16string, bool>>{
                            {u"Connecting to Server", true}, {u"\r\n", false}, {u"Successfully installed Certificate.", false}}));
  EXPECT_EQ(kvwin::ShownCursor(), nullptr) << "the cursor goes again";
  EXPECT_EQ(StoreCerts(u"MY").size(), before + 1);
  EXPECT_EQ(Ca().seen().posts, 1);
  EXPECT_TRUE(App().enrollPassword[0] == 0) << "the enrolment password is cleared once used";
  Shot(enroll, "enroll-progress");
  // Exit; the list shows the new certificate and the editor was told.
  kvwin::Click(Item(enroll, IDOK));
  EXPECT_EQ(Rows(List()).size(), 3u);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return editor.Messages().size() == 1; }));

  // Opened again: server and user kept, the password empty.
  ChooseImport(IDC_IMPORT_SERVER);
  enroll = WaitForWindow(u"Import Certificate");
  EXPECT_EQ(kvwin::Read(Item(enroll, IDC_ENROLL_USER)).text, u"CORP\\alice");
  EXPECT_EQ(kvwin::Read(Item(enroll, IDC_ENROLL_SERVER)).text, u"127.0.0.1");
  EXPECT_EQ(kvwin::Read(Item(enroll, IDC_PASSWORD)).text, u"");
  kvwin::Click(Item(enroll, IDOK));
  Close();
}

TEST_F(CertTest, RetrieveRefusesTheHintAndAnEmptyServerAndEnrolsNothing) {
  ASSERT_NE(Open(), nullptr);
  const int posts = Ca().seen().posts;
  const struct {
    const char16_t* user;
    const char16_t* server;
    std::vector<std::u16string> boxes;
  } cases[] = {
      {u"DOMAIN\\USER_NAME", u"", {u"Invalid Server", u"Invalid User Name"}},
      {u"alice", u"", {u"Invalid Server"}},
      {u"", u"127.0.0.1", {u"Invalid User Name"}},
      {u"Domain\\User_Name", u"127.0.0.1", {u"Invalid User Name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.user) + "@" + plat::ToUtf8(c.server));
    ChooseImport(IDC_IMPORT_SERVER);
    HWND enroll = WaitForWindow(u"Import Certificate");
    ASSERT_NE(enroll, nullptr);
    SetDlgItemTextW(enroll, IDC_ENROLL_USER, c.user);
    SetDlgItemTextW(enroll, IDC_ENROLL_SERVER, c.server);
    kvwin::Click(Item(enroll, IDC_RETRIEVE));
    for (const std::u16string& expected : c.boxes) {
      Box box = WaitForBox();
      EXPECT_EQ(box.caption, u"Security Manager");
      EXPECT_EQ(box.text, expected);
      if (expected == u"Invalid Server" && c.boxes.size() == 2) Shot(box.window, "box-invalid-server");
      Answer(IDOK);
    }
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
    EXPECT_FALSE(kvwin::Read(Item(enroll, IDC_PROGRESS)).visible);
    kvwin::Click(Item(enroll, IDOK));
  }
  EXPECT_EQ(Ca().seen().posts, posts) << "nothing was sent";
  EXPECT_EQ(StoreCerts(u"MY").size(), 1u);
  Close();
}

TEST_F(CertTest, PopUpMenuWithItsGreyingAndChecksAndTheButtonBar) {
  HWND main = Open();
  ASSERT_NE(main, nullptr);
  auto states = [] {
    std::vector<std::string> out;
    for (const auto& i : kvwin::MenuItemStates())
      out.push_back(i.separator ? "-" : plat::ToUtf8(i.text) + (i.grayed ? " grey" : "") + (i.checked ? " check" : ""));
    return out;
  };
  // Alt+M in the list opens it at (1, 1); without a selection Properties and Delete are grey.
  SetFocus(List());
  kvwin::AltKey(u'm');
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  EXPECT_EQ(kvwin::Read(kvwin::MenuWindow()).rect.left, 1);
  EXPECT_EQ(states(), (std::vector<std::string>{"Properties grey", "Import", "Delete grey", "-", "View Buttons check",
                                                "Hide Buttons"}));
  Shot(kvwin::MenuWindow(), "menu-certs");
  // Hide Buttons: the tab control reaches the bottom; the check moves.
  RECT client{}, tabs{};
  GetClientRect(main, &client);
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_HIDE_BUTTONS));
  EXPECT_FALSE(IsWindowVisible(App().buttonBar));
  tabs = kvwin::Read(Item(main, IDC_TABS)).rect;
  EXPECT_EQ(tabs.bottom - tabs.top, client.bottom);
  // With a row selected (a double tap opens the menu) the items are enabled.
  kvwin::SelectRow(List(), 1, true);
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  EXPECT_EQ(states(), (std::vector<std::string>{"Properties", "Import", "Delete", "-", "View Buttons",
                                                "Hide Buttons check"}));
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_VIEW_BUTTONS));
  EXPECT_TRUE(IsWindowVisible(App().buttonBar));
  tabs = kvwin::Read(Item(main, IDC_TABS)).rect;
  const RECT bar = kvwin::Read(App().buttonBar).rect;
  EXPECT_EQ(tabs.bottom, bar.top);
  EXPECT_EQ(bar.bottom - tabs.top, client.bottom);
  // Enter opens it too; the menu's Properties opens the selected certificate's.
  SetFocus(List());
  kvwin::Key(VK_RETURN);
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_PROPERTIES));
  HWND props = WaitForWindow(u"Certificate Properties");
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(kvwin::Read(Item(props, IDC_FIELD_LIST)).rows[1].cells[1], u"Kovane Root CA");
  kvwin::TapDoneButton(props);
  Close();
}

// The caption's "ok" opens the menu. With it open, a tap on the caption's X closes the menu
// and nothing else: the Security Manager stays, and the menu's Import works as before. A tap
// on X with no menu open ends the program; so does a close from elsewhere while the menu is
// open (the menu ends with its dialog).
TEST_F(CertTest, TheCaptionsXClosesAnOpenMenuFirstAndAMenuEndsWithItsDialog) {
  HWND main = Open();
  ASSERT_NE(main, nullptr);
  auto openMenu = [&] {
    EXPECT_TRUE(kvwin::TapCaptionButton(main, kvwin::CaptionButton::Done));
    return kvwin::MenuWindow() != nullptr;
  };
  ASSERT_TRUE(openMenu());
  EXPECT_TRUE(kvwin::TapCaptionButton(main, kvwin::CaptionButton::Close));
  EXPECT_EQ(kvwin::MenuWindow(), nullptr) << "the menu stays over the program";
  if (kvwin::MenuWindow()) kvwin::CancelMenu();
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_FALSE(program_->ended());

  ASSERT_TRUE(openMenu());
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_IMPORT));
  HWND choice = WaitForWindow(u"Import Certificate");
  ASSERT_NE(choice, nullptr);
  kvwin::Click(Item(choice, IDCANCEL));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::FindTopLevel(u"Import Certificate") == nullptr; }));

  EXPECT_TRUE(kvwin::TapCaptionButton(main, kvwin::CaptionButton::Close));
  EXPECT_TRUE(program_->WaitEnded());
  program_.reset();

  program_ = std::make_unique<Program>(u"");
  main = WaitForWindow(u"Security Manager");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(openMenu());
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(program_->WaitEnded()) << "the program stays in its menu";
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
}

TEST_F(CertTest, ImportOverTheEditorsWindowInAnotherProcess) {
  EditorStandIn editor;
  ASSERT_TRUE(editor.Start({"Profile Entry"}));
  const Bytes root = SelfIssued("Editor Root", true, 4, 9);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\editor.cer", root));
  Program program(u"/GUIIMPORT");
  HWND choice = WaitForWindow(u"Import Certificate");
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(App().mainDialog, nullptr) << "no main dialog in this mode";
  EXPECT_EQ(WindowTitles(), std::vector<std::u16string>{u"Import Certificate"});
  // Over the editor's window: centred on it.
  RECT owner{}, own{};
  GetWindowRect(editor.Window(u"Profile Entry"), &owner);
  GetWindowRect(choice, &own);
  EXPECT_EQ((own.left + own.right) / 2, (owner.left + owner.right) / 2);
  EXPECT_EQ((own.top + own.bottom) / 2, (owner.top + owner.bottom) / 2);
  kvwin::Click(Item(choice, IDOK));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvwin::OpenDialogWindow() != nullptr; }));
  ASSERT_TRUE(kvwin::AnswerOpenDialog(u"editor.cer"));
  EXPECT_EQ(WaitForBox().text, u"Successfully imported Cert File");
  Answer(IDOK);
  ASSERT_TRUE(program.WaitEnded());
  EXPECT_EQ(StoreCerts(u"ROOT"), std::vector<Bytes>{root});
  EXPECT_TRUE(kvtest::WaitUntil([&] { return editor.Messages().size() == 1; }));
  EXPECT_EQ(editor.Messages(), std::vector<std::string>{"Profile Entry 0 0"});
  EXPECT_EQ(GetForegroundWindow(), editor.Window(u"Profile Entry")) << "the editor comes to the front";

  // A PFX file from the editor: a wrong password is asked for again, and the importer stays
  // until the right one has imported the file.
  const Bytes pfx = kvcerts::MakePfx(kvcerts::TestKey(2), {certs_.user, certs_.root}, "pfx pass", false);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\user.pfx", pfx));
  Program again(u"/GUIIMPORT");
  choice = WaitForWindow(u"Import Certificate");
  ASSERT_NE(choice, nullptr);
  kvwin::Click(Item(choice, IDOK));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvwin::OpenDialogWindow() != nullptr; }));
  ASSERT_TRUE(kvwin::AnswerOpenDialog(u"user.pfx"));
  for (const char16_t* password : {u"wrong", u"pfx pass"}) {
    SCOPED_TRACE(plat::ToUtf8(password));
    HWND pw = WaitForWindow(u"Import Certificate");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(kvwin::Read(Item(pw, IDC_HEADING)).text, u"Personal Certificate");
    kvwin::Type(password);
    kvwin::Click(Item(pw, IDOK));
    const Box box = WaitForBox();
    EXPECT_EQ(box.text, password[0] == u'w' ? u"Password is Invalid"
                                            : u"Personal certs: 1\nRoot certs: 1\nIntermed. certs: 0\nTotal imported: 2");
    Answer(IDOK);
    if (password[0] == u'w') {
      EXPECT_FALSE(again.ended()) << "the importer stays";
    }
  }
  ASSERT_TRUE(again.WaitEnded());
  EXPECT_EQ(StoreCerts(u"MY"), std::vector<Bytes>{certs_.user});
  EXPECT_TRUE(kvtest::WaitUntil([&] { return editor.Messages().size() == 2; }));
}

}  // namespace
