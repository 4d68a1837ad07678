/*
 * Runs the service in a separate device host and gives tests a client's view of it. Starting
 * writes the registry entries, launches the host and checks that the service loaded; from then on
 * the messages its worker threads take are read from a named mapping, under a mutex shared with
 * the sink module. Requests take another path: a handle opened through the shim, one named event
 * per call, then a wait and a collect. The record helpers build and read the byte layout of OID
 * requests.
 */
#include "host_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/mapping.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "service_fixture.h"
#include "wysrv/registration.h"
#include "wysrv/sink_module.h"

namespace wystest {
namespace {

HANDLE OpenPlain(const char16_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

std::atomic<DWORD> g_callNumber{0};

}  // namespace

DeviceHost::~DeviceHost() {
  host_.Stop();
  if (sinkLog_) UnmapViewOfFile(sinkLog_);
  if (sinkMapping_) CloseHandle(sinkMapping_);
  if (sinkMutex_) CloseHandle(sinkMutex_);
}

bool DeviceHost::OpenSinkLog() {
  // The test holds the mapping too, so that the messages outlive the host.
  if (!sinkLog_) {
    sinkMutex_ = CreateMutexW(nullptr, FALSE, TSK_MUTEX);
    sinkMapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TskLog), TSK_MAPPING);
    if (sinkMapping_)
      sinkLog_ = static_cast<TskLog*>(MapViewOfFile(sinkMapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TskLog)));
  }
  if (!sinkMutex_ || !sinkLog_) return false;
  // Done for every start, since the mapping outlives a host. Setting count to 0 is enough: readers
  // stop at it, so old entries stay unread.
  WaitForSingleObject(sinkMutex_, INFINITE);
  sinkLog_->count = 0;
  sinkLog_->dropped = 0;
  ReleaseMutex(sinkMutex_);
  return true;
}

bool DeviceHost::Start(const HostOptions& options, std::string* error) {
  if (!OpenSinkLog()) {
    *error = "cannot make the message sink's mapping";
    return false;
  }
  // The order counts: the service's entry is made first, then the sink's name is added to it, and
  // PostInitIoctl is removed only when the test wants the worker threads left suspended.
  if (RegisterServiceDriver() != ERROR_SUCCESS ||
      !kvtest::SetText(WYS_DRIVER_KEY, WYS_MESSAGE_SINK_VALUE, TSK_MODULE) ||
      (!options.postInit && !kvtest::DeleteValue(WYS_DRIVER_KEY, u"PostInitIoctl"))) {
    *error = "cannot write the service's registry entry";
    return false;
  }
  kvtest::HostOptions host;
  host.program = options.program;
  host.clock = options.clock;
  if (options.pacStore) host.entries.push_back({TRD_PAC_STORE_KEY, u"WysTestRadio.dll", u"PSS", 1, 10, {}});
  if (options.radio)
    host.entries.push_back({TRD_DRIVER_KEY, u"WysTestRadio.dll", u"TRD", 1, 20, {{u"Instance", options.instance}}});
  // The host is ready once every driver has loaded and had its post-init code. Waiting for
  // that opens nothing: an open of "WYS1:" while the service binds would leave the
  // binding's status frames queued for the test's clients.
  if (!host_.Start(host, error)) return false;
  if (!host_.Loaded("WYS1:")) {
    *error = "WYS1: did not load:\n" + HostLog();
    return false;
  }
  return true;
}

void DeviceHost::ClearMessages() {
  if (!sinkLog_) return;
  WaitForSingleObject(sinkMutex_, INFINITE);
  sinkLog_->count = 0;
  sinkLog_->dropped = 0;
  ReleaseMutex(sinkMutex_);
}

