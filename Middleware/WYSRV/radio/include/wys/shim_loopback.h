// The service's loop-back channel: its own device "WYS1:" opened through the request shim
// with the open-gate code, over which the connection manager sends its OIDs as control
// calls whose control code is the OID. The dispatcher passes such codes through to the
// bound adapter (a query when the call has an output buffer, else a set), so these requests
// run in the dispatcher's order with the clients' requests.
//
// Each call creates its own manual-reset event, named from "WYS_IOCTLEVT" with the process
// id and a process-wide call number (the first call 1), each in eight upper-case hex
// digits: the request shim delivers completions only to events whose name carries the
// caller's process. The call waits for its completion; the service answers within its own
// wait for the adapter.
#pragma once

#include <atomic>
#include <string>

#include "plat/types.h"
#include "wys/oid_channel.h"

namespace wys {

inline constexpr const WCHAR kServiceDeviceName[] = u"WYS1:";
// The service's driver key under HKEY_LOCAL_MACHINE: the loop-back is opened only when it
// exists (the service runs as the installed driver).
inline constexpr const WCHAR kServiceDriverKey[] = u"Drivers\\BuiltIn\\WYSRV";

// The event name of loop-back call `number` of process `processId`.
std::u16string LoopbackEventName(DWORD processId, DWORD number);

class ShimLoopbackChannel : public OidChannel {
 public:
  ShimLoopbackChannel() = default;
  ~ShimLoopbackChannel() override { Close(); }
  ShimLoopbackChannel(const ShimLoopbackChannel&) = delete;
  ShimLoopbackChannel& operator=(const ShimLoopbackChannel&) = delete;

  // Opens the loop-back handle when the driver key exists: CECreateFile of the device with
  // read and write access, shared for reading and writing, as an existing device, with the
  // device's open-gate code. TRUE when a valid handle came back; FALSE with the last error
  // (ERROR_FILE_NOT_FOUND when the driver key is missing). An open handle is closed first.
  BOOL Open(const WCHAR* deviceName = kServiceDeviceName, const WCHAR* driverKey = kServiceDriverKey);
  BOOL IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close();

  // One control call with the OID as control code: a query passes no input and the buffer
  // as output, a set the buffer as input and no output. Returns 0 with *done = the bytes the
  // service reported, or the failure (the service's status, the shim's last error, or
  // 0xC0000001 without a handle).
  DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) override;
  DWORD Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) override;

 private:
  DWORD Call(DWORD oid, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* done);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace wys
