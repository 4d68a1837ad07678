// The main of every test program: runs a child function when started as a child,
// otherwise the tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kvtest/kvtest.h"

int main(int argc, char** argv) {
  int rc = kvtest::MaybeRunChild(argc, argv);
  if (rc >= 0) {
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
