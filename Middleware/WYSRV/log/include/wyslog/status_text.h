// Status texts of the core service: any thread posts a time-stamped line as a service
// message (queue kind 3, code 1, 260 bytes: flags word and 128 UTF-16 units), and the
// IP-monitor thread, the only thread that writes posted texts, appends it to the shared log.
//
// The library does not post by itself: the service installs its message poster once at
// start-up (LogSetPoster(PostServiceMessage)). Until then, posting fails.
#pragma once

#include <functional>

#include "plat/types.h"
#include "wyslog/log_ring.h"

struct WYS_ServiceContext;

// Posts one service message: (context, queue kind, code, data length, data) -> 0 when the
// message is queued, else a status. The shape of the service's PostServiceMessage.
using WysLogPoster = std::function<DWORD(WYS_ServiceContext*, DWORD, DWORD, DWORD, const void*)>;

// Installs the poster (an empty one removes it). Call before the worker threads run.
void LogSetPoster(WysLogPoster poster);

// Builds the line "hh:mm:ss  " (the local time, two blanks) followed by the text, cut so
// that the whole line has at most 127 units (a cut never leaves half a surrogate pair), and
// posts it with the flags to queue kind 3 with code 1. The caller's text is not changed.
// Returns the poster's answer: WYS_SUCCESS when the message is queued, else its status;
// WYS_STATUS_FAILURE when no poster is installed.
DWORD PostLogLine(WYS_ServiceContext* ctx, DWORD flags, LPCWSTR text);

// PostLogLine with WYS_LOG_FLAG_SHOW.
DWORD PostStatusText(WYS_ServiceContext* ctx, LPCWSTR text);

// Formats printf-style (the platform's wide rules) into 256 units first, then
// PostStatusText.
DWORD PostStatusTextF(WYS_ServiceContext* ctx, LPCWSTR format, ...);

// For the IP-monitor thread, with each message it takes from queue kind 3: a code-1
// message of at least 260 bytes is appended to the shared log (LogWriteRecord). Other codes
// and shorter messages write nothing and answer FALSE (ERROR_INVALID_DATA for a short one).
BOOL HandleLogMessage(DWORD code, const BYTE* data, DWORD length);

// Builds a log line as PostLogLine does, into a 260-byte entry.
void FormatLogLine(DWORD flags, LPCWSTR text, WYS_LogEntry* entry);
