// The login journey's device: the suite's own radio (the scenario's device host and air, the
// services API in this process) and the login service loaded in this process through its
// entries, as the services host loads it, so the test driver works its windows. Started once
// for a suite.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvwin/driver.h"
#include "logonbroker/resource_ids.h"
#include "pwd_module.h"
#include "radio_scenario.h"
#include "wys/credentials.h"
#include "wys/login_message.h"

namespace logintest {

class LoginJourney : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  static ownradio::RadioScenario& radio() { return *radio_; }
  // The air's account of its stations.
  static std::string Air();
  // A PEAP profile of "CORP" whose credentials the user types (flag bit 2, no password).
  static WYS_Profile PromptProfile(const std::string& name);
  // Stores the profile and asks the service to connect it.
  static WYS_ProfileId StoreAndConnect(const WYS_Profile& profile);
  // The queue thread has taken every message of the login queue and waits for the next.
  static bool QueueSettled();
  // Waits (the device clock moving) for the "Network Login" dialog with its prompt's run
  // handled (and, when given, the prompt of that profile); NULL when none came.
  HWND WaitDialog(int timeoutMs = 30000, const std::u16string& profile = u"");
  HWND WaitDialogFor(const std::u16string& profile) { return WaitDialog(30000, profile); }
  bool WaitDialogGone(int timeoutMs = 30000);
  static HWND Dialog() { return kvwin::FindTopLevel(u"Network Login"); }
  static HWND Item(int id) { return GetDlgItem(Dialog(), id); }
  static void TypeInto(int id, const std::u16string& text);
  // The records the service has received (queue kind 2, credentials), since the suite began.
  static std::vector<WYS_Credentials> Received();
  // Runs WYLogin as a program of the device; its exit code.
  static DWORD RunWyLogin();
  // Every process's debug output on the device so far (the core service's, the login
  // service's in this process, WYLogin's), for a look for what must never be in it.
  static std::string DebugOutput();
  // How many lines of that output hold the text.
  static size_t CountInDebugOutput(const std::string& text);
  // Whether the log taken so far holds the lines in this order.
  ::testing::AssertionResult InOrder(const std::vector<std::u16string>& lines, size_t from = 0);

  static kvtest::TempDevice* device_;
  static ownradio::RadioScenario* radio_;
  static pwdtest::PwdModule* pwd_;
  static DWORD_PTR context_;
  static HANDLE queue_;
};

// The texts the controls of the services host's "Network Login" dialog show (none while no
// such dialog shows). They are read through that process's own loop, which answers within a
// bound of the device clock; the clock moves on in small steps while a read waits, so a
// dialog that closes meanwhile (its loop gone) costs a bounded wait rather than a clock held
// for ever.
std::vector<std::u16string> DialogTexts();

}  // namespace logintest
