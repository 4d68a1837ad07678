// Loadable modules and file versions.
//
// Modules. The project's shared libraries stand for the platform's DLLs: LoadLibraryW
// takes a platform name ("XYZAPI.DLL", "xyzapi", "\Windows\XyzApi.dll": only the last
// component counts, ".dll" or ".so" may be given or not) and loads <ModuleDir()>/<Name>.so,
// the file's name matched without regard to the case of ASCII letters. A module may export
// extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID reserved):
//  - DLL_PROCESS_ATTACH on its first load (reserved NULL). FALSE fails the load: the module
//    then gets DLL_PROCESS_DETACH, as on the desktop platform, is unloaded, and LoadLibraryW
//    returns NULL with ERROR_DLL_INIT_FAILED;
//  - DLL_PROCESS_DETACH when FreeLibrary drops its last reference (reserved NULL), or at
//    process exit (exit() or a return from main) for modules still loaded, in the reverse
//    order of loading (reserved non-NULL, as the platform tells process termination);
//  - DLL_THREAD_ATTACH / DLL_THREAD_DETACH are never sent.
// DllMain runs under the loader lock: it may load and free modules on its own thread, and
// another thread that loads a module waits for it. Only symbols a module itself defines
// count as its exports (not those of the libraries it depends on). HMODULE values come
// from a table (32-bit values), not from the host's loader.
//
// Module file names. GetModuleFileNameW answers the name a module has on the device,
// "\Windows\<Name>.dll" with <Name> spelled as the file in ModuleDir(), and for the running
// program (NULL) "\Windows\<program>.exe". Those names resolve again through
// plat::ResolveBinaryName, so GetFileVersionInfoW and LoadLibraryW take them back.
//
// File versions. Every binary the build makes carries a 32-byte version record in its
// section ".kv_version": the text "KOVANE-FILE-VERSION" and its NUL (20 bytes), the
// little-endian 16-bit words major, minor, patch, revision, then 4 zero bytes.
// GetFileVersionInfoW reads that record and presents it as the platform's version
// resource: "\" gives VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the pair 0x0409 0x04B0,
// and "\StringFileInfo\040904B0\FileVersion" and "...\ProductVersion" the text
// "major.minor.patch.revision". A file without the record fails with
// ERROR_RESOURCE_TYPE_NOT_FOUND (1813), as the platform answers for a file without a
// version resource.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "plat/errors.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// A module's export as GetProcAddress returns it. Declared with no result (the platform's
// says INT_PTR) because the compiler lets void (*)() convert to any function pointer type
// without -Wcast-function-type warnings; callers cast it to the export's real type.
typedef void (*FARPROC)();

// The signature of a module's entry point.
typedef BOOL (*KvDllMainProc)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// ---- Modules -------------------------------------------------------------------------------

// Loads a module by its platform name (see the top of this file), or takes another
// reference to it when it is loaded already. Returns NULL with ERROR_INVALID_PARAMETER
// (NULL name), ERROR_MOD_NOT_FOUND (no such module, or the host cannot load it: the
// reason goes to the debug output), ERROR_BAD_EXE_FORMAT (not a loadable file) or
// ERROR_DLL_INIT_FAILED (DllMain refused).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// Drops a reference; the last one detaches and unloads the module. The program's own
// handle is accepted and does nothing. Unknown handles: FALSE with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE hLibModule);
// The handle of a loaded module (no reference taken), of the program for NULL or the
// program's own name; NULL with ERROR_MOD_NOT_FOUND otherwise.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// Writes the module's device name (see the top of this file) and a NUL. Returns its length
// without the NUL; when it does not fit, writes nSize - 1 units and a NUL, returns nSize and
// sets ERROR_INSUFFICIENT_BUFFER. Unknown handles: 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// An exported function or variable of the module, or NULL with ERROR_PROC_NOT_FOUND
// (ordinals are not supported) or ERROR_INVALID_HANDLE.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The handheld platform's wide form: the name must be ASCII.
FARPROC GetProcAddress(HMODULE hModule, LPCWSTR lpProcName);
FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);

// ---- Versions ------------------------------------------------------------------------------

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_WINCE 0x00050000u
#define VOS__WINDOWS32 0x00000004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileVersionMS) == 8);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileType) == 36);

// The size of the version block of a file named as plat::ResolveBinaryName takes it;
// 0 with ERROR_FILE_NOT_FOUND or ERROR_RESOURCE_TYPE_NOT_FOUND. *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Writes the version block (dwHandle is ignored). A buffer smaller than the block fails
// with ERROR_INSUFFICIENT_BUFFER and is left untouched.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Finds a value in a version block: "\" (VS_FIXEDFILEINFO, its size in bytes),
// "\VarFileInfo\Translation" (bytes), "\StringFileInfo\<lang><codepage>\<name>" (text, its
// length in characters with the NUL). Names compare without regard to case. Missing:
// FALSE with ERROR_RESOURCE_NAME_NOT_FOUND; a damaged block: ERROR_INVALID_DATA.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

namespace plat {

// major, minor, patch, revision.
using FileVersion = std::array<uint16_t, 4>;

// Where a binary named on the device lies on the host, tried in this order: an absolute
// host path ("/..." without backslashes) naming an existing file; an existing file at the
// platform path in the device's file system; then by its last component, "X.dll" as
// ModuleDir()/X.so, "X.exe" as ProgramDir()/X, and "X" without a known extension as
// ModuleDir()/X.so and then ProgramDir()/X (names matched without regard to ASCII case).
// Nothing with ERROR_FILE_NOT_FOUND (ERROR_INVALID_PARAMETER for NULL).
std::optional<std::filesystem::path> ResolveBinaryName(LPCWSTR name);

// The version record of a host file (see the top of this file), or nothing.
std::optional<FileVersion> FileVersionOf(const std::filesystem::path& hostPath);

// The version record of the loaded binary (program or module) that holds address.
std::optional<FileVersion> FileVersionOfAddress(const void* address);

// The version of the binary this call is compiled into: the program, or the module that
// calls it. (Internal linkage on purpose: each binary asks about itself.)
static inline std::optional<FileVersion> OwnFileVersion() {
  static const char anchor = 0;
  return FileVersionOfAddress(&anchor);
}

}  // namespace plat

KV_EXPORTS_END