std::vector<SinkEntry> DeviceHost::Messages() const {
  std::vector<SinkEntry> out;
  if (!sinkLog_) return out;
  WaitForSingleObject(sinkMutex_, INFINITE);
  for (DWORD i = 0; i < sinkLog_->count && i < TSK_CAPACITY; ++i) {
    const TskMessage& m = sinkLog_->messages[i];
    // A message longer than the slot is cut to the slot's size, while the entry's length keeps the
    // full figure.
    DWORD n = std::min<DWORD>(m.length, sizeof m.data);
    out.push_back({m.kind, m.code, m.length, std::vector<BYTE>(m.data, m.data + n)});
  }
  // A non-fatal check, so that the mutex is still released when it fails.
  EXPECT_EQ(sinkLog_->dropped, 0u) << "the message sink's mapping is full";
  ReleaseMutex(sinkMutex_);
  return out;
}

std::vector<std::pair<DWORD, DWORD>> DeviceHost::ServiceMessages() const {
  std::vector<std::pair<DWORD, DWORD>> out;
  for (const SinkEntry& m : Messages()) out.emplace_back(m.kind, m.code);
  return out;
}

bool DeviceHost::WaitForMessage(DWORD kind, DWORD code, int count, int timeoutMs) const {
  // The clock holds while the host works (or waits for the disk), so that the service's own
  // time-outs keep their distances however busy the machine is.
  return kvtest::WaitUntilResting(
      [&] {
        int n = 0;
        // Adds 1 for a match: with (1, 5), (1, 6), (1, 5) taken, waiting for (1, 5) twice is met.
        // Messages taken before the wait count too.
        for (auto& m : ServiceMessages()) n += m.first == kind && m.second == code;
        return n >= count;
      },
      pid(), timeoutMs);
}

bool Radio(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength) {
  HANDLE h = OpenPlain(TRD_DEVICE);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &got, nullptr);
  CloseHandle(h);
  return ok != FALSE;
}

HANDLE OpenService() {
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(code)) return INVALID_HANDLE_VALUE;
  return CECreateFile(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr, code);
}

ShimCall::ShimCall() {
  WCHAR name[1024];
  // Process id and call number keep the names of different calls apart: the first call of process
  // 0x1234 gets IOCTLAPI0000123400000001.
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), DWORD(++g_callNumber));
  event = CreateEventW(nullptr, TRUE, FALSE, name);
  ov = SHIM_OVERLAPPED{};
  ov.hEvent = HandleToUlong(event);
  // Stops one unit short, so the zeroed array keeps its terminator.
  for (size_t i = 0; i + 1 < SHIM_EVENT_NAME_UNITS && name[i]; ++i) ov.EventName[i] = name[i];
}

ShimCall::~ShimCall() {
  if (event) CloseHandle(event);
}

Outcome Control(HANDLE h, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD timeoutMs) {
  ShimCall call;
  Outcome o;
  DWORD bytes = 0;
  CEDeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &bytes, &call.ov);
  DWORD e = GetLastError();
  // The last error decides, not the return value: anything but pending ends the call here, with ok
  // still false.
  if (e != ERROR_IO_PENDING) {
    o.error = e;
    o.bytes = bytes;
    return o;
  }
  if (WaitForSingleObject(call.event, timeoutMs) != WAIT_OBJECT_0) {
    o.error = WAIT_TIMEOUT;
    // Cancelled before returning, because call, with the event and SHIM_OVERLAPPED the request
    // uses, is destroyed on return.
    CECancelIo(h, &call.ov);
    return o;
  }
  o.ok = CEGetOverlappedResult(h, &call.ov, &o.bytes, FALSE) != FALSE;
  if (!o.ok) o.error = GetLastError();
  return o;
}

std::vector<BYTE> OidRecord(DWORD oid, DWORD length, const void* data) {
  // Context at 0, OID at 4, length at 8, data from 12: a 6-byte address makes 18 bytes. Without
  // data the space stays zero, ready for an answer.
  std::vector<BYTE> r(12 + length, 0);
  plat::StoreLe32(r.data() + 4, oid);
  plat::StoreLe32(r.data() + 8, length);
  if (data && length) std::memcpy(r.data() + 12, data, length);
  return r;
}

DWORD OidRecordLength(const std::vector<BYTE>& record) {
  // This is the length the record states, which may exceed the bytes it holds, so a caller must
  // clamp it before copying.
  return record.size() >= 12 ? plat::LoadLe32(record.data() + 8) : 0;
}

}  // namespace wystest
