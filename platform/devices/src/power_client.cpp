// The power manager's functions as every process calls them: requests to the device host,
// and the delivery of power notifications into the process's message queues.
//
// Notifications: the first RequestPowerNotifications of a process starts a listener thread
// that holds a subscription connection to the device host (reconnecting while the host is
// away) and writes each record into the queue of every registration whose kinds match. A
// registration returns once the listener is subscribed (or found no device host), so the
// next change reaches it. The thread ends when the last registration is stopped
// (StopPowerNotifications returns after it has), so nothing of the process goes on reaching
// for a device it has left.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link.h"
#include "plat/byteorder.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/msgqueue.h"
#include "plat/power.h"
#include "plat/threads.h"
#include "wire.h"

namespace plat::devices {
namespace {

DWORD powerCall(wire::Op op, DWORD code, DWORD arg1, DWORD arg2, LPCWSTR name, wire::Response* resp,
                std::string* answer = nullptr) {
  wire::Request req;
  req.op = uint32_t(op);
  req.code = code;
  req.arg1 = arg1;
  req.arg2 = arg2;
  CallBuffers b;
  std::u16string_view n = name ? std::u16string_view(name) : std::u16string_view();
  if (name) {
    b.in = n.data();
    b.inLen = uint32_t(n.size() * sizeof(char16_t));
    b.inPresent = true;
  }
  b.answer = answer;
  DWORD err = LinkFor(HostRole::Devices).Call(req, b, resp);
  // No device host: the power manager is not there.
  return err == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_DEV_NOT_EXIST) : err;
}

// One RequestPowerNotifications: the queue's write handle and the kinds it wants.
class Registration : public HandleObject {
 public:
  Registration(HANDLE queue, DWORD kinds) : queue_(queue), kinds_(kinds) {}
  HandleKind kind() const override { return HandleKind::Notification; }
  BOOL close() override;
  // Writes a record when its kind is wanted; a full or broken queue loses it.
  void deliver(const std::vector<uint8_t>& record) {
    DWORD message = plat::LoadLe32(record.data());
    if (!(kinds_ & message)) return;
    std::lock_guard<std::mutex> g(lock_);
    if (queue_) WriteMsgQueue(queue_, const_cast<uint8_t*>(record.data()), DWORD(record.size()), 0, 0);
  }

 private:
  std::mutex lock_;  // guards queue_
  HANDLE queue_;
  DWORD kinds_;
  friend class Listener;
};

class Listener {
 public:
  static Listener& instance() {
    static Listener* l = new Listener;  // never destroyed: its thread may run until exit
    return *l;
  }

