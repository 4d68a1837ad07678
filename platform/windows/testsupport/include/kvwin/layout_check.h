// The layout check of the programs' tests: a top-level window of this process as a person
// sees it on the device's screen (the task bar across the top, the menu bars along the
// bottom), judged by the window system's own measures and text metrics.
//
// What counts as a fault:
// - the window runs outside the work area: above its top (the task bar), past its sides, or
//   below the top of a menu bar the process shows (the screen's bottom without one);
// - its caption bar lies over the task bar, unless the window is a full-screen one of the
//   work area (whose title the task bar shows, as the handheld's shell does);
// - a visible control runs outside its parent, or outside the visible part of the work area;
// - two visible sibling controls overlap, unless one of them is a group box or a tab control
//   (which hold other controls); a label's text reaches to within 2 pixels of the control
//   after it on its row;
// - a text does not fit the room its control draws it in: a static's lines (words are not
//   broken) within its height, a button's text inside its frame, a check box's or radio
//   button's text beside its mark, a group box's title along its top, a drop-down list's
//   choice beside its arrow, a list box's rows (unless it scrolls sideways), a report list
//   view's column titles and cells.
#pragma once

#include <string>
#include <vector>

#include "plat/windows.h"

namespace kvwin::layout {

// The faults of a visible top-level window and everything visible in it, each as one line
// that names the window (its title), the control (its id, class and text) and what is wrong.
// Empty when the window is laid out well (or is not a visible window of this process).
std::vector<std::string> CheckWindow(HWND top);

// The faults of every visible top-level window of this process but the menu bars (their
// buttons are the shell's), newest last.
std::vector<std::string> CheckAllWindows();

// One string of the faults, one a line, for a test's failure message.
std::string Describe(const std::vector<std::string>& faults);

}  // namespace kvwin::layout
