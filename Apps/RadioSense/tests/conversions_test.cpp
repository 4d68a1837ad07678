// The channel-quality signal level, rounded toward minus infinity.
#include <gtest/gtest.h>

#include "radiosense.h"

namespace {

TEST(RadioSenseConversions, SignalLevelRoundsTowardMinusInfinity) {
  const std::pair<LONG, LONG> cases[] = {{-61, 19},  {-60, 20}, {-100, 0}, {-101, -1}, {-102, -1},
                                         {-103, -2}, {1, 50},   {0, 50},   {-1, 49}};
  for (const auto& [dbm, level] : cases) {
    SCOPED_TRACE(dbm);
    EXPECT_EQ(radiosense::SignalLevel(dbm), level);
  }
  // Cut to 16 bits in the record.
  EXPECT_EQ(WORD(radiosense::SignalLevel(-101)), 0xFFFF);
}

}  // namespace
