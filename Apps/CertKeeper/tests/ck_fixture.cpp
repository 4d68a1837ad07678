// The device, the program runs and the helpers of CertKeeper's tests.
#include "ck_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cm/certificates.h"
#include "cm/pss_client.h"
#include "host_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/wait.h"
#include "pacvault/pss_service.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/hostcontrol.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/wincrypt.h"
#include "wysapi/access_codes.h"

namespace cktest {
namespace {

// The single device shared by the tests of one process. `tried` says that a start was attempted
// and `started` that it succeeded; `error` keeps the reason of a failure, so that each later test
// can report it without starting again.
struct DeviceState {
  std::unique_ptr<kvtest::TempDevice> device;
  wystest::DeviceHost host;
  kvtest::Host services;
  wysapitest::WysApi api;
  kvtest::TestCa ca;
  bool tried = false;
  bool started = false;
  std::string error;
};

DeviceState& State() {
  // Allocated once and not deleted, so no destructor of a host or client runs during static
  // destruction, when other statics may already be gone.
  static DeviceState* state = new DeviceState;  // stopped by the environment below
  return *state;
}

// Stops the hosts when the test program ends.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    DeviceState& s = State();
    // `tried` is tested and not `started`: a launch that failed halfway may have left a host
    // running, and that must be stopped too. The client and the certificate authority go first,
    // then the hosts in the reverse of their starting order.
    if (!s.tried) return;
    s.api.Unload();
    s.ca.Stop();
    EXPECT_TRUE(s.services.Stop()) << s.services.Log();
    EXPECT_TRUE(s.host.Stop()) << s.host.HostLog();
  }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

// Brings the device up in dependency order and stops at the first step that fails, with the reason
// in *error. What was started by then stays in `s` for the environment's TearDown.
bool Launch(DeviceState& s, std::string* error) {
  s.device = std::make_unique<kvtest::TempDevice>();
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  // The radio's driver as the device's default configuration installs it.
  namespace control = plat::devices::control;
  control::Configuration config;
  if (!control::LoadConfiguration(control::ConfigurationDir() / "TALVEX10.kvdev", &config, error) ||
      !control::WriteConfiguration(config, true, nullptr, error))
    return false;
  wystest::HostOptions options;
  options.radio = false;     // the card in the socket is the radio
  options.pacStore = false;  // PacVault answers "PSS1:" from the services host
  if (!s.host.Start(options, error)) return false;
  kvtest::ModuleEntry entry;
  entry.key = PSS_SERVICE_KEY;
  entry.dll = u"PacVault.dll";
  entry.prefix = u"PSS";
  kvtest::HostOptions services;
  services.role = plat::devices::HostRole::Services;
  services.entries = {entry};
  if (!s.services.Start(services, error)) return false;
  if (!s.api.Load(error)) return false;
  // InitAPI comes after both hosts are up, since this client talks to services they run. The store
  // is waited for only if InitAPI returned 0.
  if (s.api.InitAPI(wysapi::ClientAccessCode().c_str()) != 0 || !wysapitest::WaitForStore(s.api)) {
    *error = "the services API did not reach the core service";
    return false;
  }
  // A running services host does not yet mean a loaded PAC store, so the open is repeated until it
  // succeeds or the wait runs out.
  if (!kvtest::WaitUntil([] { return PssOpenStore() == PS_NO_ERROR; })) {
    *error = "the PAC store did not load";
    return false;
  }
  // The port is known only after Start, so the device setting that directs enrolment to this
  // authority is written afterwards.
  if (!s.ca.Start() || !plat::SetDeviceSetting(CM_ENROLL_PORT_SETTING, std::to_string(s.ca.port()))) {
    *error = "the test certificate authority did not start";
    return false;
  }
  return true;
}

}  // namespace

void ClearStore(const char16_t* name) {
  HCERTSTORE s = CertOpenSystemStoreW(0, name);
  if (!s) return;
  for (;;) {
    // Each pass asks for the first certificate again. The delete frees the context it is given, so
    // that context cannot be handed back as the previous one. With three certificates the loop
    // enumerates four times, and the fourth call returns null and ends it.
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    if (!c) break;
    CertDeleteCertificateFromStore(c);
  }
  CertCloseStore(s, 0);
}

namespace {

void DeleteValue(const char16_t* key, const char16_t* value) {
  HKEY h = nullptr;
  // A key that does not exist means the value is absent already, which is the state wanted; a
  // missing value is ignored in the same way.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
  RegDeleteValueW(h, value);
  RegCloseKey(h);
}

int g_standIns = 0;

}  // namespace

