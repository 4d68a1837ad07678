/*
 * Stats and Release each open a plain handle of their own for one control call and close it again,
 * so neither needs a handle from the caller.
 */
#include "shim_host.h"

#include "plat/errors.h"
#include "plat/files.h"

namespace shimtest {

kvtest::ModuleEntry TestDriverEntry() {
  return {u"Drivers\\BuiltIn\\ShimTest", u"ShimTestDrv.dll", u"SHT", 1, 10, {}};
}

HANDLE OpenPlain() {
  return CreateFileW(u"SHT1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

ShtStats Stats() {
  ShtStats s{};
  HANDLE h = OpenPlain();
  if (h == INVALID_HANDLE_VALUE) return s;
  DWORD got = 0;
  // Zeroed again, since a failed call may have filled part of s.
  if (!DeviceIoControl(h, IOCTL_SHT_STATS, nullptr, 0, &s, sizeof s, &got, nullptr)) s = ShtStats{};
  CloseHandle(h);
  return s;
}

DWORD Release(DWORD count, DWORD status) {
  HANDLE h = OpenPlain();
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD args[2] = {count, status};
  // n stays 0 unless the call writes it, so 0 can also mean that the request failed.
  DWORD n = 0, got = 0;
  DeviceIoControl(h, IOCTL_SHT_RELEASE, args, sizeof args, &n, sizeof n, &got, nullptr);
  CloseHandle(h);
  return n;
}

}  // namespace shimtest
