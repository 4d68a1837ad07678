// Calls of clients to driver entries: opens, the calls on an open, closes, and the end of
// a client's session.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "host.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/registry.h"
#include "power_manager.h"

namespace plat::devices {
namespace {

// A present buffer of length 0 still reaches the driver as a valid, non-NULL pointer.
alignas(16) thread_local uint8_t t_empty[16];

// An absent buffer reaches the driver as NULL. A present but empty one gets the thread's own
// scratch bytes, so calls on different threads never share them.
uint8_t* bufferOf(bool present, std::span<uint8_t> v) {
  if (!present) return nullptr;
  return v.empty() ? t_empty : v.data();
}

// Result 0 suits the calls that answer FALSE or an id. Calls that answer a count or a position
// overwrite it with 0xFFFFFFFF afterwards, because 0 is a valid answer there.
void fail(wire::Response* resp, DWORD error) {
  resp->result = 0;
  resp->lastError = error;
}

// Open ids: the device host hands out 0x40000000..0x5FFFFFFC, the services host
// 0x60000000..0x7FFFFFFC, in steps of 4, so ids are unique across the device. Each host
// reserves blocks of ids in run/<role>.openids, so that a restarted host does not hand out
// the ids of opens its predecessor made.
constexpr DWORD kIdStep = 4;
// One block spans 0x4000 numbers, which in steps of 4 gives 4096 ids per write of the file.
constexpr DWORD kIdBlock = 0x4000;
DWORD firstId(HostRole role) { return role == HostRole::Devices ? 0x40000000u : 0x60000000u; }
DWORD lastId(HostRole role) { return firstId(role) + 0x1FFFFFFCu; }

}  // namespace

Host::Host(HostRole role) : role_(role) {}
Host::~Host() = default;

// The caller must hold opensLock_: this changes nextId_ and looks through opens_. Every id of a
// block comes from memory; the file is touched only when a new block is needed.
DWORD Host::allocateId() {
  for (;;) {
    if (nextId_ == 0 || nextId_ >= idBlockEnd_) {
      std::string path = (DeviceRoot() / "run" / (std::string(RoleName(role_)) + ".openids")).string();
      DWORD start = 0;
      {
        std::ifstream in(path);
        unsigned long v = 0;
        if (in >> std::hex >> v) start = DWORD(v);
      }
      // A missing, out-of-range or misaligned start falls back to the first id, which is also how
      // the range wraps. For the device host the highest start accepted is 0x5FFFBFFC, so a stored
      // 0x5FFFC000 starts again at 0x40000000.
      if (start < firstId(role_) || start > lastId(role_) - kIdBlock || start % kIdStep) start = firstId(role_);
      nextId_ = start;
      idBlockEnd_ = start + kIdBlock;
      std::string tmp = path + ".tmp";
      {
        std::ofstream out(tmp, std::ios::trunc);
        out << std::hex << idBlockEnd_ << "\n";
      }
      // The block's end is stored before its first id is handed out. A block from 0x40000000
      // stores 40004000, so a restarted host goes on at 0x40004000 even if only a few ids were
      // used. The rename puts the new file in place in one step.
      std::rename(tmp.c_str(), path.c_str());
    }
    DWORD id = nextId_;
    nextId_ += kIdStep;
    // After a wrap, an id may still belong to a long-lived open, so ids in use are skipped.
    if (opens_.find(id) == opens_.end()) return id;
  }
}

// Gives back one place in the client's count; the caller holds opensLock_. An entry that reaches
// zero is dropped, so the map does not keep pids of clients that closed everything.
void Host::forgetOpenOf(pid_t pid) {
  auto it = opensByPid_.find(pid);
  if (it != opensByPid_.end() && --it->second == 0) opensByPid_.erase(it);
}

// An id works only in the session that opened it, and only once its open has finished. The shared
// pointer returned keeps the Open alive even if a close takes it out of the table meanwhile.
std::shared_ptr<Open> Host::findOpen(Session& session, DWORD id) {
  std::lock_guard<std::mutex> g(opensLock_);
  auto it = opens_.find(id);
  if (it == opens_.end() || it->second->session.get() != &session || !it->second->ready) return nullptr;
  return it->second;
}

void Host::Handle(Session& session, const wire::Request& req, std::span<uint8_t> in, std::span<uint8_t> out,
                  wire::Response* resp, std::string* answer) {
  switch (wire::Op(req.op)) {
    case wire::Op::Open:
      open(session, req, in, resp);
      return;
    case wire::Op::Close: {
      auto o = findOpen(session, req.openId);
      if (!o) return fail(resp, ERROR_INVALID_HANDLE);
      DWORD error = 0;
      resp->result = closeOpen(o, req.lastError, &error);
      resp->lastError = error;
      return;
    }
    case wire::Op::Read:
    case wire::Op::Write:
    case wire::Op::Seek:
    case wire::Op::IoControl: {
      auto o = findOpen(session, req.openId);
      if (!o) {
        fail(resp, ERROR_INVALID_HANDLE);
        if (req.op != uint32_t(wire::Op::IoControl)) resp->result = 0xFFFFFFFFu;
        return;
      }
      callEntry(*o, req, in, out, resp);
      return;
    }
    case wire::Op::Status:
      *answer = StatusText();
      resp->result = TRUE;
      resp->flags = wire::kOutPresent;
      return;
    case wire::Op::SystemPowerSet:
    case wire::Op::SystemPowerGet:
    case wire::Op::DevicePowerSet:
    case wire::Op::DevicePowerGet:
    case wire::Op::PowerPolicy:
      // Unlike fail(), this puts the error code in the result too.
      if (!power_) {
        resp->result = ERROR_NOT_SUPPORTED;
        resp->lastError = ERROR_NOT_SUPPORTED;
        return;
      }
      power_->Handle(req, in, resp, answer);
      return;
    case wire::Op::HostPower:
      hostPower(session, req, resp);
      return;
    case wire::Op::Hardware: {
      const auto& hooks = CurrentHostHooks();
      if (!hooks.hardware) return fail(resp, ERROR_NOT_SUPPORTED);
      std::string command(in.begin(), in.end());
      resp->result = hooks.hardware(command, answer) ? TRUE : FALSE;
      resp->lastError = resp->result ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
      resp->flags = wire::kOutPresent;
      return;
    }
    default:
      return fail(resp, ERROR_INVALID_FUNCTION);
  }
}

void Host::open(Session& session, const wire::Request& req, std::span<const uint8_t> in, wire::Response* resp) {
  // Only whole UTF-16 units count: 11 bytes give a name of 5 units, and the odd byte is dropped.
  std::u16string name(in.size() / sizeof(char16_t), u'\0');
  if (!name.empty()) std::memcpy(name.data(), in.data(), name.size() * sizeof(char16_t));
  auto device = FindPublished(name);
  if (!device) {
    resp->returned = 0;  // not published here
    return fail(resp, ERROR_FILE_NOT_FOUND);
  }
  // From here on the answer says that the name is published here, even when the open itself fails.
  resp->returned = 1;
  {
    // A client's opens are bounded, so that one process cannot fill the host with them.
    std::lock_guard<std::mutex> g(opensLock_);
    // The place is taken before the driver runs, so opens made at the same time cannot pass the
    // limit together. The count goes by pid, so sessions of one process share it.
    unsigned& count = opensByPid_[session.pid];
    if (count >= maxOpensPerClient_) return fail(resp, ERROR_TOO_MANY_OPEN_FILES);
    ++count;
  }

  auto o = std::make_shared<Open>();
  o->device = device;
  o->session = session.shared_from_this();
  {
    std::lock_guard<std::mutex> g(opensLock_);
    o->id = allocateId();
    // The open enters the table before the driver's Open runs, which reserves its id for the
    // caller identity below. Until ready is set, findOpen does not return it.
    opens_.emplace(o->id, o);
  }
  o->caller.pid = DWORD(session.pid);
  o->caller.uid = DWORD(session.uid);
  o->caller.openId = o->id;
  o->caller.fromHost = false;

  DWORD_PTR context = 0;
  DWORD error = 0;
  {
    EntryScope scope(o->caller, req.lastError);
    // A driver without an Open entry shares the device's own context among its opens. A context of
    // 0 means failure in either case.
    context = device->entries.Open ? device->entries.Open(device->context, req.code, req.arg1) : device->context;
    error = scope.LastError();
  }
  // No context exists to close, so this undoes the table entry and the count directly instead of
  // going through closeOpen.
  if (context == 0) {
    std::lock_guard<std::mutex> g(opensLock_);
    opens_.erase(o->id);
    forgetOpenOf(session.pid);
    return fail(resp, error ? error : ERROR_OPEN_FAILED);
  }
  o->context = context;
  device->opens++;
  bool ended;
  {
    // This lock settles the race with EndSession. Either the id is in the session's set before the
    // session ends, and EndSession closes it, or ended is seen here and this thread closes it.
    std::lock_guard<std::mutex> g(session.lock);
    ended = session.ended;
    if (!ended) session.opens.insert(o->id);
  }
  o->ready = true;
  if (ended) {
    // The client went away while its open was being made.
    DWORD ignored = 0;
    closeOpen(o, 0, &ignored);
    return fail(resp, ERROR_DEV_NOT_EXIST);
  }
  resp->result = o->id;
  resp->lastError = error;
}

void Host::callEntry(Open& o, const wire::Request& req, std::span<uint8_t> in, std::span<uint8_t> out,
                     wire::Response* resp) {
  const bool inPresent = req.flags & wire::kInPresent;
  const bool outPresent = req.flags & wire::kOutPresent;
  const auto op = wire::Op(req.op);
  const bool countResult = op != wire::Op::IoControl;
  // A present buffer's declared length is its length.
  if ((op == wire::Op::Read && outPresent && req.arg1 != out.size()) ||
      (op == wire::Op::Write && inPresent && req.arg1 != in.size()) ||
      (op == wire::Op::IoControl && ((inPresent && req.arg1 != in.size()) || (outPresent && req.arg2 != out.size())))) {
    fail(resp, ERROR_INVALID_PARAMETER);
    if (countResult) resp->result = 0xFFFFFFFFu;
    return;
  }
  {
    std::lock_guard<std::mutex> g(o.lock);
    // The test and the increment share one lock, so closeOpen either sees this call counted and
    // waits for it, or has already marked the open and the call is refused.
    if (o.closing) {
      fail(resp, ERROR_INVALID_HANDLE);
      if (countResult) resp->result = 0xFFFFFFFFu;
      return;
    }
    ++o.inflight;
  }
  const StreamDriverEntries& e = o.device->entries;
  {
    EntryScope scope(o.caller, req.lastError);
    switch (op) {
      case wire::Op::Read:
        if (e.Read) {
          resp->result = e.Read(o.context, bufferOf(outPresent, out), req.arg1);
        } else {
          scope.SetError(ERROR_INVALID_FUNCTION);
          resp->result = 0xFFFFFFFFu;
        }
        break;
      case wire::Op::Write:
        if (e.Write) {
          resp->result = e.Write(o.context, bufferOf(inPresent, in), req.arg1);
        } else {
          scope.SetError(ERROR_INVALID_FUNCTION);
          resp->result = 0xFFFFFFFFu;
        }
        break;
      case wire::Op::Seek:
        if (e.Seek) {
          // The distance travels unsigned and is read back as signed: 0xFFFFFFF0 becomes -16.
          resp->result = e.Seek(o.context, LONG(int32_t(req.arg1)), req.code);
        } else {
          scope.SetError(ERROR_INVALID_FUNCTION);
          resp->result = 0xFFFFFFFFu;
        }
        break;
      default: {
        // The client's own value goes in first, so it comes back unchanged if the driver writes
        // nothing.
        DWORD actual = req.returned;
        DWORD* pActual = (req.flags & wire::kReturnedPresent) ? &actual : nullptr;
        if (e.IOControl) {
          resp->result = e.IOControl(o.context, req.code, bufferOf(inPresent, in), req.arg1, bufferOf(outPresent, out),
                                     req.arg2, pActual) ? TRUE : FALSE;
        } else {
          scope.SetError(ERROR_INVALID_FUNCTION);
          resp->result = FALSE;
        }
        resp->returned = actual;
        break;
      }
    }
    resp->lastError = scope.LastError();
  }
  std::lock_guard<std::mutex> g(o.lock);
  if (--o.inflight == 0) o.changed.notify_all();
}

// Exactly one caller does the closing. Others wait until it has finished and then get
// ERROR_INVALID_HANDLE, so nobody returns while the driver may still be working on the close.
BOOL Host::closeOpen(const std::shared_ptr<Open>& o, DWORD lastError, DWORD* error) {
  {
    std::unique_lock<std::mutex> l(o->lock);
    if (o->closing) {
      o->changed.wait(l, [&] { return o->closed; });
      *error = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    o->closing = true;
  }
  Device& d = *o->device;
  EntryScope scope(o->caller, lastError);
  // Let the driver end calls that wait, then wait for every call in flight.
  if (d.entries.PreClose) d.entries.PreClose(o->context);
  {
    std::unique_lock<std::mutex> l(o->lock);
    o->changed.wait(l, [&] { return o->inflight == 0; });
  }
  BOOL result = TRUE;
  // PreClose may have changed the last error; Close starts from the client's value again.
  scope.SetError(lastError);
  if (d.entries.Close) result = d.entries.Close(o->context) ? TRUE : FALSE;
  *error = scope.LastError();
  d.opens--;
  {
    std::lock_guard<std::mutex> g(o->session->lock);
    o->session->opens.erase(o->id);
  }
  {
    // The id leaves the table only after the driver's Close has returned, so allocateId cannot
    // hand it out again before then.
    std::lock_guard<std::mutex> g(opensLock_);
    opens_.erase(o->id);
    forgetOpenOf(o->session->pid);
  }
  std::lock_guard<std::mutex> g(o->lock);
  o->closed = true;
  o->changed.notify_all();
  return result;
}

// Only the first call does the work and answers true; a repeated one answers false.
bool Host::EndSession(Session& session) {
  std::set<DWORD> ids;
  {
    std::lock_guard<std::mutex> g(session.lock);
    if (session.ended) return false;
    session.ended = true;
    // Works on a copy, since closeOpen takes session.lock itself and erases from session.opens.
    ids = session.opens;
  }
  for (DWORD id : ids) {
    std::shared_ptr<Open> o;
    {
      std::lock_guard<std::mutex> g(opensLock_);
      auto it = opens_.find(id);
      if (it != opens_.end()) o = it->second;
    }
    DWORD ignored = 0;
    if (o) closeOpen(o, 0, &ignored);
  }
  return true;
}

// Collects the opens first, because closeOpen needs opensLock_. Opens whose driver call is still
// running are not ready and are left out.
void Host::CloseAllOpens() {
  std::vector<std::shared_ptr<Open>> all;
  {
    std::lock_guard<std::mutex> g(opensLock_);
    for (auto& [id, o] : opens_)
      if (o->ready) all.push_back(o);
  }
  for (auto& o : all) {
    DWORD ignored = 0;
    closeOpen(o, 0, &ignored);
  }
}

// Makes a temporary open under the host's own identity for a single control call. It gets no id
// and does not count in the device's opens.
BOOL Host::HostIoControl(Device& d, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned,
                         DWORD* error) {
  EntryScope scope(HostIdentity(), 0);
  DWORD_PTR context = d.entries.Open ? d.entries.Open(d.context, 0, 0) : d.context;
  if (!context) {
    *error = scope.LastError() ? scope.LastError() : DWORD(ERROR_OPEN_FAILED);
    return FALSE;
  }
  scope.SetError(0);
  BOOL result = FALSE;
  if (d.entries.IOControl) {
    result = d.entries.IOControl(context, code, static_cast<PBYTE>(in), inLen, static_cast<PBYTE>(out), outLen,
                                 returned) ? TRUE : FALSE;
    *error = scope.LastError();
  } else {
    *error = ERROR_INVALID_FUNCTION;
  }
  // Close is called only for a context that Open made, not for the device's own. The error was
  // read before, so Close cannot change it.
  if (d.entries.Open && d.entries.Close) d.entries.Close(context);
  return result;
}

void Host::hostPower(Session& session, const wire::Request& req, wire::Response* resp) {
  // Only the device host's power manager moves the services' power. The device host's
  // lock file names it from the moment it starts.
  pid_t devicesPid = 0;
  {
    std::ifstream in(HostLockPath(HostRole::Devices));
    in >> devicesPid;
  }
  // The pid stays 0 when the lock file cannot be read, and the request is then refused.
  if (role_ != HostRole::Services || devicesPid <= 0 || session.pid != devicesPid) return fail(resp, ERROR_ACCESS_DENIED);
  if (req.code == 0) {
    PowerDownAll();
  } else {
    PowerUpAll();
  }
  resp->result = TRUE;
  resp->lastError = 0;
}

}  // namespace plat::devices
