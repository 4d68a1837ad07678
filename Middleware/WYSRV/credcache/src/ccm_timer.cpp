// The cache timer: when cached credentials expire (an interval, or the next of up to four
// times of day), on the device clock, in 64-bit arithmetic.
#include "ccm_internal.h"
#include "plat/timefmt.h"
#include "wys/service_codes.h"
#include "wysrv/credential_cache.h"
#include "wysrv/service_queues.h"

namespace {

// Turns a profile's cache options into minutes, keeps the resulting expiry as an absolute UTC time
// in the shared state, and runs an NDIS timer towards it. When the timer fires, the callback only
// posts an event to the cache manager's queue. The stored expiry outlives the timer, so the
// remaining wait can be recomputed or the expiry tested later.
constexpr ULONGLONG kFileTimePerMinute = 600000000ull;  // 100-ns units
constexpr ULONGLONG kFileTimePerMs = 10000ull;
constexpr DWORD kMinutesPerDay = 1440;

}  // namespace

// The high byte is the hour and the low byte the minute: 0x0D1E is 13:30, or 810. At 14:00 (840)
// the result is 1440 - 840 + 810 = 1410. On FALSE, *minutes is untouched.
BOOL CcmMinutesUntil(DWORD word, const SYSTEMTIME& now, DWORD* minutes) {
  if (word == WYS_PROMPT_TIME_EMPTY || word > 0xFFFFu) return FALSE;
  const DWORD hour = word >> 8, minute = word & 0xFF;
  if (hour > 23 || minute > 59) return FALSE;
  const DWORD at = hour * 60 + minute;
  const DWORD current = DWORD(now.wHour) * 60 + now.wMinute;
  if (at > current)
    *minutes = at - current;
  else if (at == current)
    *minutes = 0;
  else
    *minutes = kMinutesPerDay - current + at;
  return TRUE;
}

// Zero means no timer. The interval option wins over times of day, and those need a valid first
// slot.
DWORD CcmTimerMinutes(const WYS_Profile& profile, const SYSTEMTIME& localNow) {
  if (profile.dwCacheOpts & WYS_CACHE_PROMPT_INTERVAL) {
    const DWORD rt = profile.dwCacheRT;
    if (rt == WYS_CACHE_RT_NONE) return 0;
    return rt > CCM_CACHE_RT_MAX_MINUTES ? CCM_CACHE_RT_MAX_MINUTES : rt;
  }
  if (!(profile.dwCacheOpts & WYS_CACHE_PROMPT_ABSOLUTE)) return 0;
  DWORD m = 0;
  if (!CcmMinutesUntil(profile.dwPromptTime[0], localNow, &m)) return 0;
  // A first slot equal to the current minute means tomorrow; later slots that match it are
  // skipped.
  if (m == 0) m = kMinutesPerDay;
  for (size_t i = 1; i < WYS_PROMPT_TIME_COUNT; ++i) {
    DWORD other = 0;
    if (CcmMinutesUntil(profile.dwPromptTime[i], localNow, &other) && other != 0 && other < m) m = other;
  }
  return m;
}

ULONGLONG CcmNowFileTime() {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

VOID CcmTimerCallback(PVOID, PVOID context, PVOID, PVOID) {
  PostServiceMessage(static_cast<WYS_ServiceContext*>(context), WYS_QUEUE_CCM, CCM_EVENT_ON_TIMER, 0, nullptr);
}

namespace ccm {

void CancelCacheTimer() {
  CredentialCacheState& s = CcmState();
  if (s.timerMade) {
    BOOLEAN cancelled = FALSE;
    NdisCancelTimer(&s.timer, &cancelled);
  }
  s.timerArmed = 0;
}

void ArmCacheTimer() {
  CredentialCacheState& s = CcmState();
  if (!s.hasProfile || !TableUserLoggedOn()) return;
  const WYS_Profile& p = s.profile;
  if (!(p.dwCacheOpts & WYS_CACHE_PROMPT_TIMED) || !CcmHasCachedCredentials(p.pszProfileID)) return;
  SYSTEMTIME local{};
  GetLocalTime(&local);
  const DWORD m = CcmTimerMinutes(p, local);
  if (m == 0) return;
  // Needs 64 bits: 30 minutes is already 18,000,000,000 units.
  s.expiry = CcmNowFileTime() + ULONGLONG(m) * kFileTimePerMinute;
  CancelCacheTimer();
  if (!s.timerMade) return;
  s.timerArmed = 1;
  NdisSetTimer(&s.timer, UINT(ULONGLONG(m) * 60000ull));
}

// Keeps the stored expiry and sets the timer for what is left; FALSE when it has passed or the
// wait exceeds 32-bit milliseconds.
BOOL RearmCacheTimer() {
  CredentialCacheState& s = CcmState();
  const ULONGLONG now = CcmNowFileTime();
  if (now != 0 && s.expiry > now) {
    const ULONGLONG ms = (s.expiry - now) / kFileTimePerMs;
    if (ms <= 0xFFFFFFFFull && s.timerMade) {
      CancelCacheTimer();
      s.timerArmed = 1;
      NdisSetTimer(&s.timer, UINT(ms));
      return TRUE;
    }
  }
  s.timerArmed = 0;
  return FALSE;
}

// An unreadable clock (0) counts as expired.
BOOL IsCacheExpired() {
  const ULONGLONG now = CcmNowFileTime();
  return now == 0 || now > CcmState().expiry ? TRUE : FALSE;
}

}  // namespace ccm
