// The floor of the live input rows: an X window of a connection of the benchmark's own, read
// by a thread that waits on the connection as the live presenter does and hands each key press
// or button press on at once. A key or a tap sent to it costs the X server's trip (the sender's
// request through the server to another connection, and that thread's wake-up) and whatever
// the handler does, and none of the live windows' own work. The X headers stay out of this
// header: their macros (None, Status, ...) would hit the platform's names.
#pragma once

#include <functional>
#include <string>
#include <thread>

struct _XDisplay;

namespace windowsbench {

class XRelay {
 public:
  enum class Kind { Key, Button };
  XRelay() = default;
  ~XRelay() { Stop(); }
  XRelay(const XRelay&) = delete;
  XRelay& operator=(const XRelay&) = delete;

  // Connects to the display with the cookie of the Xauthority file, makes the window (not
  // shown: the events are sent to it) and starts the thread, which calls onInput for each
  // key press and button press. False with *error.
  bool Start(const std::string& display, const std::string& authority, std::function<void(Kind)> onInput,
             std::string* error);
  void Stop();
  unsigned long window() const { return window_; }

 private:
  void run();

  _XDisplay* x_ = nullptr;
  unsigned long window_ = 0;
  int stop_[2] = {-1, -1};  // a pipe: a byte written ends the thread's wait
  std::function<void(Kind)> onInput_;
  std::thread thread_;
};

}  // namespace windowsbench