bool StartDevice(std::string* error) {
  DeviceState& s = State();
  if (!s.tried) {
    // Set before the launch, so a failed start is not repeated: later tests get false and the
    // stored reason at once.
    s.tried = true;
    s.started = Launch(s, &s.error);
  }
  if (!s.started && error) *error = s.error;
  return s.started;
}

kvtest::TestCa& Ca() { return State().ca; }
wysapitest::WysApi& Api() { return State().api; }

void CertKeeperTest::SetUp() {
  std::string error;
  ASSERT_TRUE(StartDevice(&error)) << error;
  for (const char16_t* store : {u"ROOT", u"MY", u"CA"}) ClearStore(store);
  // Pacs() returns a finished copy of the list, so deleting entries does not disturb the directory
  // enumeration.
  for (const PSS_PacDescriptor& d : Pacs()) ASSERT_EQ(PssDeletePac(&d), 0u);
  ASSERT_TRUE(SetAccessPassword(u""));
  DeleteValue(CK_CRYPTO_UI_KEY, CK_CRYPTO_UI_VALUE);
  DeleteValue(CK_OWN_KEY, CK_CRYPTO_UI_COPY_VALUE);
  DeleteValue(CK_EDITOR_KEY, CK_CERT_DIRECTORY_VALUE);
  CreateDirectoryW(u"\\Application", nullptr);
  // The files earlier tests left in "\Application".
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(u"\\Application\\*", &found);
  if (find != INVALID_HANDLE_VALUE) {
    // The names are gathered and the search closed before anything is deleted, so the folder does
    // not change under the enumeration. Subfolders are left alone.
    std::vector<std::u16string> files;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const auto& f : files) DeleteFileW((u"\\Application\\" + f).c_str());
  }
}

void CertKeeperTest::TearDown() {
  // A Program local to the test body has been closed and joined by now. A fixture that keeps one
  // as a member must reset it before calling this, as LiveTest does.
  for (HWND h : kvwin::TopLevelWindows()) EXPECT_FALSE(IsWindowVisible(h)) << "a window was left open";
  // No password the tests give ever reaches a debug output of the device's processes.
  std::error_code ec;
  // With `ec` given, a missing debug folder makes the loop empty instead of throwing.
  for (const auto& file : std::filesystem::directory_iterator(plat::DeviceRoot() / "run" / "debug", ec)) {
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const char* secret : kSecrets)
      EXPECT_EQ(text.str().find(secret), std::string::npos) << secret << " in " << file.path();
  }
}

// ---- Program --------------------------------------------------------------------------------

Program::Program(const std::u16string& commandLine) {
  // The thread starts in the constructor's body, when `done_` is already initialised. It captures
  // the command line by value, because the caller's string may be gone before the thread reads it,
  // and copies it again because WinMain takes a writable buffer.
  thread_ = std::thread([this, commandLine] {
    std::u16string line = commandLine;
    WinMain(GetModuleHandleW(nullptr), nullptr, line.data(), SW_SHOWNORMAL);
    kvwin::EndThreadWindows();
    // Set last, so whoever sees the program as ended also finds its windows cleaned up.
    done_ = true;
  });
}

Program::~Program() {
  // CloseAll gives up after a bounded number of rounds, but the join does not: a program that
  // still runs then blocks here.
  CloseAll();
  if (thread_.joinable()) thread_.join();
}

bool Program::WaitEnded(int timeoutMs) {
  return kvtest::WaitUntil([&] { return done_.load(); }, timeoutMs);
}

void Program::CloseAll() {
  // Each round dismisses one thing, looking first for what can lie over a dialog: a menu, a
  // message box, the open-file dialog, then the last window listed. A box without Cancel is
  // answered No, and one with neither OK. The 50 rounds of up to 200 ms allow about 10 seconds on
  // the waiting clock, besides the idle waits.
  for (int round = 0; round < 50 && !done_; ++round) {
    kvwin::WaitIdle();
    if (done_) break;
    if (kvwin::MenuWindow()) {
      kvwin::CancelMenu();
    } else if (kvwin::MessageBoxWindow()) {
      if (!kvwin::AnswerMessageBox(IDCANCEL) && !kvwin::AnswerMessageBox(IDNO)) kvwin::AnswerMessageBox(IDOK);
    } else if (kvwin::OpenDialogWindow()) {
      kvwin::CancelOpenDialog();
    } else {
      auto windows = kvwin::TopLevelWindows();
      if (!windows.empty()) PostMessageW(windows.back(), WM_COMMAND, IDCANCEL, 0);
    }
    kvtest::WaitUntil([&] { return done_.load(); }, 200);
  }
}

