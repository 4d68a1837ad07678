// The current local time for the date and time pictures.
//
// The device clock defines GetLocalTime. When the build links it (KV_TEXT_HAS_CLOCK), the
// call goes straight to it; otherwise the reference is weak and, with no clock linked in,
// the host's real-time clock shifted by the device's time-zone bias stands in.
#include <ctime>

#include "calendar.h"
#include "plat/timefmt.h"

#if KV_TEXT_HAS_CLOCK
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
#else
void GetLocalTime(LPSYSTEMTIME lpSystemTime) __attribute__((weak));
#endif

namespace plat::cal {

#if !KV_TEXT_HAS_CLOCK
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

void hostLocalTime(SYSTEMTIME* t) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ticks = kUnixEpochTicks + ts.tv_sec * kTicksPerSecond + ts.tv_nsec / 100;
  FILETIME utc{static_cast<DWORD>(static_cast<uint64_t>(ticks)), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  FILETIME local;
  if (!FileTimeToLocalFileTime(&utc, &local)) local = utc;
  FileTimeToSystemTime(&local, t);
}

}  // namespace
#endif

void CurrentLocalTime(SYSTEMTIME* t) {
#if KV_TEXT_HAS_CLOCK
  GetLocalTime(t);
#else
  if (&GetLocalTime != nullptr) GetLocalTime(t);
  else hostLocalTime(t);
#endif
}

}  // namespace plat::cal
