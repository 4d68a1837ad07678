// The test radio: a stream driver ("TRD1:") that the device host loads before the service.
// Its Init loads the scriptable test miniport and adds an adapter under the instance name of
// its registry value "Instance"; its control codes let a test in another process script
// that adapter. Every input starts with u32 words; data follows them.
#pragma once

#include "plat/types.h"

inline constexpr const char16_t TRD_DRIVER_KEY[] = u"Drivers\\BuiltIn\\WysTestRadio";
inline constexpr const char16_t TRD_DEVICE[] = u"TRD1:";
// The same module's stand-in for the PAC store "PSS1:" (prefix PSS).
inline constexpr const char16_t TRD_PAC_STORE_KEY[] = u"Drivers\\BuiltIn\\WysTestPacStore";

// in: u32 set (0 query, 1 set), u32 oid, u32 status, u32 mode (0 now, 1 complete inside,
// 2 pend), u32 complete-after ms, then the answer's data.
inline constexpr DWORD TRD_SET_REPLY = 0x00220004;
// out: u32 present, u32 set, u32 oid, u32 buffer length, then a set's data.
inline constexpr DWORD TRD_PENDING = 0x00220008;
// in: u32 status, then a query's answer. Fails when nothing is pended.
inline constexpr DWORD TRD_COMPLETE_PENDING = 0x0022000C;
// in: u32 NDIS status.
inline constexpr DWORD TRD_INDICATE_STATUS = 0x00220010;
// in: a whole Ethernet frame.
inline constexpr DWORD TRD_INDICATE_RECEIVE = 0x00220014;
// in: u32 mode (0 complete now, 1 complete inside, 2 pend), u32 status.
inline constexpr DWORD TRD_SET_SEND_MODE = 0x00220018;
// out: u32 count, then per frame u32 length and its bytes.
inline constexpr DWORD TRD_SENDS = 0x0022001C;
// in: u32 status; out: u32 sends completed.
inline constexpr DWORD TRD_COMPLETE_SENDS = 0x00220020;
// in: u32 pend, u32 status.
inline constexpr DWORD TRD_SET_RESET_PENDS = 0x00220024;
// in: u32 status.
inline constexpr DWORD TRD_COMPLETE_RESET = 0x00220028;
// out: u32 count, then per set u32 oid and u32 data length.
inline constexpr DWORD TRD_SETS = 0x0022002C;
// out: u32 count, then per set u32 oid, u32 data length and the data.
inline constexpr DWORD TRD_SETS_WITH_DATA = 0x00220038;
// Forgets the sets and queries taken so far.
inline constexpr DWORD TRD_CLEAR_LOG = 0x0022003C;
// Removes the adapter (the service unbinds) / adds it again.
inline constexpr DWORD TRD_REMOVE = 0x00220030;
inline constexpr DWORD TRD_ADD = 0x00220034;