HWND WaitForWindow(const std::u16string& title, int timeoutMs) {
  HWND h = nullptr;
  kvtest::WaitUntil([&] { return (h = kvwin::FindTopLevel(title)) != nullptr; }, timeoutMs);
  kvwin::WaitIdle();
  return h;
}

Box WaitForBox(int timeoutMs) {
  Box box;
  // On a timeout the box comes back with a null window and empty texts, so callers test `window`
  // first.
  kvtest::WaitUntil([&] { return (box.window = kvwin::MessageBoxWindow()) != nullptr; }, timeoutMs);
  kvwin::WaitIdle();
  if (!box.window) return box;
  WCHAR caption[128] = {};
  GetWindowTextW(box.window, caption, 128);
  box.caption = caption;
  box.text = kvwin::MessageBoxText(box.window);
  return box;
}

void Answer(int button) {
  EXPECT_TRUE(kvwin::AnswerMessageBox(button));
  kvwin::WaitIdle();
}

std::vector<std::u16string> WindowTitles() {
  std::vector<std::u16string> out;
  for (HWND h : kvwin::TopLevelWindows()) {
    WCHAR title[128] = {};
    GetWindowTextW(h, title, 128);
    if (title[0]) out.push_back(title);  // the shell's menu bars have none
  }
  return out;
}

void Command(HWND dlg, UINT id) {
  // Posted, not sent: a command that opens a modal dialog would hold a sent message until that
  // dialog closed, and the test could not go on to work it.
  PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  kvwin::WaitIdle();
}

HWND Item(HWND dlg, int id) { return GetDlgItem(dlg, id); }

void Shot(HWND window, const std::string& name) {
  const char* keep = std::getenv("KV_SNAPSHOT_DIR");
  const std::filesystem::path dir = keep ? std::filesystem::path(keep) : plat::DeviceRoot() / "snapshots";
  std::filesystem::create_directories(dir);
  kvwin::WaitIdle();
  for (int scale : {1, 3}) {
    const auto file = dir / (name + "@" + std::to_string(scale) + "x.png");
    EXPECT_TRUE(kvwin::Snapshot(window, scale, file.string())) << file;
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }
}

// ---- Stores ---------------------------------------------------------------------------------------

void AddCert(const char16_t* store, const Bytes& der) {
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  // A fatal failure here leaves only this helper; the calling test runs on.
  ASSERT_NE(s, nullptr);
  // ADD_ALWAYS stores a second copy when the certificate is already there, so tests can build
  // duplicates.
  EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(s, 0);
}

std::vector<Bytes> StoreCerts(const char16_t* store) {
  std::vector<Bytes> out;
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  if (!s) return out;
  PCCERT_CONTEXT c = nullptr;
  // Passing the previous context back frees it, and the final null leaves none to free. The bytes
  // are copied because they belong to the context.
  while ((c = CertEnumCertificatesInStore(s, c)) != nullptr)
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  CertCloseStore(s, 0);
  return out;
}

Bytes SelfIssued(const std::string& cn, bool ca, int key, long serial) {
  kvcerts::CertRecipe r;
  r.subject = {{{"O", "Kovane Test"}}, {{"CN", cn}}};
  r.key = kvcerts::TestKey(key);
  r.ca = ca;
  // Basic constraints follow `ca`, so an end-entity certificate is made without them. Issuer and
  // issuer key stay at the recipe's defaults.
  r.basicConstraints = ca;
  r.serial = serial;
  return kvcerts::MakeCert(r);
}

bool WriteDeviceFile(const std::u16string& path, const Bytes& bytes) {
  const size_t cut = path.rfind(u'\\');
  // Creates the last folder level only. For "\Application\root.cer" the cut is 12 and the folder
  // "\Application"; for a file in the root the cut is 0 and nothing is created. A folder that
  // exists already makes the call fail harmlessly.
  if (cut != std::u16string::npos && cut > 0) CreateDirectoryW(path.substr(0, cut).c_str(), nullptr);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == bytes.size();
}

