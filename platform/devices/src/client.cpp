// The client side of device opens: the device opener that CreateFileW calls for names
// such as "XYZ1:", and the stream object behind a device handle.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "link.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/registry.h"

namespace plat::devices {
namespace {

// Sends one request to a host: to the host of this very process through its local calls
// (`local`), else through the link of the generation the open was made in (0: any).
DWORD CallHost(HostRole role, bool local, uint64_t generation, wire::Request& req, const CallBuffers& b,
               wire::Response* resp, uint64_t* servedBy = nullptr) {
  if (local) {
    auto calls = LocalCallsFor(role);
    // The host stopped serving: its opens have gone with it.
    if (!calls) return ERROR_DEV_NOT_EXIST;
    return calls->Call(req, b, resp);
  }
  return LinkFor(role).Call(req, b, resp, generation, servedBy);
}

// One open of a device. Its handle value is the open's device-wide id.
class DeviceStream : public StreamObject {
 public:
  DeviceStream(HostRole role, DWORD openId, uint64_t generation, bool local)
      : role_(role), openId_(openId), generation_(generation), local_(local) {}

  HandleKind kind() const override { return HandleKind::Device; }

  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    wire::Request req = request(wire::Op::Read);
    req.arg1 = size;
    CallBuffers b;
    b.out = buffer;
    b.outLen = buffer ? size : 0;
    b.outPresent = buffer != nullptr;
    wire::Response resp;
    if (!call(req, b, &resp)) return FALSE;
    return countResult(resp, done);
  }

  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    wire::Request req = request(wire::Op::Write);
    req.arg1 = size;
    CallBuffers b;
    b.in = buffer;
    b.inLen = buffer ? size : 0;
    b.inPresent = buffer != nullptr;
    wire::Response resp;
    if (!call(req, b, &resp)) return FALSE;
    return countResult(resp, done);
  }

  BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override {
    if (distance < INT32_MIN || distance > INT32_MAX) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    wire::Request req = request(wire::Op::Seek);
    req.arg1 = uint32_t(int32_t(distance));
    req.code = method;
    wire::Response resp;
    if (!call(req, CallBuffers{}, &resp)) return FALSE;
    SetLastError(resp.lastError);
    if (resp.result == 0xFFFFFFFFu) return FALSE;
    if (position) *position = resp.result;
    return TRUE;
  }

  BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    wire::Request req = request(wire::Op::IoControl);
    req.code = code;
    // The declared lengths travel even for NULL buffers: the driver sees what was passed.
    req.arg1 = inSize;
    req.arg2 = outSize;
    if (returned) {
      req.flags = wire::kReturnedPresent;
      req.returned = *returned;
    }
    CallBuffers b;
    b.in = in;
    b.inLen = in ? inSize : 0;
    b.inPresent = in != nullptr;
    b.out = out;
    b.outLen = out ? outSize : 0;
    b.outPresent = out != nullptr;
    wire::Response resp;
    if (!call(req, b, &resp)) return FALSE;
    if (returned) *returned = resp.returned;
    SetLastError(resp.lastError);
    return resp.result ? TRUE : FALSE;
  }

  // CloseHandle: returns once the host has closed the open (after every call in flight on
  // it). When the host has gone, the open has gone with it and closing succeeds.
  BOOL close() override {
    wire::Request req = request(wire::Op::Close);
    wire::Response resp;
    DWORD err = CallHost(role_, local_, generation_, req, CallBuffers{}, &resp);
    if (err == ERROR_DEV_NOT_EXIST) return TRUE;
    if (err != ERROR_SUCCESS) {
      SetLastError(err);
      return FALSE;
    }
    SetLastError(resp.lastError);
    return resp.result ? TRUE : FALSE;
  }

 private:
  wire::Request request(wire::Op op) const {
    wire::Request req;
    req.op = uint32_t(op);
    req.openId = openId_;
    req.lastError = GetLastError();
    return req;
  }

  bool call(wire::Request& req, const CallBuffers& b, wire::Response* resp) {
    DWORD err = CallHost(role_, local_, generation_, req, b, resp);
    if (err != ERROR_SUCCESS) {
      SetLastError(err);
      return false;
    }
    return true;
  }

  // Read and Write answer a count, or 0xFFFFFFFF for a failure.
  static BOOL countResult(const wire::Response& resp, DWORD* done) {
    SetLastError(resp.lastError);
    if (resp.result == 0xFFFFFFFFu) {
      if (done) *done = 0;
      return FALSE;
    }
    if (done) *done = resp.result;
    return TRUE;
  }

  HostRole role_;
  DWORD openId_;
  uint64_t generation_;
  bool local_;  // made through the local calls of this process's own host
};

// Which host published a name, learned from earlier opens (folded name -> role).
std::mutex g_roleCacheLock;
std::unordered_map<std::u16string, HostRole>& roleCache() {
  static auto* m = new std::unordered_map<std::u16string, HostRole>;
  return *m;
}

// Asks one host to open the name. Returns the handle, NULL when this host does not publish
// the name (or does not run), or INVALID_HANDLE_VALUE when it does and the open failed.
HANDLE openOn(HostRole role, std::u16string_view name, DWORD access, DWORD share) {
  wire::Request req;
  req.op = uint32_t(wire::Op::Open);
  req.code = access;
  req.arg1 = share;
  req.lastError = GetLastError();
  CallBuffers b;
  b.in = name.data();
  b.inLen = uint32_t(name.size() * sizeof(char16_t));
  b.inPresent = true;
  wire::Response resp;
  uint64_t generation = 0;
  // This process's own host serves its opens without the socket.
  const bool local = LocalCallsFor(role) != nullptr;
  DWORD err = CallHost(role, local, 0, req, b, &resp, &generation);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_DEV_NOT_EXIST) return nullptr;
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  // `returned` tells whether the host publishes the name at all.
  if (resp.returned == 0) return nullptr;
  if (resp.result == 0) {
    SetLastError(resp.lastError);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = UlongToHandle(resp.result);
  auto stream = std::make_shared<DeviceStream>(role, resp.result, generation, local);
  if (!InsertHandleAt(h, stream)) {
    stream->close();
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(resp.lastError);
  return h;
}

// The device opener: asks the host that published the name last time first, then the
// device host, then the services host. A name no host publishes fails with
// ERROR_FILE_NOT_FOUND, as the platform answers for a device that is not loaded.
HANDLE OpenDevice(LPCWSTR name, DWORD access, DWORD share, DWORD /*flags*/) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view n(name);
  std::u16string key = RegFoldName(n);
  HostRole first = HostRole::Devices;
  {
    std::lock_guard<std::mutex> g(g_roleCacheLock);
    auto it = roleCache().find(key);
    if (it != roleCache().end()) first = it->second;
  }
  HostRole second = first == HostRole::Devices ? HostRole::Services : HostRole::Devices;
  for (HostRole role : {first, second}) {
    HANDLE h = openOn(role, n, access, share);
    if (h == nullptr) continue;
    if (h != INVALID_HANDLE_VALUE) {
      std::lock_guard<std::mutex> g(g_roleCacheLock);
      roleCache()[key] = role;
    }
    return h;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// Installs the device opener when the library is loaded, before main runs, in every
// program that links plat_devices (its link options refer to the anchor, so that the
// library stays a dependency even of a program that calls nothing of it directly).
extern "C" {
KV_EXPORT __attribute__((used)) int kv_devices_client_anchor = 0;
}
namespace {
const bool g_installed = (RegisterDeviceOpener(&OpenDevice), true);
}

}  // namespace plat::devices
