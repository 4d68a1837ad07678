// The power manager: the device's system power state ("on", "suspend", ...), the power
// state of power-managed devices (D0 full on .. D4 off), and power notifications delivered
// into point-to-point message queues.
//
// The power manager lives in the device host; these functions reach it over the host's
// socket from any process of the device and fail with ERROR_DEV_NOT_EXIST (55) while the
// device host is not running (RequestPowerNotifications excepted: its queue starts
// receiving once a device host runs).
//
// System power states (name, flags):
//   "on"            POWER_STATE_ON
//   "backlightoff"  POWER_STATE_IDLE
//   "useridle"      POWER_STATE_USERIDLE
//   "unattended"    POWER_STATE_UNATTENDED
//   "suspend"       POWER_STATE_SUSPEND
// Entering "suspend" broadcasts PBT_TRANSITION, then calls PowerDown of every service and
// every driver (services host first, each host in reverse load order). Leaving it calls
// PowerUp of every driver and service (load order), then broadcasts PBT_RESUME and a
// PBT_TRANSITION into the new state. Other changes broadcast PBT_TRANSITION only.
//
// Device power: a driver whose registry entry has the DWORD "PowerManaged" = 1 is a
// power-managed device, named by its device name ("WLP1:"; a leading class-GUID prefix
// "{...}\" is ignored, letter case too). The power manager asks it for its state with
// IOCTL_POWER_GET and sets it with IOCTL_POWER_SET (output: a CEDEVICE_POWER_STATE), sent
// through an open of the device made by the host itself.
#pragma once

#include <functional>

#include "plat/streamdrv.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

typedef enum _CEDEVICE_POWER_STATE {
  PwrDeviceUnspecified = -1,
  D0 = 0,  // full on
  D1 = 1,  // low on
  D2 = 2,  // standby
  D3 = 3,  // sleep
  D4 = 4,  // off
  PwrDeviceMaximum = 5
} CEDEVICE_POWER_STATE, *PCEDEVICE_POWER_STATE;
static_assert(sizeof(CEDEVICE_POWER_STATE) == 4);

// Device flags of DevicePowerNotify, SetDevicePower and GetDevicePower.
#define POWER_NAME 0x00000001u
#define POWER_FORCE 0x00001000u

// System power state flags (the high 16 bits name the state).
#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_CRITICAL 0x00040000u
#define POWER_STATE_BOOT 0x00080000u
#define POWER_STATE_IDLE 0x00100000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_UNATTENDED 0x00400000u
#define POWER_STATE_RESET 0x00800000u
#define POWER_STATE_USERIDLE 0x01000000u
#define POWER_STATE_BACKLIGHTON 0x02000000u
#define POWER_STATE_PASSWORD 0x10000000u

// Notification kinds (the Flags of RequestPowerNotifications, the Message of a record).
#define PBT_TRANSITION 0x00000001u
#define PBT_RESUME 0x00000002u
#define PBT_POWERSTATUSCHANGE 0x00000004u
#define PBT_POWERINFOCHANGE 0x00000008u
#define POWER_NOTIFY_ALL 0xFFFFFFFFu

// Messages of PowerPolicyNotify.
#define PPN_REEVALUATESTATE 0x00000001u
#define PPN_POWERCHANGE 0x00000002u
#define PPN_UNATTENDEDMODE 0x00000003u
#define PPN_SUSPENDKEYPRESSED 0x00000004u
#define PPN_POWERBUTTONPRESSED 0x00000004u
#define PPN_SUSPENDKEYRELEASED 0x00000005u
#define PPN_APPBUTTONPRESSED 0x00000006u

// Device power control codes sent by the power manager to power-managed drivers.
#define FILE_DEVICE_POWER 0x00000032
#define IOCTL_POWER_CAPABILITIES CTL_CODE(FILE_DEVICE_POWER, 0x400, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_POWER_GET CTL_CODE(FILE_DEVICE_POWER, 0x401, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_POWER_SET CTL_CODE(FILE_DEVICE_POWER, 0x402, METHOD_BUFFERED, FILE_ANY_ACCESS)

