// The adapter's IP address as the service follows it: the last address state, the flag
// that has the next valid address reported, the release and renewal of the DHCP lease, and
// the IP timer that checks the address while connected.
//
// This is the part of the IP monitor that the API handlers use (DHCP renewal, the profile IP
// check, profile selection); the monitor thread, the address check the timer runs and the
// TCP/IP binding live in Middleware/WYSRV/ipmon, which installs the timer's routine with
// SetIpTimerRoutine (none: the timer only expires).
//
// The state words are plain words shared by the handlers, the connection manager and the
// timer without a lock, as the monitor shares them; the renewal is serialised by the IP lock.
#pragma once

#include <memory>
#include <new>

#include "plat/errors.h"
#include "plat/types.h"

struct WYS_ServiceContext;

// An IP Helper list read with one call in the common case: `call(buffer, &size)` gets room for
// `capacity` bytes first and, while it answers `tooSmall` with a larger size, again with that
// size (three calls at most; each call reads the device's IP model). Returns the last answer;
// `buffer` and `capacity` then hold what the call filled.
template <typename Call>
DWORD ReadWithGrowingBuffer(ULONG& capacity, std::unique_ptr<BYTE[]>& buffer, DWORD tooSmall, Call call) {
  DWORD rc = tooSmall;
  for (int attempt = 0; attempt < 3 && rc == tooSmall; ++attempt) {
    buffer.reset(new (std::nothrow) BYTE[capacity]());
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    ULONG size = capacity;
    rc = call(buffer.get(), &size);
    if (rc == tooSmall) {
      if (size <= capacity) return rc;
      capacity = size;
    }
  }
  return rc;
}

// Last address states.
inline constexpr DWORD WYS_IP_STATE_UNKNOWN = 0;    // unknown, or the adapter was not found
inline constexpr DWORD WYS_IP_STATE_VALID = 1;      // a valid address
inline constexpr DWORD WYS_IP_STATE_AUTONET = 2;    // an automatic private address ("169.")
inline constexpr DWORD WYS_IP_STATE_NONE = 3;       // no address ("0.0.0.0")

// Start of the service: state unknown, no report pending, the IP lock and the IP timer
// made. Stop: the timer disarmed and waited for, the lock deleted.
void IpAddressInit(WYS_ServiceContext* ctx);
void IpAddressRelease();

DWORD GetLastIpState();
void SetLastIpState(DWORD state);
// The report-address flag: the next valid address is posted as a status text.
BOOL GetReportAddressFlag();
void SetReportAddressFlag(BOOL on);

// Releases the DHCP lease of the service's adapter (the IP Helper interface whose name is
// the adapter name); on success sets the report-address flag. FALSE when the adapter has
// no such interface or the release failed.
BOOL ReleaseIpAddress(WYS_ServiceContext* ctx);

// Renews the DHCP lease of the service's adapter under the IP lock. TRUE when a lease came.
BOOL RenewIpAddress(WYS_ServiceContext* ctx);

// The IP timer (one-shot, device clock). Arming re-arms; cancelling an idle timer is fine.
void ArmIpTimer(WYS_ServiceContext* ctx, DWORD ms);
void CancelIpTimer(WYS_ServiceContext* ctx);
// TRUE while the timer is armed (for diagnostics and tests).
BOOL IsIpTimerArmed();

// What an expiry of the IP timer runs (the address check of the IP monitor); NULL: nothing.
// Runs on the NDIS timer thread. Returns the previous routine.
using WysIpTimerRoutine = void (*)(WYS_ServiceContext* ctx);
WysIpTimerRoutine SetIpTimerRoutine(WysIpTimerRoutine routine);
