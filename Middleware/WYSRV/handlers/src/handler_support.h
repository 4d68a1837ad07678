// Helpers the API handlers share: reading the request's GUID texts, answering
// with any status, posting service events, the service's stores, and records that are wiped
// when they go (profiles, options and credentials hold secrets).
#pragma once

#include <cstring>

#include "kvcrypto/wipe.h"
#include "plat/ndis.h"
#include "plat/types.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wys/profile_store.h"
#include "wysrv/api_call.h"
#include "wysrv/service_queues.h"

namespace wyshandlers {

// A record on the stack, zero at first and wiped when it goes.
template <class T>
struct Wiped {
  T v;
  Wiped() { std::memset(&v, 0, sizeof v); }
  ~Wiped() { kvcrypto::SecureWipe(&v, sizeof v); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
};

// Sets the record's status and information words as they are (radio operations, lists).
void SetAnswer(WysApiCall& call, DWORD status, DWORD information);

// Copies the 40-unit GUID text field at `offset` of the request data into out (40 units,
// always terminated). 0 when it is a braced GUID text, else 0xC0010015.
DWORD ReadGuidText(const WysApiCall& call, DWORD offset, WCHAR* out);

// The service's profile store; NULL (the call answered 0xC0000001) when there is none.
wys::ProfileStore* StoreOf(WysApiCall& call);

// For handlers that change the store and then tell a worker thread: while the service is
// disabled nothing can be posted, so the call is refused (5206) before anything changes.
// TRUE when the service is enabled.
BOOL RequireService(WysApiCall& call);

// Posts a service event. 0 when it is queued; otherwise the call is answered with the
// post's failure (5206 disabled, 0xC000009A queue full, ...) and that status is returned.
DWORD PostEvent(WysApiCall& call, DWORD kind, DWORD code, const void* data = nullptr, DWORD length = 0);
// Posts an event whose data is a profile's 40-unit GUID text (80 bytes).
DWORD PostProfileEvent(WysApiCall& call, DWORD kind, DWORD code, const WCHAR* guid);

// Room for the events a handler posts once it changed the store, taken before it changes
// anything: the change and its events happen together or not at all. Reserve waits a
// bounded time for a lagging worker thread to free a buffer, leaving the service lock
// meanwhile, so reserve before taking any other lock. Buffers not posted go back when the
// room goes.
class EventRoom {
 public:
  explicit EventRoom(WysApiCall& call) : call_(call) {}
  ~EventRoom();
  EventRoom(const EventRoom&) = delete;
  EventRoom& operator=(const EventRoom&) = delete;

  // Reserves a buffer of the kind. FALSE, the call answered with the failure (5206
  // disabled, 0xC000009A still full after the wait), when none could be had.
  BOOL Reserve(DWORD kind);
  // Posts into the oldest buffer reserved for the kind; without one, posts as PostEvent
  // does and answers the call with a failure. 0 when posted.
  DWORD Post(DWORD kind, DWORD code, const void* data = nullptr, DWORD length = 0);
  // Posts an event whose data is a profile's 40-unit GUID text (80 bytes).
  DWORD PostProfile(DWORD kind, DWORD code, const WCHAR* guid);

 private:
  static constexpr DWORD kMaxSlots = 4;
  struct Slot {
    DWORD kind;
    WYS_ServiceMessage* message;
  };
  WysApiCall& call_;
  Slot slots_[kMaxSlots] = {};
};

// The SSID record of a profile's SSID as the radio receives it: the length in characters
// (at most 32) and the characters in the system's narrow code page.
void ProfileSsidRecord(const WYS_Profile& profile, NDIS_802_11_SSID* ssid);

// TRUE when the profile gets its address by DHCP.
inline bool UsesDhcp(const WYS_Profile& p) { return p.dwDHCP == WYS_DHCP_ON; }

}  // namespace wyshandlers
