// kvtaskbar: the device's task bar, the window of class "HHTaskBar" with the notification
// icons of the device's programs. `kvdevice start` runs it unless the device setting
// "TaskBar" is "0"; it ends when its window is closed or the process is stopped.
//
//   kvtaskbar [--device DIR]
#include "kvwin/shell.h"
#include "plat/device.h"

int main(int argc, char** argv) {
  plat::TakeDeviceArgument(argc, argv);
  return kvwin::shell::RunTaskBar();
}