  // Adds a registration and returns once the listener is subscribed to the device host, or
  // once an attempt found no device host (the queue starts receiving when one runs) or was
  // refused. An attempt is a device call: its answer comes, or its connection ends with the
  // host, so the wait is not bounded by a time of its own (a registration that returned
  // before it took effect could miss the next change on a busy machine).
  void add(const std::shared_ptr<Registration>& r) {
    std::unique_lock<std::mutex> l(lock_);
    regs_.push_back(r);
    if (!running_ || pid_ != ::getpid()) {
      if (pid_ != ::getpid()) {
        // A listener of the parent: its thread does not exist in this process.
        if (thread_.joinable()) parentThread_ = new std::thread(std::move(thread_));
      } else if (thread_.joinable()) {
        thread_.join();  // it has left its loop and given up the lock
      }
      running_ = true;
      pid_ = ::getpid();
      connected_ = false;
      attempts_ = 0;
      thread_ = std::thread(&Listener::run, this);
    }
    if (!connected_) {
      const uint64_t seen = attempts_;
      retryWanted_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return attempts_ > seen; });
    }
  }

  // Removes a registration; the last one ends the listener before this returns (its
  // connection is cut, so neither a read of records nor a subscription in progress holds it).
  void remove(Registration* r) {
    std::unique_lock<std::mutex> l(lock_);
    for (auto it = regs_.begin(); it != regs_.end(); ++it) {
      if (it->get() == r) {
        regs_.erase(it);
        break;
      }
    }
    if (!regs_.empty() || !running_ || pid_ != ::getpid()) return;
    retryWanted_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    cv_.notify_all();
    cv_.wait(l, [&] { return !running_; });
    // The thread cleared running_ just before it returns and gave up the lock on its way out,
    // so joining here is short; then the thread is gone when StopPowerNotifications returns.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> l(lock_);
    while (!regs_.empty()) {
      l.unlock();
      DWORD err = 0;
      const int fd = LinkFor(HostRole::Devices).OpenDedicated(&err);
      l.lock();
      bool subscribed = false;
      if (fd >= 0 && !regs_.empty()) {
        fd_ = fd;  // from here the last registration's stop can cut the connection
        l.unlock();
        subscribed = subscribe(fd);
        l.lock();
      }
      ++attempts_;
      connected_ = subscribed;
      cv_.notify_all();
      if (subscribed && !regs_.empty()) {
        l.unlock();
        readRecords(fd);
        l.lock();
        connected_ = false;
      }
      fd_ = -1;
      if (fd >= 0) ::close(fd);
      if (regs_.empty()) break;
      // The host went away or is not there yet: try again soon, or at once when asked.
      cv_.wait_for(l, std::chrono::milliseconds(200), [&] { return retryWanted_; });
      retryWanted_ = false;
    }
    running_ = false;
    connected_ = false;
    cv_.notify_all();
  }

  // Hands every record to the registrations until the connection ends.
  void readRecords(int fd) {
    for (;;) {
      uint8_t size[4];
      if (!wire::ReadFull(fd, size, 4)) return;
      uint32_t n = plat::LoadLe32(size);
      if (n < 12 || n > 4096) return;
      std::vector<uint8_t> record(n);
      if (!wire::ReadFull(fd, record.data(), n)) return;
      std::vector<std::shared_ptr<Registration>> regs;
      {
        std::lock_guard<std::mutex> g(lock_);
        regs = regs_;
      }
      for (auto& r : regs) r->deliver(record);
    }
  }

  static bool subscribe(int fd) {
    wire::Request req;
    req.op = uint32_t(wire::Op::PowerSubscribe);
    uint8_t header[wire::kRequestHeaderSize];
    wire::EncodeRequest(req, header);
    iovec iov{header, sizeof header};
    uint8_t answer[wire::kResponseHeaderSize];
    wire::Response resp;
    return wire::SendAll(fd, &iov, 1) && wire::ReadFull(fd, answer, sizeof answer) &&
           wire::DecodeResponse(answer, &resp) && resp.result;
  }

  std::mutex lock_;  // guards the fields below
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Registration>> regs_;
  bool running_ = false;      // the listener thread runs
  std::thread thread_;        // the listener thread of this process
  std::thread* parentThread_ = nullptr;  // a parent's, after a fork: kept, never joined
  int fd_ = -1;               // its connection while it subscribes or reads records
  bool connected_ = false;    // subscribed to a device host now
  bool retryWanted_ = false;  // add() asks for an attempt at once
  uint64_t attempts_ = 0;     // subscription attempts so far
  pid_t pid_ = 0;
};

BOOL Registration::close() {
  Listener::instance().remove(this);
  HANDLE q;
  {
    std::lock_guard<std::mutex> g(lock_);
    q = queue_;
    queue_ = nullptr;
  }
  if (q) CloseMsgQueue(q);
  return TRUE;
}

}  // namespace
}  // namespace plat::devices

using plat::devices::powerCall;
namespace wire = plat::devices::wire;

