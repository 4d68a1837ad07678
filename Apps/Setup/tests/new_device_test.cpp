// A device made by `kvdevice create` with the suite's configuration, as a person meets it: the
// folders the programs use by default, the help they open, the "Login Help" page, and the
// launcher's links as WYLaunch reads them. One device for the suite (the device command runs
// once); each case reads what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvwin/driver.h"
#include "plat/commdlg.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/htmlctrl.h"
#include "plat/modules.h"
#include "plat/shellapi.h"
#include "plat/threads.h"
#include "wydiag/wydiag.h"
#include "wylaunch/wylaunch.h"
#include "wystatus/wystatus.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& text) { return plat::ToUtf8(text); }

std::string ReadHostFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class NewDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_ = new kvtest::TempDevice();
    const kvtest::ProgramRun made = kvtest::Kvdevice({"create"});
    created_ = made.code == 0;
    said_ = made.output;
  }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(created_) << said_; }

  static kvtest::TempDevice* device_;
  static bool created_;
  static std::string said_;
};
kvtest::TempDevice* NewDevice::device_ = nullptr;
bool NewDevice::created_ = false;
std::string NewDevice::said_;

// The folders the programs start in when they name none: the file dialogs' "\My Documents"
// (the status program's Save of the log with a plain name), "\Application" (the editor's
// exports, CertKeeper's imports) and the certificate folders the service reads at its start.
TEST_F(NewDevice, HasTheFoldersTheProgramsUseByDefault) {
  for (const char16_t* folder :
       {u"\\My Documents", u"\\Application", u"\\Application\\RootCerts", u"\\Application\\UserCerts"}) {
    const DWORD attributes = GetFileAttributesW(folder);
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << Narrow(folder);
  }
  // The save dialog as the status program runs it: no folder, the path must exist; a plain
  // name answered goes into "\My Documents", where the file can be made.
  WCHAR file[MAX_PATH] = {};
  BOOL saved = FALSE;
  std::thread program([&] {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = u"Text Document (*.TXT)\0*.TXT\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = u"Save Log As";
    ofn.lpstrDefExt = u"TXT";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    saved = GetSaveFileNameW(&ofn);
    kvwin::EndThreadWindows();
  });
  HWND dialog = nullptr;
  for (int i = 0; i < 2000 && !(dialog = kvwin::SaveDialogWindow()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(kvwin::AnswerSaveDialog(u"wlan"));
  HWND refused = kvwin::MessageBoxWindow();
  if (refused) kvwin::AnswerMessageBox(IDOK);
  if (!saved && !refused) kvwin::CancelSaveDialog();
  program.join();
  EXPECT_EQ(refused, nullptr) << Narrow(kvwin::MessageBoxText(refused));
  ASSERT_TRUE(saved);
  EXPECT_EQ(std::u16string(file), u"\\My Documents\\wlan.TXT");
  HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);
}

// Every topic the programs start the help viewer with names a help file of the device that
// holds the topic's anchor. The topics are the programs' own where they tell them (the status
// and diagnostics programs), else those the editor's pages and CertKeeper's views name.
TEST_F(NewDevice, HasTheHelpOfEveryTopicTheProgramsOpen) {
  std::map<std::string, std::set<std::string>> anchors;  // help file -> anchors named
  auto topic = [&](std::string text) {
    if (text.rfind("file:", 0) == 0) text = text.substr(5);
    const size_t hash = text.find('#');
    ASSERT_NE(hash, std::string::npos) << text;
    std::string path = text.substr(0, hash);
    if (path.empty() || path[0] != '\\') path = "\\Windows\\" + path;
    anchors[path].insert(text.substr(hash + 1));
  };
  for (int id = wystatus::kSignalPage; id <= wystatus::kLogPage + 1; ++id) topic(Narrow(wystatus::HelpTopic(id)));
  for (int id = wydiag::kLinkPingPage; id <= wydiag::kKnownPeersPage + 1; ++id)
    topic("KovaneHelp\\wydiag.htm#" + Narrow(wydiag::HelpAnchor(id)));
  for (const char* view : {"CertView", "PACView", "ButtonView", "CertAttribView", "PACAttribView", "ImportChoiceView",
                           "PFXPasswordView", "PACPasswordView", "EnrollView"})
    topic(std::string("file:\\Windows\\KovaneHelp\\certkeeper.htm#") + view);
  for (const char* page :
       {"ManageProfiles", "FindWLANs", "Options", "ExistingServerCerts", "ExistingUserCerts", "Identification", "Band",
        "AdHoc", "Mode", "SmartScanPage", "TunnelType", "Authentication", "ServerName", "Identity", "CredentialCache",
        "TimeCacheOptions", "AtTimeEntry", "UserCredentials", "Password", "Encryption", "Passkey", "KeyEntryPage",
        "IPConfig", "IPAddressEntry", "AdvancedIPAddressEntry", "DualDNSAddressEntry", "TransmitPower", "BatteryUsage"})
    topic(std::string("file:\\Windows\\KovaneHelp\\WYConfigEd.htm#") + page);
  ASSERT_EQ(anchors.size(), 4u);

  // The help viewer finds each file on the device (no browser on this device).
  ASSERT_TRUE(plat::SetDeviceSetting("HelpBrowser", ""));
  for (const auto& [file, names] : anchors) {
    const kvtest::ProgramRun help =
        kvtest::RunProgram(kvtest::BuiltProgram("peghelp"), {"--device", plat::DeviceRoot().string(), file + "#" + *names.begin()});
    ASSERT_EQ(help.code, 0) << help.output;
    const std::string log = ReadHostFile(plat::DeviceRoot() / "run" / "help" / "requests.log");
    EXPECT_NE(log.find(file + "#" + *names.begin() + "\tfound "), std::string::npos) << log;
    // Each anchor is a target of the page.
    std::string host = file.substr(1);
    std::replace(host.begin(), host.end(), '\\', '/');
    const std::string text = ReadHostFile(plat::DeviceRoot() / "fs" / host);
    ASSERT_FALSE(text.empty()) << file;
    for (const std::string& name : names)
      EXPECT_NE(text.find("name=\"" + name + "\""), std::string::npos) << file << " has no anchor " << name;
  }
}

// "Login Help": the login service's help dialog shows its page in the HTML view, which is not
// empty on a new device.
TEST_F(NewDevice, ShowsTheLoginHelpPage) {
  HMODULE library = LoadLibraryW(u"HTMLView.DLL");
  ASSERT_NE(library, nullptr);
  auto init = reinterpret_cast<BOOL (*)(HINSTANCE)>(GetProcAddress(library, "InitHTMLControl"));
  ASSERT_NE(init, nullptr);
  ASSERT_TRUE(init(GetModuleHandleW(nullptr)));
  HWND top = CreateWindowExW(0, u"STATIC", u"Login Help", WS_POPUP | WS_VISIBLE, 0, 0, 240, 300, nullptr, nullptr,
                             nullptr, nullptr);
  HWND view = CreateWindowExW(0, WC_HTML, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 240, 300, top, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(view, nullptr);
  SendMessageW(view, DTM_NAVIGATE, 0, reinterpret_cast<LPARAM>(u"file:///windows/LogonBroker.htm"));
  WCHAR text[4096] = {};
  GetWindowTextW(view, text, 4096);
  DestroyWindow(top);
  kvwin::EndThreadWindows();
  FreeLibrary(library);
  const std::string shown = Narrow(text);
  EXPECT_NE(shown.find("Network Login"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Log Off"), std::string::npos) << shown;
}

// The launcher's menu: the links WYLaunch reads (texts descrambled) name the suite's programs
// with their titles, in order, each a program of the device whose icon the menu can show.
TEST_F(NewDevice, HasTheLauncherLinksOfTheSuitesPrograms) {
  wylaunch::CLinkList links;
  links.ReadLinks();
  std::vector<std::string> titles, programs;
  for (const wylaunch::LINK_ENTRY* link = links.First(); link; link = wylaunch::CLinkList::Next(link)) {
    titles.push_back(Narrow(link->title));
    const std::string path = Narrow(link->programPath);
    ASSERT_EQ(path.rfind("\\Windows\\", 0), 0u) << path;
    ASSERT_GT(path.size(), 13u);
    const std::string name = path.substr(9, path.size() - 13);
    EXPECT_EQ(path.substr(path.size() - 4), ".exe") << path;
    programs.push_back(name);
    // The program the launcher starts (CreateProcessW drops the folder and ".exe").
    EXPECT_TRUE(fs::exists(plat::ProgramDir() / name)) << name;
    EXPECT_EQ(Narrow(link->commandLine), "") << name;
    if (link->iconNumber) {
      HICON icon = nullptr;
      EXPECT_EQ(ExtractIconExW(link->programPath, -static_cast<int>(link->iconNumber), nullptr, &icon, 1), 1u) << name;
      if (icon) DestroyIcon(icon);
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Config Editor", "Wireless Status", "Wireless Diagnostics",
                                              "Security Manager", "Network Login"}));
  EXPECT_EQ(programs, (std::vector<std::string>{"WYConfigEd", "WYStatus", "WYDiag", "CertKeeper", "WYLogin"}));
}

// A second create keeps what the device holds: a help page the owner changed stays.
TEST_F(NewDevice, KeepsWhatItHoldsWhenMadeAgain) {
  const fs::path page = plat::DeviceRoot() / "fs" / "Windows" / "KovaneHelp" / "wystatus.htm";
  ASSERT_TRUE(fs::exists(page));
  const std::string installed = ReadHostFile(page);
  std::ofstream(page, std::ios::trunc) << "<p>mine</p>";
  const kvtest::ProgramRun again = kvtest::Kvdevice({"create"});
  const std::string after = ReadHostFile(page);
  std::ofstream(page, std::ios::trunc) << installed;
  ASSERT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(after, "<p>mine</p>");
  EXPECT_EQ(again.output.find("made "), std::string::npos) << again.output;
}

}  // namespace
