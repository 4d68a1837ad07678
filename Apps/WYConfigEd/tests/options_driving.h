// The Options window worked as a person works it, whichever device is under it: its controls,
// a category chosen, text typed into a field, Save, the box an action shows, and the close
// that answers its question with Yes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "editor_fixture.h"
#include "kvwin/driver.h"
#include "options_model.h"

namespace edtest {

class OptionsDriving {
 public:
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  kvwin::ControlInfo Read(int id) { return kvwin::Read(Item(id)); }
  void Category(const std::u16string& name) {
    using wyconfiged::options::IDC_OPT_CATEGORY;
    const auto items = Read(IDC_OPT_CATEGORY).items;
    const auto at = std::find(items.begin(), items.end(), name);
    ASSERT_NE(at, items.end()) << "no category " << std::string(name.begin(), name.end());
    kvwin::Choose(Item(IDC_OPT_CATEGORY), static_cast<int>(at - items.begin()));
  }
  void TypeInto(int id, const std::u16string& text) {
    kvwin::Click(Item(id));
    kvwin::WaitIdle();
    kvwin::Type(text);
  }
  void Save() { kvwin::Click(Item(wyconfiged::options::IDC_OPT_SAVE)); }
  // The box the last action showed, answered with OK; hwnd NULL when none shows.
  Box TakeBox() {
    kvwin::WaitIdle();
    if (!kvwin::MessageBoxWindow()) return Box{};
    Box b = ReadBox(kvwin::MessageBoxWindow());
    Answer(IDOK);
    kvwin::WaitIdle();
    return b;
  }
  // Closes the window when it is open (Yes to its question) and waits until it is gone.
  void CloseOptions() {
    if (dlg_ && IsWindow(dlg_)) {
      PostMessageW(dlg_, WM_CLOSE, 0, 0);
      kvwin::WaitIdle();
      if (kvwin::MessageBoxWindow()) Answer(IDYES);
      EXPECT_TRUE(WaitGone(dlg_));
    }
  }


 protected:
  HWND dlg_ = nullptr;  // the Options window
};

}  // namespace edtest
