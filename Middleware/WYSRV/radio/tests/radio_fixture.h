// The TALVEX table over two recorded channels (loop-back and adapter), for the slot tests.
#pragma once

#include <gtest/gtest.h>

#include "fake_channel.h"
#include "wys/radio_ops.h"

namespace radiotest {

class TalvexTest : public ::testing::Test {
 protected:
  TalvexTest() {
    RalInitTalvex(&ops, nullptr);
    radio.loopback = &loopback;
    radio.adapter = &adapter;
  }

  FakeChannel loopback;
  FakeChannel adapter;
  wys::RadioContext radio;
  WYS_RadioOps ops{};
};

}  // namespace radiotest
