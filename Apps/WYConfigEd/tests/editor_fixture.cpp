/*
 * Runs the editor, or just its profile editor, on threads of the test process, while the test
 * thread steers it with posted messages and learns its state from window reads and atomic flags.
 * EditorRun runs the whole entry; EditorThread builds the shared Editor() state and then serves
 * calls posted to its message loop, which is how ProfileEditorHost opens its dialog. Results are
 * written before the flag that announces them. Device and radio are made once for a suite, and a
 * failed start is kept as text for SetUp to report.
 */
#include "editor_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "editor_state.h"
#include "options_model.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "plat/threads.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "regulatory/tables.h"
#include "startup.h"
#include "wysapi/access_codes.h"

namespace edtest {

// ---- The entry on a thread ----------------------------------------------------------------

EditorRun::EditorRun(std::u16string commandLine) : line_(std::move(commandLine)) {
  // Started in the body because ended_ and code_ are declared after thread_: from the initializer
  // list the thread could run before they are initialized. ended_ is set last, so whoever sees it
  // true can read code_.
  thread_ = std::thread([this] {
    code_ = WinMain(GetModuleHandleW(nullptr), nullptr, line_.c_str(), SW_SHOW);
    kvwin::EndThreadWindows();
    ended_ = true;
  });
}

EditorRun::~EditorRun() {
  if (!thread_.joinable()) return;
  // A test that failed half way leaves windows open: close them until the entry returns. A
  // question is answered No at first; from the tenth round Yes, since a close that asks
  // (the profile editor's quit question) only ends with Yes.
  for (int round = 0; round < 20 && !ended_; ++round) {
    if (HWND box = kvwin::MessageBoxWindow()) {
      for (int id : {round < 10 ? IDNO : IDYES, IDOK, IDCANCEL}) PostMessageW(box, WM_COMMAND, id, 0);
    } else {
      for (HWND w : kvwin::TopLevelWindows()) PostMessageW(w, WM_CLOSE, 0, 0);
    }
    kvtest::WaitUntilHoldingClock([&] { return ended_.load(); }, 500);
  }
  // This join has no bound, since destroying a std::thread that is still joinable terminates the
  // process.
  thread_.join();
}

// On a timeout the thread stays joinable, so Join can be called again and the destructor still
// closes the windows.
int EditorRun::Join(int boundMs) {
  if (!kvtest::WaitUntilHoldingClock([&] { return ended_.load(); }, boundMs)) return kNotEnded;
  if (thread_.joinable()) thread_.join();
  return code_;
}

// ---- Reading windows ----------------------------------------------------------------------

Box ReadBox(HWND box) {
  Box b;
  b.hwnd = box;
  if (!box) return b;
  WCHAR caption[256] = {};
  GetWindowTextW(box, caption, 256);
  b.caption = caption;
  b.text = kvwin::MessageBoxText(box);
  if (HWND icon = GetDlgItem(box, 0xFFFE)) b.icon = kvwin::Read(icon).style & MB_ICONMASK;
  // Pairs sort by left edge first: {120, IDNO} and {40, IDYES} come out as IDYES, IDNO.
  std::vector<std::pair<LONG, int>> buttons;
  for (HWND c : kvwin::Children(box)) {
    kvwin::ControlInfo info = kvwin::Read(c);
    if (info.cls == u"Button" || info.cls == u"BUTTON") buttons.push_back({info.rect.left, info.id});
  }
  std::sort(buttons.begin(), buttons.end());
  for (auto& [x, id] : buttons) b.buttons.push_back(id);
  return b;
}

Box WaitBox(int boundMs) {
  HWND box = nullptr;
  // The predicate stores the handle it finds; after a timeout it is still null and ReadBox answers
  // an empty Box.
  kvtest::WaitUntilHoldingClock([&] { return (box = kvwin::MessageBoxWindow()) != nullptr; }, boundMs);
  kvwin::WaitIdle();
  return ReadBox(box);
}

bool Answer(int button) { return kvwin::AnswerMessageBox(button); }

HWND WaitWindow(const std::u16string& title, int boundMs) {
  HWND w = nullptr;
  kvtest::WaitUntilHoldingClock([&] { return (w = kvwin::FindTopLevel(title)) != nullptr; }, boundMs);
  kvwin::WaitIdle();
  return w;
}

bool WaitGone(HWND window, int boundMs) {
  return kvtest::WaitUntilHoldingClock([&] { return !IsWindow(window) || !IsWindowVisible(window); }, boundMs);
}

std::u16string TextOf(HWND dlg, int id) { return kvwin::Read(GetDlgItem(dlg, id)).text; }

bool Visible(HWND dlg, int id) { return kvwin::Read(GetDlgItem(dlg, id)).visible; }

std::future<int> Async(std::function<int()> call) {
  // A future from std::async waits in its destructor, so dropping it blocks until the box is
  // answered and the call returns.
  return std::async(std::launch::async, [call] {
    const int r = call();
    kvwin::EndThreadWindows();
    return r;
  });
}

// ---- Snapshots ----------------------------------------------------------------------------

std::filesystem::path SnapshotDir() {
  // A variable set to an empty string counts as unset.
  if (const char* keep = std::getenv("KV_SNAPSHOT_DIR"); keep && *keep) return keep;
  std::filesystem::path dir = plat::DeviceRoot() / "editor-snapshots";
  std::filesystem::create_directories(dir);
  return dir;
}

bool KvSnap(const std::u16string& title, const std::string& name) {
  std::string folder = "kvsnap-";
  folder += name;
  const std::filesystem::path out = plat::DeviceRoot() / folder;
  // Files of an earlier run under the same name would otherwise be counted as this run's.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::string cmd = "'";
  cmd += kvtest::BuiltProgram("kvsnap").string() + "' --device '" + plat::DeviceRoot().string() +
         "' --out '" + out.string() + "' --title '" + plat::ToUtf8(title) + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  int moved = 0;
  for (const auto& f : std::filesystem::directory_iterator(out)) {
    const std::string file = f.path().filename().string();
    // Both endings are 7 characters long, so the size test asks for at least one character before
    // them.
    for (const char* scale : {"@1x.png", "@3x.png"})
      if (file.size() > 7 && file.compare(file.size() - 7, 7, scale) == 0) {
        std::filesystem::copy_file(f.path(), SnapshotDir() / (name + scale),
                                   std::filesystem::copy_options::overwrite_existing);
        ++moved;
      }
  }
  return moved >= 2;
}

// ---- The editor's window thread ----------------------------------------------------------

namespace {
constexpr UINT kRun = WM_APP + 0x3FE;
}

EditorThread::EditorThread() {
  std::promise<DWORD> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    MSG m;
    // Peeking creates the thread's message queue before its id is handed out; PostThreadMessageW
    // fails for a thread without one.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    using namespace wyconfiged;
    EditorState& e = Editor();
    e = EditorState{};
    e.instance = GetModuleHandleW(nullptr);
    e.uiThread = GetCurrentThreadId();
    ok_ = LoadServicesApi() == 1;
    if (ok_) {
      ReadPlatform();
      TakeRadioCaps();
      e.optionsModel = new COptionsModel(e.instance);
      e.wizard = new CProfileWizard(e.instance);
      // Needs the hardware type, so it comes after TakeRadioCaps.
      e.countries = regulatory::BuildCountryList(e.radioCaps.dwHardwareType == WYS_RADIO_HW_MORAVEL);
    }
    // Releases the constructor, which thus returns with ok_ and the state settled. The loop runs
    // even when the API did not bind, so Post and the destructor still work.
    started.set_value(GetCurrentThreadId());
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      // A thread message has no window, so DispatchMessageW would not deliver it; the call runs
      // here and the unique_ptr frees it.
      if (!m.hwnd && m.message == kRun) {
        std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(m.lParam));
        (*call)();
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    delete e.wizard;
    delete e.optionsModel;
    e.wizard = nullptr;
    e.optionsModel = nullptr;
    FreeServicesApi();
    kvwin::EndThreadWindows();
  });
  threadId_ = id.get();
}

