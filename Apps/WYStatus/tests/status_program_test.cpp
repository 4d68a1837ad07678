// The WYStatus program as its own process on a device with the core service: the disabled
// check at start, the policy watcher closing it, the single instance, and its versions record.
#include <gtest/gtest.h>

#include "program_process.h"

namespace {

class StatusProgramTest : public kvappstest::ProgramProcessTest {
 protected:
  StatusProgramTest() : ProgramProcessTest(u"WYStatus") {}
  const std::u16string title_ = u"Wireless Status";
};

// Disabled before the start: the box, and the program ends with 0 once it is answered.
TEST_F(StatusProgramTest, DisabledBeforeStartShowsTheBoxAndEnds) { CheckDisabledBeforeStart(title_); }

// Disabled while running: the program ends at the watcher's next round, with 0, also with a
// page shown.
TEST_F(StatusProgramTest, DisabledWhileRunningEndsTheProgram) { CheckDisabledWhileAPageShows(title_); }

// A second start brings the first one forward and ends with 0; the first keeps running. The
// versions record holds the program's file version with its NUL in the size.
TEST_F(StatusProgramTest, SecondInstanceAndVersionRecord) { CheckSecondStartAndVersionRecord(title_); }

}  // namespace
