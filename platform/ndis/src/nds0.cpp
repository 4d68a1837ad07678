// The NDIS user device "NDS0:": binds and unbinds protocols (TCP/IP and the registered NDIS
// protocols) and adapters on request of any process of the device.
#include "internal.h"
#include "plat/devices.h"
#include "plat/driver_entry.h"
#include "plat/ndis_user.h"

namespace plat::ndis::detail {
namespace {

// Turns two control codes into binding calls. NDS_IOControl checks the open context and the code,
// parseNames splits the input into an adapter and a protocol name, and the request goes to the
// TCP/IP functions or to the general protocol functions. errorOf then turns the resulting status
// into the last error and the return value. Contexts are only the addresses of two globals, so
// handles are checked by comparing addresses and closing has nothing to release.
int g_device;  // the device context's address stands for the one device
int g_open;    // every open shares one context: the device keeps no per-open state

// Expects the adapter name, a NUL, then the protocol name with an optional closing NUL; text
// behind that is ignored. For "A1", NUL, "TCPIP", NUL, nul is 2, end is 8 and the protocol is the
// 8 - 2 - 1 = 5 characters from index 3. Both names must be non-empty, and *adapter may already be
// set when the result is false.
bool parseNames(const BYTE* in, DWORD length, std::u16string* adapter, std::u16string* protocol) {
  if (in == nullptr || length < 2) return false;
  // The copy avoids reading the caller's bytes in place as char16_t, which would need them
  // aligned; an odd last byte is dropped.
  std::u16string text(length / 2, u'\0');
  std::memcpy(text.data(), in, text.size() * 2);
  size_t nul = text.find(u'\0');
  if (nul == std::u16string::npos || nul == 0) return false;
  *adapter = text.substr(0, nul);
  size_t end = text.find(u'\0', nul + 1);
  *protocol = text.substr(nul + 1, end == std::u16string::npos ? std::u16string::npos : end - nul - 1);
  return !protocol->empty();
}

DWORD errorOf(NDIS_STATUS status) {
  switch (status) {
    case NDIS_STATUS_SUCCESS:
      return ERROR_SUCCESS;
    case NDIS_STATUS_ADAPTER_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case NDIS_STATUS_NOT_RECOGNIZED:
    case NDIS_STATUS_ADAPTER_NOT_OPEN:
      return ERROR_NOT_FOUND;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace
}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

DWORD_PTR NDS_Init(DWORD_PTR dwContext) {
  (void)dwContext;
  return reinterpret_cast<DWORD_PTR>(&g_device);
}

BOOL NDS_Deinit(DWORD_PTR hDeviceContext) { return hDeviceContext == reinterpret_cast<DWORD_PTR>(&g_device); }

DWORD_PTR NDS_Open(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode) {
  (void)AccessCode;
  (void)ShareMode;
  if (hDeviceContext != reinterpret_cast<DWORD_PTR>(&g_device)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return reinterpret_cast<DWORD_PTR>(&g_open);
}

BOOL NDS_Close(DWORD_PTR hOpenContext) { return hOpenContext == reinterpret_cast<DWORD_PTR>(&g_open); }

BOOL NDS_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                   PDWORD pdwActualOut) {
  (void)pBufOut;
  (void)dwLenOut;
  if (pdwActualOut) *pdwActualOut = 0;
  if (hOpenContext != reinterpret_cast<DWORD_PTR>(&g_open)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dwCode != IOCTL_NDIS_BIND_ADAPTER && dwCode != IOCTL_NDIS_UNBIND_ADAPTER) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  std::u16string adapter, protocol;
  if (!parseNames(pBufIn, dwLenIn, &adapter, &protocol)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool bind = dwCode == IOCTL_NDIS_BIND_ADAPTER;
  NDIS_STATUS status;
  if (NamesEqual(protocol, u"TCPIP")) {
    // This path checks the adapter itself, so a missing one gives ERROR_FILE_NOT_FOUND for unbind
    // as well as for bind.
    if (!plat::ndis::AdapterExists(adapter))
      status = NDIS_STATUS_ADAPTER_NOT_FOUND;
    else
      status = bind ? BindTcpip(adapter) : UnbindTcpip(adapter);
  } else {
    status = bind ? plat::ndis::BindProtocol(adapter, protocol) : plat::ndis::UnbindProtocol(adapter, protocol);
  }
  DWORD error = errorOf(status);
  // Set on success too, so the last error then reads ERROR_SUCCESS and not a leftover.
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

namespace plat::ndis {

StreamDriverEntries NdisUserDeviceEntries() {
  StreamDriverEntries e;
  e.Init = NDS_Init;
  e.Deinit = NDS_Deinit;
  e.Open = NDS_Open;
  e.Close = NDS_Close;
  e.IOControl = NDS_IOControl;
  return e;
}

bool RegisterNdisUserDevice() {
  return plat::devices::RegisterBuiltinDriver(kNdisUserDeviceDll, NdisUserDeviceEntries());
}

bool WriteNdisUserDeviceKey() {
  return plat::devices::WriteBuiltinDriverKey(u"NDIS", kNdisUserDeviceDll, u"NDS", 0, 10);
}

}  // namespace plat::ndis
