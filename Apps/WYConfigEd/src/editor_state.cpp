#include "editor_state.h"

#include "plat/device.h"
#include "plat/shellapi.h"

namespace wyconfiged {

EditorState& Editor() {
  static EditorState state;
  return state;
}

bool PocketPcPath() {
  const EditorState& e = Editor();
  return e.shell && e.platform == kPlatformPocketPC && e.osVersion >= kOsVersion420;
}

void DebugText(const char16_t* text) { OutputDebugStringW(text); }

void ShowHelp(LPCWSTR url) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = u"peghelp.exe";
  info.lpParameters = url;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);
}

}  // namespace wyconfiged
