// The event history, the network time, the country code text and the link part's OID rows.
#include <cstdio>
#include <cstring>

#include "driver_internal.h"
#include "plat/device.h"
#include "plat/ndis_oids.h"
#include "plat/time.h"
#include "talvex/link.h"
#include "talvex/oid_engine.h"

namespace {

// Milliseconds in 32 bits wrap after about 49.7 days; unsigned differences, such as the one taken
// against ClockSetAt, stay right across the wrap.
ULONG nowMs() {
  ULONG now = 0;
  NdisGetSystemUpTime(&now);
  return now;
}

void debugLine(const char* text) { OutputDebugStringA(text); }

// ---- OID rows ------------------------------------------------------------------------------

NDIS_STATUS queryStatistics(CardContext* card, OidAnswerWriter, void* context) {
  // The whole block goes out whatever the last report's length. A shorter report overwrites only
  // its own bytes, so older values can follow them.
  return OidAnswerNow(context, card->Link.Statistics, kStatisticsBlockSize);
}

// A query buffer of the whole history also switches the recording of key events: on when
// its first u32 is non-zero, off otherwise. A shorter buffer changes nothing.
NDIS_STATUS queryEventHistory(CardContext* card, OidAnswerWriter, void* context) {
  OidPendingView view{};
  if (OidPending(context, &view) && view.Length >= kEventHistorySize)
    card->Link.KeyEventRecording = view.Values[0] != 0 ? TRUE : FALSE;
  // Entries go out in slot order, so once the ring has wrapped the oldest is not first; Sequence
  // gives the order.
  return OidAnswerNow(context, card->Link.Events.Entries, kEventHistorySize);
}

NDIS_STATUS queryNetworkTime(CardContext* card, OidAnswerWriter, void* context) {
  uint8_t value[4];
  LinkStore32(value, card->Link.NetworkTimeSetting);
  return OidAnswerNow(context, value, sizeof value);
}

// 0 and 1 are taken; other values are accepted and change nothing.
NDIS_STATUS setNetworkTime(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  if (args.Value <= 1) card->Link.NetworkTimeSetting = args.Value;
  return NDIS_STATUS_SUCCESS;
}

const OidQueryRow kLinkQueries[] = {
    {OID_TALVEX_RADIO_STATISTICS, queryStatistics, OidWriterKind::Buffer, kStatisticsBlockSize},
    {OID_TALVEX_EVENT_HISTORY, queryEventHistory, OidWriterKind::Buffer, kEventHistorySize},
    {OID_TALVEX_NETWORK_TIME, queryNetworkTime, OidWriterKind::U32, 4},
};

const OidSetRow kLinkSets[] = {
    {OID_TALVEX_NETWORK_TIME, 0, 4, setNetworkTime, OidSetCompletionKind::Generic},
};

}  // namespace

const OidTable kLinkOidTable{kLinkQueries, sizeof kLinkQueries / sizeof kLinkQueries[0], kLinkSets,
                             sizeof kLinkSets / sizeof kLinkSets[0]};

// ---- Event history -------------------------------------------------------------------------

ULONG EventRingAdd(CardContext* card, ULONG category, ULONG code, ULONG argument1, ULONG argument2, ULONG argument3) {
  EventHistory& h = card->Link.Events;
  const ULONG tick = nowMs();
  EventHistoryEntry& e = h.Entries[h.Next % kEventHistoryEntries];
  NdisZeroMemory(&e, sizeof e);
  // Taken before Total is raised, so numbering starts at 0 and Total is the number the next entry
  // will get.
  e.Sequence = h.Total;
  e.Tick = tick;
  e.Category = category;
  e.Code = code;
  e.Argument1 = argument1;
  e.Argument2 = argument2;
  e.Argument3 = argument3;
  if (h.Total == 0) h.FirstTick = tick;
  h.Next = (h.Next + 1) % kEventHistoryEntries;
  ++h.Total;
  // The frame's summary of the last entry.
  ++card->EventCount;
  card->LastEvent[0] = category;
  card->LastEvent[1] = code;
  card->LastEvent[2] = argument1;
  return tick;
}

// ---- Life ----------------------------------------------------------------------------------

void LinkInit(CardContext* card) {
  // A registry value above 1 becomes 0; SetClockFromNetworkTime acts only on 1.
  card->Link.NetworkTimeSetting = card->Parms.NetworkTime <= 1 ? card->Parms.NetworkTime : 0;
  const RegistryString& code = card->Parms.CountryCode;
  // CardStoreCountryCode looks at the old pointer and size, so the link state must be zeroed
  // before this first store.
  if (code.Buffer && code.Length) CardStoreCountryCode(card, static_cast<const uint8_t*>(code.Buffer), code.Length);
}

void LinkRelease(CardContext* card) {
  if (card->Link.CountryCode) {
    NdisZeroMemory(card->Link.CountryCode, card->Link.CountryCodeSize);
    NdisFreeMemory(card->Link.CountryCode, card->Link.CountryCodeSize, 0);
  }
  // With pointer and sizes cleared, a second release does nothing and a later store allocates
  // anew.
  card->Link.CountryCode = nullptr;
  card->Link.CountryCodeLength = card->Link.CountryCodeSize = 0;
}

