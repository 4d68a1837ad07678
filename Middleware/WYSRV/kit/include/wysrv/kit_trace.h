// The kit's diagnostic output: its log lines go to the shared log as status texts, its
// debug trace records to the trace file "wysDebug.txt" in the device's file system (owner
// only, appended to), switched from HKLM\Software\Ordane Technologies, Inc.\Kovane\Log
// (MDCLogTrace: log levels 1..4 as bits 0..3; MDCDebugTrace: debug categories 1..18 as bits
// 0..17). The log sink also watches for the kit's report of a missing 802.11i PMK.
#pragma once

#include "plat/ackit.h"
#include "plat/types.h"

struct WYS_ServiceContext;

inline constexpr WCHAR KIT_TRACE_KEY[] = u"Software\\Ordane Technologies, Inc.\\Kovane\\Log";
inline constexpr WCHAR KIT_TRACE_FILE[] = u"\\wysDebug.txt";
inline constexpr char KIT_MISSING_PMK[] = "Missing 802.11i PMK";
inline constexpr DWORD KIT_LOG_LEVELS = 4;
inline constexpr DWORD KIT_DEBUG_CATEGORIES = 18;

// The event "WYSTRACELOG" with data 1: log levels from MDCLogTrace (the trace file opened at
// the first level found, the log sink installed), the error log again when the missing-PMK
// watch is on, debug categories from MDCDebugTrace (the trace sink installed).
void KitTraceOn(WYS_ServiceContext* ctx);
// Data 0: every category and level off, both sinks removed, the file closed; the error log
// again when the missing-PMK watch is on.
void KitTraceOff(WYS_ServiceContext* ctx);
// The log sink with levels 1 and 2 on (the missing-PMK watch); and off again.
void KitErrorLogOn();
void KitErrorLogOff();

// The sinks given to the kit.
void AegisLogCallback(const char* line);
void AegisTraceCallback(const AC_DEBUG_RECORD* record, const char* text);

// Whether the trace file is open (tests).
bool KitTraceFileOpen();