EditorThread::~EditorThread() {
  // The quit travels as a posted call, so calls queued earlier run before the loop ends.
  Post([] { PostQuitMessage(0); });
  thread_.join();
}

void EditorThread::Post(std::function<void()> call) {
  PostThreadMessageW(threadId_, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(call))));
}

// ---- The profile editor's host ------------------------------------------------------------

ProfileEditorHost::~ProfileEditorHost() {
  // An editor left open by a failed test: answer its boxes and close it.
  for (int round = 0; round < 20 && running_; ++round) {
    // The dialog has to end here: the join in thread_'s destructor waits for the posted call,
    // which returns only after the dialog.
    if (HWND box = kvwin::MessageBoxWindow())
      PostMessageW(box, WM_COMMAND, IDYES, 0);
    else if (HWND dlg = kvwin::FindTopLevel(u"Profile Entry"))
      PostMessageW(dlg, WM_CLOSE, wyconfiged::kProfileStored, 0);
    kvtest::WaitUntilHoldingClock([&] { return !running_.load(); }, 500);
  }
}

HWND ProfileEditorHost::Open(const WYS_Profile& record, std::function<void()> before) {
  // Set before posting, so a Wait that follows at once cannot take a dialog not yet started for
  // one that ended.
  running_ = true;
  thread_.Post([this, record, before] {
    if (before) before();
    *wyconfiged::Editor().wizard->record() = record;
    CProfileEntryDlg dialog(nullptr);
    result_ = dialog.Result();
    cancelled_ = dialog.IsCancelled();
    running_ = false;
  });
  return WaitWindow(u"Profile Entry");
}

