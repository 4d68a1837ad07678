// kvtaskbar: the device's task bar, the window of class "HHTaskBar" across the top of the
// screen: the top bar of whichever program is in front (its title, a full-screen window's
// "ok" and close) with the notification icons of the device's programs. `kvdevice start` runs
// it unless the device setting "TaskBar" is "0"; it ends when its window is closed or the
// process is stopped.
#include <cstdio>
#include <cstring>

#include "kvwin/shell.h"
#include "plat/device.h"

namespace {

const char kUsageText[] =
    "usage: kvtaskbar [--device DIR]\n"
    "  --device DIR  the device whose task bar this is (default: $KOVANE_DEVICE)\n"
    "  -h, --help    print this text\n"
    "Runs until its window is closed or the process is stopped (kvdevice stop).\n";

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsageText, stdout);
      return 0;
    }
    std::fprintf(stderr, "kvtaskbar: unknown argument '%s'\n%s", argv[i], kUsageText);
    return 2;
  }
  return kvwin::shell::RunTaskBar();
}
