// The agent's tests over a running device: one device with the radio for a whole suite, the
// air's network named with characters that XML escapes, the device's clock held by the test,
// and the plug-in loaded afresh for every case.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "agent_harness.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/agentlog.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/timefmt.h"
#include "radio_device.h"

namespace agenttest {

// The air's network and its name as the documents write it.
inline constexpr char kSsid[] = "Q&A <lab>";
inline constexpr char kSsidXml[] = "Q&amp;A &lt;lab&gt;";
inline constexpr char16_t kRadio[] = u"PCCARD\\TALVEX1";
inline constexpr char kCardMac[] = "00:1C:7A:4B:10:01";
inline constexpr char kApMac[] = "02:4B:56:00:00:01";

// The device's date when the suite starts.
inline SYSTEMTIME SuiteDate() {
  SYSTEMTIME t = {};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 15;
  t.wHour = 2;
  t.wMinute = 15;
  return t;
}

// "%.4d%.2d%.2d%.2d%.2d%.2d" of the device's UTC time plus `base` seconds.
inline std::string AgentStamp(LONG base, bool dashed = false) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  ULONGLONG t = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  t += ULONGLONG(LONGLONG(base) * 10000000LL);
  ft.dwLowDateTime = DWORD(t);
  ft.dwHighDateTime = DWORD(t >> 32);
  FileTimeToSystemTime(&ft, &st);
  char text[48];  // room for any field value a SYSTEMTIME can hold
  std::snprintf(text, sizeof text, dashed ? "%.4d-%.2d-%.2d %.2d:%.2d:%.2d" : "%.4d%.2d%.2d%.2d%.2d%.2d", st.wYear,
                st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return text;
}

class AgentOnDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_ = new kvtest::TempDevice;
    radio_ = new radiodevice::RadioDevice;
    api_ = new radiodevice::ServicesApi;
    error_.clear();
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    const SYSTEMTIME date = SuiteDate();
    SetSystemTime(&date);
    std::string error;
    if (!plat::air::ChangeAir(
            [](plat::air::AirState& air, std::string*) {
              air.accessPoints.at(0).ssid = kSsid;
              return true;
            },
            &error)) {
      error_ = "the air: " + error;
      return;
    }
    if (!radio_->Start(&error_)) return;
    if (!api_->Load()) error_ = "the services API did not load";
  }
  static void TearDownTestSuite() {
    delete api_;
    EXPECT_TRUE(radio_->Stop()) << radio_->host().Log();
    delete radio_;
    delete device_;
  }
  void SetUp() override {
    ASSERT_TRUE(error_.empty()) << error_;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, agent::kPluginKey);
    kvtest::SetText(u"Software\\Ordane\\QDA", u"timebase", u"0");
    agent_.ClearTrace();
    ASSERT_TRUE(agent_.Load()) << "error " << GetLastError();
  }
  void TearDown() override {
    if (initialised_) {
      EXPECT_EQ(agent_.Terminate(), PLUGIN_S_OK);
    }
    agent_.Unload();
  }

  // Writes the plug-in key and initialises the plug-in.
  void Start(const std::u16string& instance = u"Unit 1",
             const std::vector<std::pair<std::u16string, kvtest::RegValue>>& more = {}) {
    ASSERT_TRUE(agent::WritePluginKey(instance, kRadio, more));
    ASSERT_EQ(agent_.Initialize(), PLUGIN_S_OK);
    initialised_ = true;
  }
  void Stop() {
    ASSERT_EQ(agent_.Terminate(), PLUGIN_S_OK);
    initialised_ = false;
  }

  static void Join() {
    std::string error;
    ASSERT_TRUE(radiodevice::Join(*api_, &error, kSsid)) << error;
  }
  // The service's connection manager joins the network itself and keeps the radio there.
  static void Connect() {
    std::string error;
    ASSERT_TRUE(radiodevice::Connect(*radio_, *api_, &error, kSsid)) << error;
  }
  static void Leave() {
    std::string error;
    ASSERT_TRUE(radiodevice::Leave(*api_, &error)) << error;
  }
  static void Signal(int rssi) {
    std::string error;
    ASSERT_TRUE(radiodevice::SetSignal(*api_, rssi, &error)) << error;
  }

  static inline kvtest::TempDevice* device_ = nullptr;
  static inline radiodevice::RadioDevice* radio_ = nullptr;
  static inline radiodevice::ServicesApi* api_ = nullptr;
  static inline std::string error_;
  agent::Agent agent_;
  bool initialised_ = false;
};

}  // namespace agenttest
