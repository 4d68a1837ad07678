// The current local time for the date and time pictures: the device clock's.
#include "calendar.h"
#include "plat/time.h"
#include "plat/timefmt.h"

namespace plat::cal {

void CurrentLocalTime(SYSTEMTIME* t) { GetLocalTime(t); }

}  // namespace plat::cal
