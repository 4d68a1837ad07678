/*
 * Start opens a display connection, a stop pipe and an input-only window, then hands the
 * connection to a thread that turns press events into onInput calls. Stop wakes and joins that
 * thread before it frees anything, so the two sides never use the connection at once.
 */
#include "x_relay.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "kvwin/xauth.h"

namespace windowsbench {

bool XRelay::Start(const std::string& display, const std::string& authority, std::function<void(Kind)> onInput,
                   std::string* error) {
  Stop();
  x_ = kvwin::OpenPrivateDisplay(display.c_str(), authority, error);
  if (!x_) return false;
  if (pipe2(stop_, O_CLOEXEC) != 0) {
    *error = "no pipe";
    Stop();
    return false;
  }
  XSetWindowAttributes a{};
  a.event_mask = KeyPressMask | ButtonPressMask;
  window_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, 10, 10, 0, CopyFromParent, InputOnly, CopyFromParent,
                          CWEventMask, &a);
  // Waits until the server has handled the creation, so another connection can send to window() as
  // soon as Start returns.
  XSync(x_, False);
  if (!window_) {
    *error = "the relay's window was not made";
    Stop();
    return false;
  }
  onInput_ = std::move(onInput);
  thread_ = std::thread([this] { run(); });
  return true;
}

void XRelay::run() {
  const int fd = ConnectionNumber(x_);
  for (;;) {
    // Drain before polling: events Xlib has already read into its queue no longer make the socket
    // readable.
    while (XPending(x_)) {
      XEvent ev;
      XNextEvent(x_, &ev);
      if (ev.type == KeyPress) onInput_(Kind::Key);
      if (ev.type == ButtonPress) onInput_(Kind::Button);
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
  }
}

void XRelay::Stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // The -1 and null resets let Stop run again, or after a partly failed Start.
  for (int& fd : stop_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (x_) {
    if (window_) XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }
  x_ = nullptr;
  window_ = 0;
}

}  // namespace windowsbench