void CardStoreCountryCode(CardContext* card, const uint8_t* bytes, ULONG n) {
  LinkState& l = card->Link;
  // The block only grows. After a 6-byte code, a 4-byte one from a trap leaves CountryCodeSize at
  // 6 and sets CountryCodeLength to 4, with two old bytes behind it, so readers must go by the
  // length.
  if (l.CountryCodeSize < n) {
    if (l.CountryCode) {
      NdisZeroMemory(l.CountryCode, l.CountryCodeSize);
      NdisFreeMemory(l.CountryCode, l.CountryCodeSize, 0);
    }
    l.CountryCode = nullptr;
    l.CountryCodeLength = l.CountryCodeSize = 0;
    if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&l.CountryCode), n, kTagCountryCode) !=
        NDIS_STATUS_SUCCESS) {
      // The former code is already gone here: a failed allocation leaves no country code, with
      // length and size 0.
      l.CountryCode = nullptr;
      return;
    }
    l.CountryCodeSize = n;
  }
  if (n) NdisMoveMemory(l.CountryCode, bytes, n);
  l.CountryCodeLength = n;
}

// ---- Network time --------------------------------------------------------------------------

void NetworkTimeToSystemTime(ULONG seconds, SYSTEMTIME* out) {
  // 951786061 gives 11016 days and a rest of 3661, thus 01:01:01. The years 1970 to 1999 take
  // 10957 days and leave 59; January takes 31, and the 28 left fit into a leap February, so the
  // date is 2000-02-29. (11016 + 4) % 7 is 2, a Tuesday.
  ULONG days = seconds / 86400;
  const ULONG rest = seconds % 86400;
  NdisZeroMemory(out, sizeof *out);
  out->wDayOfWeek = WORD((days + 4) % 7);  // 1970-01-01 was a Thursday
  out->wHour = WORD(rest / 3600);
  out->wMinute = WORD(rest / 60 % 60);
  out->wSecond = WORD(rest % 60);
  // The century rule matters in this range: 32 bits of seconds reach into 2106, and 2100 is not a
  // leap year.
  auto leap = [](ULONG y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  ULONG year = 1970;
  for (;;) {
    const ULONG inYear = leap(year) ? 366 : 365;
    if (days < inYear) break;
    days -= inYear;
    ++year;
  }
  static const UCHAR kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  ULONG month = 0;
  for (;; ++month) {
    const ULONG inMonth = kMonthDays[month] + (month == 1 && leap(year) ? 1 : 0);
    if (days < inMonth) break;
    days -= inMonth;
  }
  out->wYear = WORD(year);
  out->wMonth = WORD(month + 1);
  out->wDay = WORD(days + 1);
}

void CardLinkAuthenticated(CardContext* card) {
  // A handshake reported after the link was lost must not mark the link authenticated.
  if (card->CardState != CARD_STATE_ASSOCIATED) return;
  card->Link.Authenticated = TRUE;
}

namespace {

// The device clock's date as seconds since 1970 (0 before 1970).
LONGLONG deviceSeconds() {
  LARGE_INTEGER now{};
  NdisGetCurrentSystemTime(&now);
  constexpr LONGLONG kEpoch1970 = 116444736000000000LL;  // 100-ns units from 1601 to 1970
  return now.QuadPart > kEpoch1970 ? (now.QuadPart - kEpoch1970) / 10000000LL : 0;
}

void refuse(CardContext* card, ULONG seconds, const char* why) {
  ++card->Link.ClockRefusals;
  char line[160];
  std::snprintf(line, sizeof line, "TALVEX: network time %lu not used: %s", static_cast<unsigned long>(seconds), why);
  debugLine(line);
}

}  // namespace

BOOLEAN SetClockFromNetworkTime(CardContext* card, ULONG seconds) {
  LinkState& l = card->Link;
  if (l.NetworkTimeSetting != 1 || seconds == 0) return FALSE;
  // When a handshake follows link up, the attempt made at link up ends here. While ClockSettings
  // is 0, each statistics report tries again with the latest network time, so the clock is set
  // after CardLinkAuthenticated.
  if (card->CardState != CARD_STATE_ASSOCIATED || !l.Authenticated) {
    refuse(card, seconds, "the link is not authenticated");
    return FALSE;
  }
  const LONGLONG before = deviceSeconds();
  // The first setting has no step limit, as a device clock may start years off. Later steps are
  // limited both ways, in signed 64 bits so that a step back stays negative.
  if (l.ClockSettings != 0) {
    const LONGLONG step = LONGLONG(seconds) - before;
    if (step > LONGLONG(kNetworkTimeMaxStepSeconds) || step < -LONGLONG(kNetworkTimeMaxStepSeconds)) {
      refuse(card, seconds, "step too large");
      return FALSE;
    }
  }
  SYSTEMTIME time;
  NetworkTimeToSystemTime(seconds, &time);
  // The network time has whole seconds only; starting at the half second keeps a dropped fraction
  // from costing more than half a second.
  time.wMilliseconds = 500;
  if (!SetSystemTime(&time)) {
    refuse(card, seconds, "the device clock refused it");
    return FALSE;
  }
  // Counted only after success: a refused first attempt leaves the step limit off and the next
  // statistics report free to retry. ClockSetAt then spaces the later settings by
  // kNetworkTimeResetMs.
  ++l.ClockSettings;
  l.ClockSetAt = nowMs();
  char line[200];
  std::snprintf(line, sizeof line,
                "TALVEX: device clock set from network time %lu (%04u-%02u-%02u %02u:%02u:%02u UTC), was %lld",
                static_cast<unsigned long>(seconds), time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                time.wSecond, static_cast<long long>(before));
  debugLine(line);
  return TRUE;
}
