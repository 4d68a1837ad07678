// The editor where processes matter, against a device with the suite's own radio: the
// program WYConfigEd started twice (the second start raises the first's window and warns
// when the window it asked for is not open), a mutex without windows, a first instance
// killed; services-API copies without an entry point (children of this test program with
// KOVANE_LIB_DIR pointing at them); and snapshots of the editor's windows through kvsnap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "editor_fixture.h"
#include "editor_state.h"
#include "msgbox.h"
#include "plat/device.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "resource_ids.h"
#include "store_certs.h"

using namespace edtest;

namespace {

// ---- The program in a process of its own --------------------------------------------------

// A sanitizer report of a program goes into a file of the device (the program's normal end
// must leave none), found by the program's process id.
std::filesystem::path SanitizerLogs() { return plat::DeviceRoot() / "sanitizer"; }

class Program {
 public:
  explicit Program(const std::u16string& arguments) {
    std::u16string line = arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::filesystem::create_directories(SanitizerLogs());
    const char* before = std::getenv("ASAN_OPTIONS");
    const std::string saved = before ? before : "";
    const std::string options =
        (saved.empty() ? "" : saved + ":") + "log_path=" + (SanitizerLogs() / "program").string();
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    started_ = CreateProcessW(u"WYConfigEd", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
    if (before)
      ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
  }
  // What the sanitizers reported about the program ("" for nothing; a summary of the
  // suppressions used may stand there alone).
  std::string SanitizerReport() {
    const auto file = SanitizerLogs() / ("program." + std::to_string(pi_.dwProcessId));
    std::ifstream f(file);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  ~Program() {
    if (!started_) return;
    if (Running()) TerminateProcess(pi_.hProcess, 9);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  bool Running() {
    DWORD code = 0;
    return GetExitCodeProcess(pi_.hProcess, &code) && code == STILL_ACTIVE;
  }
  // The exit code once the program ended (STILL_ACTIVE when it runs on past the bound).
  DWORD Exit(int boundMs = kShowBoundMs) {
    kvtest::WaitUntil([&] { return !Running(); }, boundMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi_.hProcess, &code);
    const std::string report = SanitizerReport();
    EXPECT_TRUE(report.find("ERROR:") == std::string::npos && report.find("runtime error") == std::string::npos)
        << "the program's end:\n" << report;
    return code;
  }
  void Kill() { TerminateProcess(pi_.hProcess, 9); }
  // A visible top-level window of the program with the title, once it shows.
  HWND Window(const std::u16string& title, int boundMs = kShowBoundMs) {
    HWND found = nullptr;
    kvtest::WaitUntilHoldingClock(
        [&] {
          for (const auto& w : kvwin::DeviceWindows())
            if (w.pid == pi_.dwProcessId && w.visible && w.title == title) found = w.hwnd;
          return found != nullptr;
        },
        boundMs);
    return found;
  }
  // Whether the program has any window at all.
  bool HasWindows() {
    for (const auto& w : kvwin::DeviceWindows())
      if (w.pid == pi_.dwProcessId) return true;
    return false;
  }

 private:
  PROCESS_INFORMATION pi_{};
  BOOL started_ = FALSE;
};

// The text of a message box of another process: its statics' texts.
std::u16string RemoteBoxText(HWND box) {
  std::vector<HWND> children;
  EnumChildWindows(
      box,
      [](HWND h, LPARAM lp) {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  std::u16string text;
  for (HWND c : children) {
    WCHAR cls[32] = {}, t[512] = {};
    GetClassNameW(c, cls, 32);
    if (std::u16string(cls) != u"Static" && std::u16string(cls) != u"STATIC") continue;
    GetWindowTextW(c, t, 512);
    text += t;
  }
  return text;
}

class EditorProcesses : public EditorDeviceTest {};

// A second start raises the first instance's window (the last that exists of "Config
// Editor", "Options", "Manage Profiles", "Find WLANs") and exits 1; it warns, with a box over
// that window, only when the window it asked for is not open and no "Warning" exists.
TEST_F(EditorProcesses, ASecondStartRaisesTheFirst) {
  Program first(u"");
  ASSERT_TRUE(first.started());
  HWND main = first.Window(u"Config Editor");
  ASSERT_NE(main, nullptr);

  // Asking for the main dialog, which is open: no box.
  {
    SetForegroundWindow(nullptr);
    Program second(u"");
    EXPECT_EQ(second.Exit(), 1u);
    EXPECT_EQ(GetForegroundWindow(), main);
  }
  // Asking for Find WLANs, which is not open: the warning over "Config Editor", answered by a
  // post to its window.
  {
    Program second(u"-I FIND");
    HWND warning = second.Window(u"Warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(RemoteBoxText(warning),
              u"Configuration Editor is already running. If the \"Find WLANs\", \"Manage Profiles\" or \"Options\" "
              u"dialog is open, please close it first.");
    // Owned by the raised window: centred over it.
    RECT w{}, m{};
    GetWindowRect(warning, &w);
    GetWindowRect(main, &m);
    EXPECT_NEAR((w.left + w.right) / 2, (m.left + m.right) / 2, 1);
    EXPECT_NEAR((w.top + w.bottom) / 2, (m.top + m.bottom) / 2, 1);
    EXPECT_TRUE(KvSnap(u"Warning", "second-instance-warning"));
    // While that warning shows, a third start does not warn again.
    Program third(u"-I OPTIONS");
    EXPECT_EQ(third.Exit(), 1u);
    EXPECT_FALSE(third.HasWindows());
    PostMessageW(warning, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(second.Exit(), 1u);
  }
  // With Find WLANs open over the main dialog, Find WLANs comes to the front; with a
  // "Manage Profiles" window besides, Find WLANs still does.
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(wyconfiged::IDC_FIND_WLANS, BN_CLICKED), 0);
  HWND find = first.Window(u"Find WLANs");
  ASSERT_NE(find, nullptr);
  auto manage = Async([] {
    return static_cast<int>(MessageBoxW(nullptr, u"stands for another window", u"Manage Profiles", MB_OK));
  });
  ASSERT_NE(WaitWindow(u"Manage Profiles"), nullptr);
  {
    SetForegroundWindow(nullptr);
    Program second(u"-I FIND");
    EXPECT_EQ(second.Exit(), 1u);
    EXPECT_EQ(GetForegroundWindow(), find);
    EXPECT_FALSE(second.HasWindows()) << "Find WLANs was asked for and is open: no box";
  }
  Answer(IDOK);
  manage.get();
  PostMessageW(find, WM_CLOSE, 0, 0);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.Exit(), 0u);
}

// While the mutex exists without any of the editor's windows (a first instance still
// starting), a second start exits 1 without a box; a killed first instance leaves no mutex.
TEST_F(EditorProcesses, TheMutexWithoutWindowsAndAKilledFirstInstance) {
  HANDLE held = CreateMutexW(nullptr, FALSE, u"Configuration Editor");
  ASSERT_NE(held, nullptr);
  ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  {
    Program second(u"-I MANAGE");
    EXPECT_EQ(second.Exit(), 1u);
    EXPECT_FALSE(second.HasWindows());
  }
  CloseHandle(held);

  Program first(u"");
  ASSERT_NE(first.Window(u"Config Editor"), nullptr);
  HANDLE probe = CreateMutexW(nullptr, FALSE, u"Configuration Editor");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  CloseHandle(probe);
  first.Kill();
  first.Exit();
  probe = CreateMutexW(nullptr, FALSE, u"Configuration Editor");
  ASSERT_NE(probe, nullptr);
  EXPECT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "the mutex went with its process";
  CloseHandle(probe);
  Program again(u"");
  HWND main = again.Window(u"Config Editor");
  ASSERT_NE(main, nullptr);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(again.Exit(), 0u);
}

// ---- Services-API copies without an entry point -------------------------------------------

// Children: each runs the editor in its own process, whose services API is a copy without one
// entry point, reads what it shows and answers; 0 when all it saw was right.
int Check(bool ok, int code, const char* what) {
  if (!ok) std::fprintf(stderr, "child: %s\n", what);
  return ok ? 0 : code;
}

KV_CHILD(without_init_api) {
  EditorRun run;
  Box b = WaitBox();
  if (int r = Check(b.caption == u"WYSAPI Error" && b.text == u"WYSAPI_Init\nNot Found", 2, "the box")) return r;
  Answer(IDOK);
  if (int r = Check(run.Join() == 0, 3, "the exit code")) return r;
  return Check(kvwin::FindTopLevel(u"Config Editor") == nullptr, 4, "no main dialog");
}

KV_CHILD(without_is_kovane_disabled) {
  EditorRun run;
  Box b = WaitBox();
  if (int r = Check(b.caption == u"WYSAPI Error" && b.text == u"GetQRLTState\nFailed", 2, "the box")) return r;
  Answer(IDOK);
  HWND main = WaitWindow(u"Config Editor");
  if (int r = Check(main != nullptr, 3, "the start goes on")) return r;
  PostMessageW(main, WM_CLOSE, 0, 0);
  return Check(run.Join() == 0, 4, "the exit code");
}

KV_CHILD(without_get_options) {
  EditorRun run;
  Box b = WaitBox();
  if (int r = Check(b.caption == u"WYSAPI Error" && b.text == u"GetOptions\nNot Found", 2, "the box")) return r;
  Answer(IDOK);
  HWND main = WaitWindow(u"Config Editor");
  if (int r = Check(main != nullptr, 3, "the start goes on without a password")) return r;
  PostMessageW(main, WM_CLOSE, 0, 0);
  return Check(run.Join() == 0, 4, "the exit code");
}

KV_CHILD(finish_without_set_profile) {
  ProfileEditorHost host;
  if (int r = Check(host.ok(), 2, "the services API bound")) return r;
  WYS_Profile record{};
  if (auto init = wyconfiged::ServicesEntry<PFN_WYS_InitProfile>("WYS_InitProfile")) {
    record.dwVersion = WYS_PROFILE_VERSION;
    init(&record);
  }
  HWND dlg = host.Open(record);
  if (int r = Check(dlg != nullptr, 3, "the profile editor")) return r;
  for (int i = 0; i < 10 && host.wizard().current() != &host.wizard().page(CProfileWizard::kBatteryUsage); ++i)
    kvwin::Click(GetDlgItem(dlg, wyconfiged::IDC_NEXT));
  for (int answer : {IDNO, IDYES}) {
    kvwin::Click(GetDlgItem(dlg, wyconfiged::IDC_FINISH));
    Box error = WaitBox();
    if (int r = Check(error.caption == u"WYSAPI Error" && error.text == u"SetProfile\nNot Found", 4, "Not Found"))
      return r;
    Answer(IDOK);
    Box question = WaitBox();
    if (int r = Check(question.caption == u"Profile Not Complete" &&
                          question.text == u"Quit Without Saving\nAre You Sure?",
                      5, "the quit question"))
      return r;
    Answer(answer);
    kvwin::WaitIdle();
    if (answer == IDNO) {
      if (int r = Check(kvwin::MessageBoxWindow() == nullptr && host.Running(), 6, "No keeps the editor")) return r;
    }
  }
  DWORD cancelled = 0;
  return Check(host.Wait(&cancelled) == wyconfiged::kProfileCancelled && cancelled == 1, 7, "Yes cancels");
}

TEST_F(EditorProcesses, ServicesApiCopiesWithoutAnEntryPoint) {
  const char* build = std::getenv("KV_BUILD_DIR");
  const std::string root = build && *build ? build : kvtest::BuiltProgram("").parent_path().parent_path().string();
  struct Case {
    const char* entry;
    const char* child;
  };
  for (const Case& c : {Case{"WYS_InitAPI", "without_init_api"}, Case{"WYS_IsKovaneDisabled", "without_is_kovane_disabled"},
                        Case{"WYS_SetProfile", "finish_without_set_profile"},
                        Case{"WYS_GetOptions", "without_get_options"}}) {
    SCOPED_TRACE(c.entry);
    const std::string dir = root + "/lib-without-" + c.entry;
    ASSERT_TRUE(std::filesystem::exists(dir + "/WYSAPI.so")) << dir;
    ::setenv("KOVANE_LIB_DIR", dir.c_str(), 1);
    kvtest::Child child = kvtest::StartChild(c.child);
    ::unsetenv("KOVANE_LIB_DIR");
    EXPECT_EQ(child.waitFor(60000), 0);
  }
}

// The program exports the nine functions of its copy of the certificate library by their
// plain names, and nothing else of it: a stand-in for the services API, loaded by the program
// itself, looks them up on the program's own module and calls them (one deletes a root the
// test installed), then refuses to load, which the program reports as a missing services API.
TEST_F(EditorProcesses, ProgramExportsTheCertificateLibrary) {
  const char* build = std::getenv("KV_BUILD_DIR");
  const std::string root = build && *build ? build : kvtest::BuiltProgram("").parent_path().parent_path().string();
  const std::string dir = root + "/lib-cm-probe";
  ASSERT_TRUE(std::filesystem::exists(dir + "/WYSAPI.so")) << dir;
  const std::vector<BYTE> hash = AddCert(u"ROOT", MakeCert("Editor Export Root", 7101, true));
  ASSERT_EQ(hash.size(), 20u);
  const std::filesystem::path out = plat::DeviceRoot() / "cm-probe.txt";
  std::filesystem::remove(out);
  ::setenv("KOVANE_LIB_DIR", dir.c_str(), 1);
  ::setenv("KV_CM_PROBE_OUT", out.c_str(), 1);
  Program program(u"");
  ::unsetenv("KV_CM_PROBE_OUT");
  ::unsetenv("KOVANE_LIB_DIR");
  ASSERT_TRUE(program.started());
  HWND box = program.Window(u"Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(RemoteBoxText(box), u"WYSAPI Error\nNot Found");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(program.Exit(), 0u);

  std::ifstream f(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  const std::vector<std::string> expected = {
      "CM_GetListFromStore found", "CM_FreeCertList found", "CM_DeleteCert found", "CM_InstallCertificate found",
      "CM_InstallPFXCertificate found", "CM_PersistPFXCerts found", "CM_PersistUserCerts found",
      "CM_RegisterParentWindow found", "CM_SetUserLoginInfo found",
      // the library's other functions stay inside the program
      "InitEnrollRequest missing", "LoadWinInet missing", "FormatCertTime missing", "DllMain missing",
      "list 2: c000000d no list", "list root: 0"};
  ASSERT_GE(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  const std::vector<std::string> tail = {"freed: no list", "delete without thumbprint: 0 87", "install mode 7: 0",
                                         "persist user: -1", "login without server: 0", "login: 1"};
  ASSERT_GE(lines.size(), expected.size() + tail.size());
  for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(lines[lines.size() - tail.size() + i], tail[i]);
  const std::vector<std::string> listed(lines.begin() + long(expected.size()), lines.end() - long(tail.size()));
  EXPECT_NE(std::find(listed.begin(), listed.end(), "root entry: Editor Export Root"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "deleted: 1"), listed.end());
  EXPECT_FALSE(HasCert(u"ROOT", hash)) << "deleted through the program's export";
}

// ---- Snapshots ----------------------------------------------------------------------------

// The editor's windows through kvsnap at 1x and 3x: the main dialog on both platform paths,
// the password prompt, a box of each icon, the profile editor's first and last pages (the
// second instance's warning is taken above). KV_SNAPSHOT_DIR keeps them.
TEST_F(EditorProcesses, SnapshotsThroughKvsnap) {
  for (auto [platform, name] : {std::pair{"PocketPC", "main-pocketpc"}, std::pair{"WinCE", "main-plain"}}) {
    plat::SetDeviceSetting("PlatformType", platform);
    Program program(u"");
    HWND main = program.Window(u"Config Editor");
    ASSERT_NE(main, nullptr);
    RECT r{};
    GetWindowRect(main, &r);
    EXPECT_EQ(r.right - r.left, std::string(platform) == "PocketPC" ? 240 : 200) << "the full-screen form";
    EXPECT_TRUE(KvSnap(u"Config Editor", name));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.Exit(), 0u);
  }
  plat::SetDeviceSetting("PlatformType", "PocketPC");

  ASSERT_TRUE(SetPassword(u"secret"));
  {
    Program program(u"");
    HWND prompt = program.Window(u"Config Editor");
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(KvSnap(u"Config Editor", "password-prompt"));
    PostMessageW(prompt, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.Exit(), 0u);
  }
  ASSERT_TRUE(SetPassword(u""));

  struct Kind {
    const char* name;
    std::function<int(CMsgBox&)> show;
    std::u16string caption;
  };
  const std::vector<Kind> kinds = {
      {"box-error", [](CMsgBox& b) { return b.ShowErrorDetail(nullptr, 48, 104, 47); }, u"WYSAPI Error"},
      {"box-question", [](CMsgBox& b) { return b.AskYesNo(nullptr, 63, 62, u"Lab"); }, u"Confirm Delete"},
      {"box-warning", [](CMsgBox& b) { return b.ShowWarning(nullptr, 265, 264); }, u"Warning"},
      {"box-information", [](CMsgBox& b) { return b.ShowInfo(nullptr, 214, 287); }, u"Adapter Status"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    auto shown = Async([&] {
      CMsgBox box(GetModuleHandleW(nullptr));
      return k.show(box);
    });
    Box b = WaitBox();
    ASSERT_EQ(b.caption, k.caption);
    EXPECT_TRUE(KvSnap(k.caption, k.name));
    Answer(b.buttons.front());
    shown.get();
  }

  ProfileEditorHost host;
  ASSERT_TRUE(host.ok());
  WYS_Profile record{};
  record.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api().InitProfile(&record), 0u);
  HWND dlg = host.Open(record);
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(KvSnap(u"Profile Entry", "profile-first-page"));
  while (host.wizard().current() != &host.wizard().page(CProfileWizard::kBatteryUsage))
    kvwin::Click(GetDlgItem(dlg, wyconfiged::IDC_NEXT));
  EXPECT_TRUE(KvSnap(u"Profile Entry", "profile-last-page"));
  PostMessageW(dlg, WM_CLOSE, wyconfiged::kProfileStored, 0);
  host.Wait();
}

}  // namespace
