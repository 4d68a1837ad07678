// The host core: the loaded drivers, the opens, the client sessions, and the dispatch of
// calls to driver entries. The socket server (server.cpp) feeds requests in; the power
// manager (power_manager.cpp) lives beside it in the device host.
//
// Lock order (outer to inner): PowerManager::transition_ -> Server::lock_ -> Session::lock
// -> Host::opensLock_ -> Open::lock; Host::devicesLock_ and PowerManager::stateLock_ are
// leaves. No lock is held while a driver entry runs, except PowerManager::transition_,
// which serialises power transitions and device power requests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "caller.h"
#include "plat/devices.h"
#include "plat/streamdrv.h"
#include "wire.h"

namespace plat::devices {

class PowerManager;

// The opens one client process may hold by default (device setting
// "DeviceHostMaxOpensPerClient"). An open on which a client calls the request shim's
// services costs the host four of its kernel references (the client's two pools, a handle
// and a view each): 64 opens take a quarter of the host's share
// (plat::kernel::kProcessRefQuota), so one client cannot take the rest from the others.
// The suite's own programs hold a few opens each.
constexpr unsigned kDefaultMaxOpensPerClient = 64;

// One registry entry and, once loaded, its driver.
struct Device {
  // From the registry.
  std::u16string key;     // path below HKEY_LOCAL_MACHINE, "Drivers\BuiltIn\XyzDriver"
  std::u16string dll;     // "Dll"
  std::u16string prefix;  // "Prefix", three letters (upper case), or empty
  DWORD index = 0;        // "Index"
  bool hasIndex = false;
  DWORD order = 0xFFFFFFFFu;  // "Order"; entries without one come last
  DWORD postInitIoctl = 0;    // "PostInitIoctl"; 0: none
  DWORD initContext = 0;      // services: "Context"
  bool serviceStart = false;  // services: "ServiceStart" non-zero
  bool powerManaged = false;  // "PowerManaged" non-zero

  // Once loaded.
  void* module = nullptr;  // HMODULE of a loaded module; null for built-in tables
  StreamDriverEntries entries;
  DWORD_PTR context = 0;   // what Init returned; 0: not loaded
  std::u16string name;     // "XYZ1:", empty when not published
  std::string problem;     // why the entry is not loaded
  std::atomic<int> opens{0};
};

struct Session;

// One open of a device.
struct Open {
  DWORD id = 0;
  std::shared_ptr<Device> device;
  DWORD_PTR context = 0;    // the open context from the driver's Open
  CallerIdentity caller;    // the process that opened it (openId = id)
  std::shared_ptr<Session> session;
  std::atomic<bool> ready{false};  // Open has returned; calls may use it

  std::mutex lock;          // guards the fields below
  std::condition_variable changed;
  int inflight = 0;
  bool closing = false;
  bool closed = false;
};

// A client process's session: its connections and its opens. It ends when the process
// exits (its pidfd becomes readable) or when its last connection closes.
struct Session : std::enable_shared_from_this<Session> {
  uint64_t token = 0;
  pid_t pid = 0;
  uid_t uid = 0;
  int pidfd = -1;

  std::mutex lock;  // guards the fields below
  int connections = 0;
  bool ended = false;
  std::set<DWORD> opens;
};

class Host {
 public:
  explicit Host(HostRole role);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  HostRole role() const { return role_; }

  // ---- Loading (loader.cpp) ----
  // Reads the role's registry entries, loads them in order (Init, publish, the post-
  // initialisation control code, service start) and records the ones that fail.
  void LoadAll();
  // PreDeinit and Deinit of every loaded driver, in reverse load order.
  void UnloadAll();
  // The published device of a name (case-insensitive; "{guid}\" prefix allowed when
  // stripGuid), or null.
  std::shared_ptr<Device> FindPublished(std::u16string_view name, bool stripGuid = false);
  // PowerDown (reverse load order) / PowerUp (load order) of every loaded driver.
  void PowerDownAll();
  void PowerUpAll();

  // ---- Calls (dispatch.cpp) ----
  // Serves one request of a session (everything but Hello and PowerSubscribe). `in` and
  // `out` hold the request's buffers (out travels back; a present buffer of length 0 is a
// valid pointer, an absent one is empty). *answer receives host-chosen
  // output (status text, state names) when the request had no out buffer.
  void Handle(Session& session, const wire::Request& req, std::span<uint8_t> in, std::span<uint8_t> out,
              wire::Response* resp, std::string* answer);
  // Marks a session ended and closes every open it holds. Returns false when it had ended
  // already.
  bool EndSession(Session& session);
  // Closes every open (host stop).
  void CloseAllOpens();
  // An open made by the host itself (the power manager's device requests): Open, the call,
  // Close, all with the host's identity. Returns the IOControl's BOOL; *error gets the
  // last error.
  BOOL HostIoControl(Device& device, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned,
                     DWORD* error);

  // ---- Status (status.cpp) ----
  std::string StatusText();

  void SetPowerManager(PowerManager* pm) { power_ = pm; }
  // The most opens one client process may hold (over all its sessions); further opens
  // fail with ERROR_TOO_MANY_OPEN_FILES.
  void SetMaxOpensPerClient(unsigned n) { maxOpensPerClient_ = n; }

 private:
  std::shared_ptr<Open> findOpen(Session& session, DWORD id);
  void open(Session& session, const wire::Request& req, std::span<const uint8_t> in, wire::Response* resp);
  // Closes an open: PreClose, waits for the calls in flight, Close. Returns FALSE with
  // ERROR_INVALID_HANDLE when another close got there first (that one finishes the job).
  BOOL closeOpen(const std::shared_ptr<Open>& open, DWORD lastError, DWORD* error);
  void callEntry(Open& open, const wire::Request& req, std::span<uint8_t> in, std::span<uint8_t> out,
                 wire::Response* resp);
  void hostPower(Session& session, const wire::Request& req, wire::Response* resp);
  DWORD allocateId();
  // One open of the client process fewer (opensLock_ held).
  void forgetOpenOf(pid_t pid);
  bool loadOne(const std::shared_ptr<Device>& d);
  // The loaded devices and their contexts, in load order.
  std::vector<std::pair<std::shared_ptr<Device>, DWORD_PTR>> loaded();

  HostRole role_;
  PowerManager* power_ = nullptr;
  unsigned maxOpensPerClient_ = kDefaultMaxOpensPerClient;

  // Guards devices_ and each device's name, context and problem once it is listed; a
  // device is listed complete (published) or failed, never while it loads.
  std::mutex devicesLock_;
  std::vector<std::shared_ptr<Device>> devices_;  // load order, then failed entries

  std::mutex opensLock_;
  std::unordered_map<DWORD, std::shared_ptr<Open>> opens_;
  DWORD nextId_ = 0;
  DWORD idBlockEnd_ = 0;
  std::unordered_map<pid_t, unsigned> opensByPid_;  // opens made or being made, per client process
};

}  // namespace plat::devices
