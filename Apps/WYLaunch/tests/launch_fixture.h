// WYLaunch run in the test's process: WinMain on a thread of its own, worked through the test
// driver on the device's virtual clock; and the registry settings and links it reads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/dialogs.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "wylaunch/wylaunch.h"
#include "wys/scrambler.h"

namespace launchtest {

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}

inline HKEY CreateKey(const std::u16string& path) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  return key;
}
inline void SetDword(const std::u16string& path, const char16_t* name, DWORD value) {
  HKEY key = CreateKey(path);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
inline void SetString(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  HKEY key = CreateKey(path);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}
inline void ClearSettings() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, wylaunch::kSettingsKey); }

inline std::u16string Scrambled(const std::u16string& text) {
  WCHAR out[WYS_SCRAMBLED_FIELD_LEN] = {};
  wys::ScrambleText(text.c_str(), out, WYS_SCRAMBLED_FIELD_LEN);
  return out;
}

struct Link {
  const char16_t* groupKey;
  DWORD group;
  const char16_t* linkKey;
  int index;  // -1: no "Index" value
  std::u16string title, path, commandLine;
  DWORD icon = 0;
};
// Writes a link as the suite's installer does: its three texts scrambled.
inline void WriteLink(const Link& l) {
  const std::u16string group = std::u16string(wylaunch::kLinksKey) + u"\\" + l.groupKey;
  SetDword(group, u"Group", l.group);
  const std::u16string key = group + u"\\" + l.linkKey;
  if (l.index >= 0) SetDword(key, u"Index", static_cast<DWORD>(l.index));
  if (l.icon) SetDword(key, u"IconNumber", l.icon);
  SetString(key, u"Title", Scrambled(l.title));
  SetString(key, u"ExecPath", Scrambled(l.path));
  SetString(key, u"CmdLine", Scrambled(l.commandLine));
}

class LaunchProgram {
 public:
  ~LaunchProgram() { Stop(); }

  // Starts WinMain; answers the services box when one comes (its text kept); the launcher
  // window once it is made (NULL when the program ended first).
  HWND Start() {
    done_ = false;
    boxText_.clear();
    thread_ = std::thread([this] {
      result_ = wylaunch::WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 1);
      kvwin::EndThreadWindows();
      done_ = true;
    });
    kvtest::WaitUntil([this] { return Window() != nullptr || kvwin::MessageBoxWindow() != nullptr || done_.load(); },
                      20000);
    if (HWND box = kvwin::MessageBoxWindow()) {
      boxText_ = kvwin::MessageBoxText(box);
      boxCaption_ = kvwin::Read(box).text;
      kvwin::AnswerMessageBox(IDOK);
    }
    kvtest::WaitUntil([this] { return Window() != nullptr || done_.load(); }, 20000);
    kvwin::WaitIdle();
    return Window();
  }
  static HWND Window() {
    wylaunch::CLauncher* l = wylaunch::Launcher();
    return l ? l->window : nullptr;
  }
  // Ends the program as the policy watcher does and answers its result.
  int Stop() {
    if (!thread_.joinable()) return result_;
    if (HWND w = Window()) PostMessageW(w, wylaunch::WM_LAUNCHER_POLICY, 0, 0);
    thread_.join();
    return result_;
  }
  int Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  bool Done() const { return done_; }
  const std::u16string& BoxText() const { return boxText_; }
  const std::u16string& BoxCaption() const { return boxCaption_; }

  // The launcher's icon in the device's list, or an empty one (owner NULL).
  static kvwin::TrayIcon Icon() {
    for (const auto& t : kvwin::TrayIcons())
      if (Window() && t.owner == Window()) return t;
    return {};
  }
  static int Picture() {
    wylaunch::CLauncher* l = wylaunch::Launcher();
    return l && l->tray ? l->tray->Shown() : -1;
  }
  // Taps the icon; the menu's item ids once it is open.
  static std::vector<UINT> OpenMenu() {
    const kvwin::TrayIcon icon = Icon();
    if (!icon.owner || !kvwin::TapTrayIcon(icon.owner, icon.id)) return {};
    kvtest::WaitUntil([] { return kvwin::MenuWindow() != nullptr; }, 5000);
    return MenuIds();
  }
  static std::vector<UINT> MenuIds() {
    std::vector<UINT> ids;
    for (const auto& [text, id] : kvwin::MenuItemsShown()) ids.push_back(id);
    return ids;
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  int result_ = -2;
  std::u16string boxText_, boxCaption_;
};

// 1x and 3x snapshots of a window when KV_SNAPSHOT_DIR is set.
inline void Snap(HWND top, const std::string& name) {
  const char* dir = std::getenv("KV_SNAPSHOT_DIR");
  if (!dir || !top) return;
  std::filesystem::create_directories(dir);
  for (int scale : {1, 3})
    kvwin::Snapshot(top, scale, (std::filesystem::path(dir) / (name + "@" + std::to_string(scale) + "x.png")).string());
}

}  // namespace launchtest