DWORD DevicePowerNotify(PVOID pvDevice, CEDEVICE_POWER_STATE DeviceState, DWORD Flags) {
  if (!pvDevice || !(Flags & POWER_NAME)) return ERROR_INVALID_PARAMETER;
  wire::Response resp;
  DWORD err = powerCall(wire::Op::DevicePowerSet, DWORD(DeviceState), Flags, 0, static_cast<LPCWSTR>(pvDevice), &resp);
  return err != ERROR_SUCCESS ? err : resp.result;
}

DWORD SetDevicePower(PVOID pvDevice, DWORD dwDeviceFlags, CEDEVICE_POWER_STATE dwState) {
  if (!pvDevice || !(dwDeviceFlags & POWER_NAME)) return ERROR_INVALID_PARAMETER;
  wire::Response resp;
  DWORD err = powerCall(wire::Op::DevicePowerSet, DWORD(dwState), dwDeviceFlags, 1, static_cast<LPCWSTR>(pvDevice),
                        &resp);
  return err != ERROR_SUCCESS ? err : resp.result;
}

DWORD GetDevicePower(PVOID pvDevice, DWORD dwDeviceFlags, PCEDEVICE_POWER_STATE pDeviceState) {
  if (!pvDevice || !pDeviceState || !(dwDeviceFlags & POWER_NAME)) return ERROR_INVALID_PARAMETER;
  wire::Response resp;
  DWORD err = powerCall(wire::Op::DevicePowerGet, 0, dwDeviceFlags, 0, static_cast<LPCWSTR>(pvDevice), &resp);
  if (err != ERROR_SUCCESS) return err;
  if (resp.result == ERROR_SUCCESS) *pDeviceState = CEDEVICE_POWER_STATE(int32_t(resp.returned));
  return resp.result;
}

HANDLE RequestPowerNotifications(HANDLE hMsgQ, DWORD Flags) {
  if (!hMsgQ || hMsgQ == INVALID_HANDLE_VALUE || Flags == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  MSGQUEUEOPTIONS opts{};
  opts.dwSize = sizeof opts;
  opts.bReadAccess = FALSE;
  HANDLE writer = OpenMsgQueue(GetCurrentProcess(), hMsgQ, &opts);
  if (!writer) {
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto reg = std::make_shared<plat::devices::Registration>(writer, Flags);
  HANDLE h = plat::InsertHandle(reg);
  if (!h) {
    CloseMsgQueue(writer);
    return nullptr;
  }
  plat::devices::Listener::instance().add(reg);
  SetLastError(ERROR_SUCCESS);
  return h;
}

DWORD StopPowerNotifications(HANDLE h) {
  if (!plat::LookupHandleAs<plat::devices::Registration>(h)) return ERROR_INVALID_HANDLE;
  return CloseHandle(h) ? ERROR_SUCCESS : GetLastError();
}

BOOL PowerPolicyNotify(DWORD dwMessage, DWORD dwData) {
  wire::Response resp;
  DWORD err = powerCall(wire::Op::PowerPolicy, dwMessage, dwData, 0, nullptr, &resp);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  return resp.result ? TRUE : FALSE;
}

DWORD GetSystemPowerState(LPWSTR pBuffer, DWORD dwBufChars, PDWORD pdwFlags) {
  wire::Response resp;
  std::string name;
  DWORD err = powerCall(wire::Op::SystemPowerGet, 0, 0, 0, nullptr, &resp, &name);
  if (err != ERROR_SUCCESS) return err;
  if (resp.result != ERROR_SUCCESS) return resp.result;
  size_t chars = name.size() / sizeof(char16_t);
  if (pBuffer) {
    if (dwBufChars < chars + 1) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(pBuffer, name.data(), chars * sizeof(char16_t));
    pBuffer[chars] = u'\0';
  }
  if (pdwFlags) *pdwFlags = resp.returned;
  return ERROR_SUCCESS;
}

DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options) {
  wire::Response resp;
  DWORD err = powerCall(wire::Op::SystemPowerSet, StateFlags, Options, 0, pwsSystemState, &resp);
  return err != ERROR_SUCCESS ? err : resp.result;
}
