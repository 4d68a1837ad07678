// Fuzzes what a process's message inbox takes from other processes: anything a process of
// the device's owner can write there, as posted messages to the windows of running dialogs
// (the sample's edits, buttons, combo boxes, lists, a tab control, a list view, a tree view,
// owner-drawn rows). Whatever the numbers, the programs keep running: nothing received is
// followed as an address.
//
// Input: records of 24 bytes, as a message travels between processes:
//   bytes 0-3   the target: below 0x80000000 an index into the dialogs' windows (top-level
//               and children, modulo their count); 0xFFFFFFFF no window; otherwise taken
//               as a handle as it is
//   bytes 4-7   the message number
//   bytes 8-15  wParam
//   bytes 16-23 lParam
// A trailing part shorter than a record is written as it is (a short message).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvtest/fuzz_device.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/msgqueue.h"
#include "plat/time.h"
#include "sample_dialog.h"

namespace {

constexpr int kDialogs[] = {101, 108, 109};
std::vector<std::unique_ptr<sample::Program>> g_programs;
HANDLE g_inbox = nullptr;

unsigned long long OwnStartTime() {
  std::ifstream f("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(s.substr(s.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i) {
  }
  return std::stoull(field);
}

// Every dialog runs; one that a message ended is started again.
void KeepDialogsRunning() {
  for (size_t i = 0; i < g_programs.size(); ++i) {
    auto& p = g_programs[i];
    if (p && p->dialog && IsWindow(p->dialog)) continue;
    if (p) p->Join();
    p = std::make_unique<sample::Program>(kDialogs[i]);
    p->Start();
    while (!p->dialog) kvwin::WaitIdle();
  }
}

std::vector<HWND> Windows() {
  std::vector<HWND> all;
  for (auto& p : g_programs) {
    all.push_back(p->dialog);
    EnumChildWindows(
        p->dialog,
        [](HWND c, LPARAM list) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(c);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
  }
  return all;
}

// Waits until the inbox is empty and every dialog's thread has handled what it was given.
void Settle() {
  for (;;) {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    if (!GetMsgQueueInfo(g_inbox, &info) || info.dwCurrentMessages == 0) break;
    usleep(100);
  }
  kvwin::WaitIdle();
  // Snapshot requests carry numbers and are answered: their pictures do not pile up.
  std::error_code ignored;
  std::filesystem::remove_all(plat::DeviceRoot() / "run" / "snapshots", ignored);
}

// The dialogs' threads run modal loops (a message box or a nested dialog among them, when an
// input pressed its button) that no exit handler can end: the process ends without running
// its destructors, once its device folder is removed.
std::string g_root;
void EndAtExit() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  std::_Exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("inbox");
  g_root = plat::DeviceRoot().string();
  std::atexit(EndAtExit);
  plat::clock::SetVirtual(true);
  g_programs.resize(std::size(kDialogs));
  KeepDialogsRunning();  // the first window made the process's inbox
  // The fonts' caches are made at the first painting at each scale, not by any input.
  for (auto& p : g_programs)
    for (int scale : {1, 3, 8}) kvwin::Render(p->dialog, scale);
  const std::string name = "kvwin.inbox." + std::to_string(getpid()) + "." + std::to_string(OwnStartTime());
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 1024, 24, FALSE};
  g_inbox = CreateMsgQueue(plat::ToUtf16(name).c_str(), &o);
  if (!g_inbox) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeepDialogsRunning();
  const std::vector<HWND> windows = Windows();
  size_t at = 0;
  for (; at + 24 <= size; at += 24) {
    uint8_t record[24];
    std::memcpy(record, data + at, 24);
    uint32_t target;
    std::memcpy(&target, record, 4);
    if (target < 0x80000000u || target == 0xFFFFFFFFu) {
      target = target == 0xFFFFFFFFu
                   ? 0
                   : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(windows[target % windows.size()]));
      std::memcpy(record, &target, 4);
    }
    if (!WriteMsgQueue(g_inbox, record, 24, 0, 0)) Settle();  // full: let the dialogs drain it
  }
  if (at < size) WriteMsgQueue(g_inbox, const_cast<uint8_t*>(data + at), static_cast<DWORD>(size - at), 0, 0);
  Settle();
  return 0;
}

// Fontconfig keeps its caches where the leak checker does not see them (the window system's
// library says the same, but clang links the checker into the program, which asks only
// the program).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