std::vector<PSS_PacDescriptor> Pacs() {
  std::vector<PSS_PacDescriptor> out;
  DWORD slot = 0;
  // A directory that cannot be opened gives the same empty list as an empty store.
  if (PssOpenDirectory(PSS_SORT_NONE, &slot) != PS_NO_ERROR) return out;
  PSS_PacDescriptor d{};
  while (PssNextDirectoryEntry(slot, &d) == PS_NO_ERROR) out.push_back(d);
  return out;
}

std::string Text(const BYTE* p, DWORD n) { return std::string(reinterpret_cast<const char*>(p), n); }

bool SetAccessPassword(const std::u16string& password) {
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  // The current options are read first, so everything but the password is written back as it was.
  if (Api().GetOptions(&o) != 0) return false;
  if (std::u16string(o.pszLockPassword) == password) return true;
  // Clearing the whole field removes the tail of a longer old password. For an empty password the
  // copy below writes nothing, and this fill alone does the work.
  std::fill(std::begin(o.pszLockPassword), std::end(o.pszLockPassword), u'\0');
  std::copy(password.begin(), password.end(), o.pszLockPassword);
  return Api().SetOptions(&o) == 0;
}

// ---- Other processes ------------------------------------------------------------------------------

bool EditorStandIn::Start(const std::vector<std::string>& titles) {
  log_ = (plat::DeviceRoot() / ("standin-" + std::to_string(++g_standIns) + ".log")).string();
  std::u16string line = u"ck_editor_standin " + plat::ToUtf16("\"" + log_ + "\"");
  for (const std::string& t : titles) line += u" \"" + plat::ToUtf16(t) + u"\"";
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) return false;
  // Kept before the windows are awaited: if one does not show, Start returns false and Stop can
  // still end the process.
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  CloseHandle(pi.hThread);
  for (const std::string& t : titles)
    if (!WaitForDeviceWindow(pid_, plat::ToUtf16(t))) return false;
  return true;
}

void EditorStandIn::Stop() {
  if (!process_) return;
  for (const kvwin::DeviceWindow& w : kvwin::DeviceWindows())
    if (w.pid == pid_) PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
  if (WaitProcess(process_, 10000) < 0) TerminateProcess(process_, 1);
  CloseHandle(process_);
  process_ = nullptr;
}

std::vector<std::string> EditorStandIn::Messages() const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

HWND EditorStandIn::Window(const std::u16string& title) const {
  for (const kvwin::DeviceWindow& w : kvwin::DeviceWindows())
    if (w.pid == pid_ && w.title == title) return w.hwnd;
  return nullptr;
}

bool StartCertKeeperProcess(const std::u16string& commandLine, PROCESS_INFORMATION* pi) {
  // The program's name leads the line, as CreateProcess takes it from there. On success the caller
  // owns both handles in *pi.
  std::u16string line = u"CertKeeper.exe " + commandLine;
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, pi) != FALSE;
}

int WaitProcess(HANDLE process, int timeoutMs) {
  // Polled with a zero timeout, so the time limit is that of WaitUntil. The exit code is read only
  // once the process has ended, and the handle stays open for the caller.
  if (!kvtest::WaitUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, timeoutMs)) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

HWND WaitForDeviceWindow(DWORD pid, const std::u16string& title, int timeoutMs) {
  HWND found = nullptr;
  kvtest::WaitUntil(
      [&] {
        for (const kvwin::DeviceWindow& w : kvwin::DeviceWindows())
          if (w.pid == pid && w.title == title && w.visible) found = w.hwnd;
        return found != nullptr;
      },
      timeoutMs);
  return found;
}

std::vector<std::u16string> ChildTexts(HWND top) {
  std::vector<HWND> children;
  EnumChildWindows(
      top,
      [](HWND child, LPARAM lp) {
        // The callback cannot capture, so the list travels through the LPARAM. Nested children are
        // enumerated as well.
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  std::vector<std::u16string> out;
  for (HWND c : children) {
    WCHAR text[256] = {};
    GetWindowTextW(c, text, 256);
    // Empty texts are kept, so positions match the enumeration order; longer texts are cut at 255
    // characters.
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> HelpTopics() {
  std::vector<std::string> out;
  std::ifstream in(plat::DeviceRoot() / "run" / "help" / "requests.log");
  // The topic is what precedes the first tab; a line without one is taken whole. SetUp does not
  // clear this log, so topics from earlier tests remain in it.
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

}  // namespace cktest