// One power notification as it arrives in a queue: the kind, the flags of the new system
// state, the byte length of what follows at offset 12, and the state's name (NUL
// terminated) for PBT_TRANSITION. Every message is at least 16 bytes long.
typedef struct _POWER_BROADCAST {
  DWORD Message;
  DWORD Flags;
  DWORD Length;
  WCHAR SystemPowerState[1];
} POWER_BROADCAST, *PPOWER_BROADCAST;
static_assert(offsetof(POWER_BROADCAST, Message) == 0);
static_assert(offsetof(POWER_BROADCAST, Flags) == 4);
static_assert(offsetof(POWER_BROADCAST, Length) == 8);
static_assert(offsetof(POWER_BROADCAST, SystemPowerState) == 12);
static_assert(sizeof(POWER_BROADCAST) == 16);

// Asks the power manager to put the device named pvDevice (flags must hold POWER_NAME) into
// DeviceState. Returns ERROR_SUCCESS once the driver has been told, ERROR_INVALID_PARAMETER
// for a bad name, flag or state, ERROR_FILE_NOT_FOUND for a device that is not
// power-managed, or the driver's error.
DWORD DevicePowerNotify(PVOID pvDevice, CEDEVICE_POWER_STATE DeviceState, DWORD Flags);
// Sets a device's power state as an application's requirement; PwrDeviceUnspecified
// returns it to D0. Results as DevicePowerNotify.
DWORD SetDevicePower(PVOID pvDevice, DWORD dwDeviceFlags, CEDEVICE_POWER_STATE dwState);
// The device's power state in *pDeviceState: the driver's own answer with POWER_FORCE, the
// power manager's record otherwise. Results as DevicePowerNotify.
DWORD GetDevicePower(PVOID pvDevice, DWORD dwDeviceFlags, PCEDEVICE_POWER_STATE pDeviceState);

// Delivers power notifications of the kinds in Flags (PBT_*, or POWER_NOTIFY_ALL) into the
// message queue hMsgQ (a read handle from CreateMsgQueue; the records are written through a
// write handle opened on it; a full queue drops the record). Returns a notification handle
// for StopPowerNotifications, or NULL with ERROR_INVALID_PARAMETER / ERROR_INVALID_HANDLE.
HANDLE RequestPowerNotifications(HANDLE hMsgQ, DWORD Flags);
// Ends the notifications of a handle from RequestPowerNotifications. ERROR_SUCCESS or
// ERROR_INVALID_HANDLE. CloseHandle on the handle does the same.
DWORD StopPowerNotifications(HANDLE h);

// Tells the power manager about an event. PPN_UNATTENDEDMODE with dwData TRUE asks for
// unattended mode, FALSE releases the request; other messages are accepted and ignored.
// Returns TRUE, or FALSE with the last error when the power manager cannot be reached.
BOOL PowerPolicyNotify(DWORD dwMessage, DWORD dwData);

// The current system power state: its name into pBuffer (dwBufChars characters with the
// terminator; pBuffer may be NULL) and its flags into *pdwFlags (may be NULL).
// ERROR_SUCCESS, or ERROR_INSUFFICIENT_BUFFER when the name does not fit.
DWORD GetSystemPowerState(LPWSTR pBuffer, DWORD dwBufChars, PDWORD pdwFlags);
// Moves the device into a system power state, named by pwsSystemState (case-insensitive)
// or, when that is NULL, by the state bit of StateFlags. Returns after the drivers and
// services have been told and the notifications sent: ERROR_SUCCESS,
// ERROR_INVALID_PARAMETER for an unknown state, ERROR_NOT_SUPPORTED for "reboot" and "off".
DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options);

namespace plat::power {

// The system power state's table: its flags for a name ("on" -> POWER_STATE_ON), or 0 for
// a name that is not a state the device enters.
DWORD SystemStateFlags(const char16_t* name);

// Inside the device host: the WLAN power device "WLP1:" calls this handler whenever its
// state changes (the NDIS wrapper attaches the radio card to it: D0..D2 present, D3 and D4
// removed). Empty removes it.
using WlanPowerHandler = std::function<void(CEDEVICE_POWER_STATE oldState, CEDEVICE_POWER_STATE newState)>;
void SetWlanPowerHandler(WlanPowerHandler handler);
// Inside the device host: the WLAN power device's current state (D4 while it is not loaded).
CEDEVICE_POWER_STATE WlanPowerState();

}  // namespace plat::power

KV_EXPORTS_END
