// System message texts: FormatMessageW for the platform's error codes.
#pragma once

#include <cstdarg>

#include "plat/types.h"

KV_EXPORTS_BEGIN

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

// Writes the system's text for an error code (FORMAT_MESSAGE_FROM_SYSTEM; inserts are
// never expanded) into the caller's buffer, ending in CR LF and a NUL; returns its length
// without the NUL. The texts are English whatever the language asked. A code without a
// text fails with ERROR_MR_MID_NOT_FOUND; a buffer too small with
// ERROR_INSUFFICIENT_BUFFER; other sources and FORMAT_MESSAGE_ALLOCATE_BUFFER with
// ERROR_INVALID_PARAMETER. HRESULTs that wrap a system error (0x8007xxxx) give its text.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

KV_EXPORTS_END
