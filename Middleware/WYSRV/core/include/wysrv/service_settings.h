// Settings the service reads at start-up and when it binds: its versions key, the radio
// type, the desktop pass-through network, the "BindTo" adapter and the platform kind.
#pragma once

#include "plat/registry.h"
#include "plat/types.h"

inline constexpr const char16_t WYS_KEY_COMPANY[] = u"Software\\Ordane Technologies, Inc.";
inline constexpr const char16_t WYS_KEY_SERVICE[] = u"Software\\Ordane Technologies, Inc.\\WYSRV";
inline constexpr const char16_t WYS_KEY_VERSIONS[] = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane";
inline constexpr const char16_t WYS_KEY_ZEPHRAD_VERSION[] =
    u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\Zephrad";
inline constexpr const char16_t WYS_KEY_TALVEX_VERSION[] =
    u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\Talvex10";
inline constexpr const char16_t WYS_KEY_DTPT_NETWORK[] =
    u"Comm\\ConnMgr\\Providers\\{f792e23c-dc19-4668-9be4-f8688b4c18d6}\\CurrentDTPTNetwork";
inline constexpr const char16_t WYS_VALUE_BIND_TO[] = u"BindTo";
// "BindTo" holds at most this many bytes of text.
inline constexpr DWORD WYS_BIND_TO_BYTES = 64;

// Writes the file version of the module that holds the service (the program when the
// service is linked into one) as "%d.%d.%d.%d" to the value "Version" of
// <versions key>\<program>. Failures only produce debug output. Returns TRUE when written.
BOOL WriteServiceVersion(HMODULE module, LPCWSTR program);

// 2 when the versions key of the second radio exists, else 1.
DWORD DetectRadioType();

// 1 when the desktop pass-through network reports "Secure" = 0, else 0.
DWORD DetectDesktopPassThrough();

// Reads "BindTo" of the service key into name (at least WYS_BIND_TO_BYTES / 2 + 1 units,
// always terminated). FALSE, with name empty, when the value is missing or not text.
BOOL ReadBindTo(WCHAR* name, DWORD nameChars);

// Detects the platform: *osVersion = major * 256 + minor, *platform 1 ("WINCE" in the
// platform text), 2 ("POCKETPC") or 0; both 0 when the platform cannot be asked.
void DetectPlatform(DWORD* osVersion, DWORD* platform);

// ---- Registry helpers shared by the parts of the service ----------------------------------

// Zero-fills the buffer (bufferSize bytes), then: without a key copies the default text;
// type REG_SZ reads the value and copies the default when the read fails; REG_MULTI_SZ
// reads it, and when the read fails copies the default and reports size 0; any other type
// copies the default without reading. The default is copied only when the buffer is larger
// than twice its character count. A text read is always left terminated. *size (optional)
// receives the bytes read. Returns the read's error (ERROR_SUCCESS when the value was read).
LONG ReadRegistryValueOrDefault(HKEY key, LPCWSTR valueName, LPCWSTR defaultText, DWORD type, BYTE* buffer,
                                DWORD bufferSize, DWORD* size = nullptr);

// Zero-fills the buffer and reads the value as REG_BINARY. ERROR_INVALID_PARAMETER when the
// key, the buffer or the size is missing; *size in: capacity, out: bytes read.
LONG RegistryReadBinary(HKEY key, LPCWSTR valueName, BYTE* buffer, DWORD* size);

// Reads a REG_DWORD value of a subkey of HKEY_LOCAL_MACHINE. FALSE when it is missing.
BOOL ReadMachineDword(LPCWSTR subKey, LPCWSTR valueName, DWORD* value);
