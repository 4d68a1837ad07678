// Filling the radio operation table for the service's radio type.
#include <gtest/gtest.h>

#include <cstring>

#include "plat/errors.h"
#include "radio_fixture.h"
#include "wys/radio_oids.h"

namespace {

using radiotest::FakeChannel;

void Configure(WYS_ServiceContext*, const WYS_Profile*) {}

// Every slot of the table, as raw pointers in order.
std::vector<const void*> Slots(const WYS_RadioOps& ops) {
  std::vector<const void*> slots(WYS_RADIO_OPS_SLOTS);
  std::memcpy(slots.data(), reinterpret_cast<const BYTE*>(&ops) + offsetof(WYS_RadioOps, Ral_Nop),
              WYS_RADIO_OPS_SLOTS * sizeof(void*));
  return slots;
}

TEST(RadioTable, SlotsSitInTheirOrder) {
  EXPECT_EQ(offsetof(WYS_RadioOps, Ral_Nop), 8u);
  EXPECT_EQ(offsetof(WYS_RadioOps, Ral_ApiGetCountrySuperset), 8u + 7 * sizeof(void*));
  EXPECT_EQ(offsetof(WYS_RadioOps, Ral_ApiGetStatistics), 8u + 21 * sizeof(void*));
  EXPECT_EQ(offsetof(WYS_RadioOps, Ral_ConfigureForProfile), 8u + 27 * sizeof(void*));
}

TEST(RadioTable, TalvexFillsEverySlotAndTakesTheServicesProfileSlot) {
  WYS_RadioOps ops;
  std::memset(&ops, 0xFF, sizeof(ops));
  SetLastError(0);
  EXPECT_EQ(RalSelectForRadioType(WYS_RADIO_TYPE_TALVEX, &ops, Configure), TRUE);
  EXPECT_EQ(ops.dwReserved, 0u);
  for (size_t i = 0; i < WYS_RADIO_OPS_SLOTS; ++i) EXPECT_NE(Slots(ops)[i], nullptr) << "slot " << i + 1;
  EXPECT_EQ(ops.Ral_ConfigureForProfile, &Configure);
  WYS_RadioOps direct;
  RalInitTalvex(&direct, Configure);
  EXPECT_EQ(Slots(direct), Slots(ops));
}

TEST(RadioTable, AnUndrivenRadioTypeReportsNotSupportedCleanly) {
  for (DWORD type : {DWORD(0), DWORD(3), DWORD(7)}) {
    SCOPED_TRACE(type);
    WYS_RadioOps ops;
    std::memset(&ops, 0xFF, sizeof(ops));
    SetLastError(0);
    EXPECT_EQ(RalSelectForRadioType(type, &ops, Configure), FALSE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    for (size_t i = 0; i < WYS_RADIO_OPS_SLOTS; ++i) ASSERT_NE(Slots(ops)[i], nullptr) << "slot " << i + 1;
    EXPECT_EQ(ops.Ral_ConfigureForProfile, &Configure);

    FakeChannel loopback, adapter;
    wys::RadioContext radio;
    radio.loopback = &loopback;
    radio.adapter = &adapter;
    std::vector<BYTE> buffer(40960, 0);
    auto request = [&] { return wys::RadioRequest{buffer.data(), 40960, 24}; };
    using ApiSized = void (*)(wys::RadioContext*, wys::RadioRequest*, DWORD);
    for (ApiSized slot : {ops.Ral_GetCaps, ops.Ral_ApiGetCountryCode, ops.Ral_ApiGetCountryList,
                          ops.Ral_ApiGetCountrySuperset, ops.Ral_ApiGetChannel, ops.Ral_ApiGetStatistics,
                          ops.Ral_ApiGetRssi, ops.Ral_ApiGetRetries}) {
      wys::RadioRequest r = request();
      slot(&radio, &r, 40960);
      EXPECT_EQ(r.status, 0xC00000BBu);
    }
    using Api = void (*)(wys::RadioContext*, wys::RadioRequest*);
    for (Api slot : {ops.Ral_ApiSetChannel, ops.Ral_ApiSetMandatoryAp, ops.Ral_ApiGetMandatoryAp,
                     ops.Ral_ApiSetVoiceMode}) {
      wys::RadioRequest r = request();
      slot(&radio, &r);
      EXPECT_EQ(r.status, 0xC00000BBu);
    }
    const DWORD value = 1;
    WYS_Profile profile{};
    profile.dwSmartScan = 1;
    profile.dwChannelMask24 = 1;
    char code[4] = {'U', 'S', 0, 0};
    DWORD words[64], n = 5;
    BYTE list[2048];
    EXPECT_FALSE(ops.Ral_SetCountryCode(&radio, code));
    EXPECT_FALSE(ops.Ral_GetApCountryCode(&radio, &loopback, code, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ops.Ral_GetCountryList(&radio, &loopback, list, &n));
    EXPECT_FALSE(ops.Ral_GetFrequencyList(&radio, &loopback, words, &n));
    EXPECT_FALSE(ops.Ral_SetBand(&radio, 7));
    EXPECT_FALSE(ops.Ral_Set80211dMode(&radio, 1));
    EXPECT_FALSE(ops.Ral_SetFrequency(&radio, &value));
    EXPECT_FALSE(ops.Ral_SetScanFrequencies(&radio, &profile));
    EXPECT_FALSE(ops.Ral_GetChannel(&radio, &loopback, words, &n));
    EXPECT_FALSE(ops.Ral_SetTxPower(&radio, &value, 1));
    EXPECT_FALSE(ops.Ral_SetNetworkTime(&radio, 1));
    EXPECT_FALSE(ops.Ral_DeviceCommand(&radio));
    EXPECT_EQ(ops.Ral_DeviceCommandDirect(&radio), 0xC00000BBu);
    ops.Ral_Nop(&radio);
    ops.Ral_Unused11(&radio);
    EXPECT_TRUE(loopback.calls.empty()) << "nothing is sent to a radio this build does not drive";
    EXPECT_TRUE(adapter.calls.empty());
  }
}

TEST(RadioTable, NullTableIsRefused) {
  SetLastError(0);
  EXPECT_EQ(RalSelectForRadioType(WYS_RADIO_TYPE_TALVEX, nullptr, Configure), FALSE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
