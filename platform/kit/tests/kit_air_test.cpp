// The kit against the air: a test protocol in the role of the core service drives the kit,
// whose protocol driver is bound to an adapter that carries the air's test station.
#include <gtest/gtest.h>

#include <algorithm>
#include "kit_bench_fixture.h"
#include "kit_test_fixture.h"
#include "plat/ackit_test.h"

namespace {

using namespace plat::air;
using kittest::KitAir;

// WPA2-PSK with the right pass phrase: the four-way handshake runs through the kit, the
// pairwise and group keys reach the adapter, the port is authenticated and data passes.
TEST_F(KitAir, Wpa2PskRightKeyConnectsAndDataPasses) {
  startPsk(Security::Wpa2Psk, "correct horse battery", "correct horse battery");
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
  EXPECT_TRUE(air_->station().authorized);
  // Pairwise key (transmit, pairwise), then the group key with its RSC.
  auto keys = adapter_->keyIndexes();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0] & 0xC0000000u, 0xC0000000u);
  EXPECT_EQ(keys[1] & 0xE0000000u, 0x20000000u);
  // Each status is delivered before the state change that depends on it.
  auto notes = service_->notes();
  size_t group = notes.size(), authenticated = notes.size();
  for (size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].kind == AC_PORT_CHANGE_STATUS && notes[i].status == AC_PORT_STATUS_GROUP_KEY) group = i;
    if (notes[i].kind == AC_PORT_CHANGE_STATE && notes[i].state == AC_PORT_STATE_AUTHENTICATED) authenticated = i;
  }
  ASSERT_LT(authenticated, notes.size());
  EXPECT_LT(group, authenticated);
  uint32_t mode = 0;
  EXPECT_EQ(acPortGetAuthMode(service_->port(), &mode), AC_OK);
  EXPECT_EQ(mode, uint32_t(AC_PORT_AUTH_MODE_11i_PSK));
}

// WPA with TKIP: the group key comes in the group-key handshake.
TEST_F(KitAir, WpaPskTkipConnectsThroughTheGroupKeyHandshake) {
  startPsk(Security::WpaPsk, "tkip pass phrase", "tkip pass phrase", Cipher::Tkip);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_GROUP_KEY));
}

// A wrong pass phrase: the access point drops message 2 and sends message 1 again, the
// port reports the repeated first messages, then the disconnect and the failed state; no
// key reaches the adapter and no data passes.
TEST_F(KitAir, WrongPskEndsInAFailedHandshake) {
  startPsk(Security::Wpa2Psk, "the right pass phrase", "not the right phrase");
  ASSERT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_UNAUTHENTICATED; }, 20000));
  auto statuses = service_->statuses();
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), uint32_t(AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE)), 2);
  EXPECT_EQ(service_->status(), uint32_t(AC_PORT_STATUS_RSN_DISCONNECT));
  EXPECT_TRUE(adapter_->keyIndexes().empty());
  EXPECT_FALSE(air_->station().authorized);
  EXPECT_FALSE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
}

}  // namespace