INT_PTR ProfileEditorHost::Wait(DWORD* cancelled, int boundMs) {
  // On a timeout *cancelled is left untouched.
  if (!kvtest::WaitUntilHoldingClock([&] { return !running_.load(); }, boundMs)) return EditorRun::kNotEnded;
  kvwin::WaitIdle();
  if (cancelled) *cancelled = cancelled_;
  return result_;
}

CProfileWizard& ProfileEditorHost::wizard() { return *wyconfiged::Editor().wizard; }

WYS_Profile ProfileEditorHost::Record() { return *wyconfiged::Editor().wizard->record(); }

// ---- The device ---------------------------------------------------------------------------

kvtest::TempDevice* EditorDeviceTest::device_ = nullptr;
ownradio::RadioScenario* EditorDeviceTest::radio_ = nullptr;

namespace {
std::string g_startError;
}

void EditorDeviceTest::SetUpTestSuite() {
  device_ = new kvtest::TempDevice;
  radio_ = new ownradio::RadioScenario;
  g_startError.clear();
  // A failure without a text gets one, because SetUp takes an empty string for success.
  if (!radio_->Start(ownradio::ScenarioAir(), &g_startError) && g_startError.empty()) g_startError = "start failed";
}

void EditorDeviceTest::TearDownTestSuite() {
  // The radio goes before the device it was started on.
  if (radio_) radio_->Stop();
  delete radio_;
  radio_ = nullptr;
  delete device_;
  device_ = nullptr;
}

void EditorDeviceTest::SetUp() { ASSERT_TRUE(g_startError.empty()) << g_startError; }

void EditorDeviceTest::TearDown() {
  if (HasFailure()) std::fprintf(stderr, "%s\n", radio_->Diagnostics().c_str());
}

WYS_Profile EditorDeviceTest::NewProfile() {
  WYS_Profile p{};
  p.dwVersion = WYS_PROFILE_VERSION;
  EXPECT_EQ(api().InitProfile(&p), 0u);
  return p;
}

bool EditorDeviceTest::SetPassword(const std::u16string& password) {
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  // The current options are read first, so storing them back changes the password alone.
  if (api().GetOptions(&o) != 0) return false;
  // Clearing removes the old tail and supplies the terminator, which copy does not write: "abc"
  // over "secret" would otherwise read "abcret". An empty password leaves the field all zero, and
  // a long one is cut to WYS_LOCK_PASSWORD_LEN - 1 characters.
  std::memset(o.pszLockPassword, 0, sizeof o.pszLockPassword);
  password.copy(o.pszLockPassword, std::min<size_t>(password.size(), WYS_LOCK_PASSWORD_LEN - 1));
  return api().SetOptions(&o) == 0;
}

}  // namespace edtest
