// A person at the live windows, for the programs' journeys under Xvfb: an X server of the
// test's own, this process's live windows shown on it, and taps, double taps, taps and holds,
// keys and typed text sent to a top-level window's X window at points of its client area (the
// caption bar the X window shows above it accounted for). Everything reaches the programs as
// X events only; the waits are bounded and never move the device clock.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/driver.h"
#include "plat/windows.h"

namespace kvtest {

class LiveScreen {
 public:
  explicit LiveScreen(int scale = 2) : scale_(scale) {}
  ~LiveScreen() { Stop(); }
  LiveScreen(const LiveScreen&) = delete;
  LiveScreen& operator=(const LiveScreen&) = delete;

  // Starts Xvfb, connects to it and shows this process's windows there. False with the
  // reason in error().
  bool Start();
  // Ends the live windows, the connection and the server.
  void Stop();
  const std::string& error() const { return error_; }
  XClient& x() { return x_; }
  int scale() const { return scale_; }

  // The X window showing a top-level window once the server shows it (0 when it does not
  // within timeoutMs of real time).
  XWindowId Live(HWND top, int timeoutMs = 20000);
  // The X pixel of a point of the top-level window's client area, inside its X window (the
  // caption bar's height above it read from the X window's size); false without a shown X
  // window of the window's size.
  bool PixelOf(HWND top, POINT client, XWindowId* w, int* x, int* y);
  // A point of the top-level window's client area at the centre of a control (or a part of
  // it given in the control's client coordinates).
  static POINT CentreOf(HWND top, HWND control);
  static POINT PartOf(HWND top, HWND control, const RECT& part);

  // The left button pressed at a point of the client area (a tap); twice within the double-tap
  // time (a double tap); the right button (the tap and hold). False without a shown X window.
  bool TapAt(HWND top, POINT client);
  bool Tap(HWND top, HWND control) { return TapAt(top, CentreOf(top, control)); }
  bool DoubleTapAt(HWND top, POINT client);
  bool HoldAt(HWND top, POINT client);
  // A tap on a caption button of the window (its close box, "ok", help): in the caption bar
  // its X window shows above it, or, for a full-screen window whose caption is the task bar's,
  // in the task bar's X window once the bar shows the window in front (the device's task bar
  // when this process has one, else one this screen starts on a thread of its own). False
  // when the window has no such button or the bar does not show it.
  bool TapCaptionButton(HWND top, kvwin::CaptionButton which);
  bool TapCloseBox(HWND top) { return TapCaptionButton(top, kvwin::CaptionButton::Close); }
  // A tap on the title of the window's caption, wherever it is shown (as above).
  bool TapCaptionTitle(HWND top);
  // Key presses with modifiers held (X's masks), and text typed, into the top-level window's
  // X window (the keys go to its focus).
  bool Keys(HWND top, const std::vector<XKeySymbol>& keys, unsigned modifiers = 0);
  bool Type(HWND top, const std::string& text);

  // Pictures of the screen around the window at 1x and 3x into $KV_SNAPSHOT_DIR as
  // NAME@1x.png and NAME@3x.png when it is set (nothing otherwise); false when one could not
  // be written.
  static bool Snap(HWND top, const std::string& name);

 private:
  // The X window of a top-level window and the caption bar's height it shows above the client
  // area, once its size follows the window's.
  bool Bar(HWND top, XWindowId* w, int* bar);

  // The task bar's window in this process, started on taskBar_ when there was none.
  HWND TaskBar();
  // Where the window's caption is shown: its X window and the point of a button (or of the
  // title, `title`) there in device pixels.
  bool CaptionPoint(HWND top, bool title, kvwin::CaptionButton which, XWindowId* w, POINT* at);

  int scale_;
  Xvfb xvfb_;
  XClient x_;
  std::thread taskBar_;
  bool live_ = false;
  std::string error_;
};

}  // namespace kvtest
