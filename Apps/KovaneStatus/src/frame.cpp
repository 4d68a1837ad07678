// The plug-in's frame: the object, its settings, the binding of the services API, the
// accounting thread with its time counters, the agent time and the trace lines.
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "kovane_status.h"
#include "kovanestatus/kovane_status.h"
#include "plat/agentlog.h"
#include "plat/codepage.h"
#include "plat/modules.h"
#include "plat/ndis_oids.h"
#include "plat/text.h"
#include "plat/timefmt.h"
#include "plat/wformat.h"
#include "wysapi/access_codes.h"

// The order must match the TimeCounter enumeration, because LoadCounters and WriteCounters use one
// index for both the value name and the counter. These are also the value names in the plug-in
// key, so renaming one loses the time stored under the old name.
const char16_t* const kTimeCounterNames[kTimeCounterCount] = {u"TotalTm", u"AssocTm", u"OnTm", u"OffTm",
                                                              u"CAMTm",   u"FPSTm",   u"MPSTm"};

namespace kovanestatus {

// Atomic because the accounting thread reads it while the exports and Terminate write it.
std::atomic<bool> g_initialised{false};
CKovaneStatus* g_status = nullptr;
// Milliseconds between accounting ticks. Initialize sets it before it creates the thread that
// reads it.
DWORD g_pollIntervalMs = 60000;
// The tick count up to which time has been accounted. The accounting thread sets it at its start
// and then moves it on by whole seconds, so it usually lies a little behind the last tick.
DWORD g_lastTick = 0;

namespace {

CApAgentLog* g_log = nullptr;
CRITICAL_SECTION g_counterLock;
// Seconds, indexed by TimeCounter and guarded by g_counterLock.
DWORD g_counters[kTimeCounterCount] = {};

// The time-base cache.
std::mutex g_timeBaseLock;
// Tells "not read yet" from a cached base of 0, which is also what a missing value gives.
bool g_timeBaseRead = false;
LONG g_timeBase = 0;
DWORD g_timeBaseTick = 0;

constexpr DWORD kTimeBaseRereadMs = 5000;
constexpr char16_t kTimeBaseKey[] = u"Software\\Ordane\\QDA";

// Reads "timebase" as a decimal number (a REG_DWORD is taken as its decimal text); 0 when it
// is missing or not a number.
LONG readTimeBase() {
  HKEY key = nullptr;
  // Opens the key, or creates it when it is missing. Nothing in this function may call Trace:
  // TimeBase holds its lock here, and Trace calls TimeBase, so the thread would block on itself.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTimeBaseKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 0;
  char16_t data[64] = {};
  // One character less than the buffer, so the zeroed last element ends the text even if the
  // stored value has no NUL. A longer value makes the query fail and the base becomes 0.
  DWORD type = 0, size = sizeof(data) - sizeof(char16_t);
  const LONG r = RegQueryValueExW(key, u"timebase", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return 0;
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD v = 0;
    std::memcpy(&v, data, sizeof v);
    return LONG(v);
  }
  if (type != REG_SZ) return 0;
  char text[64] = {};
  // A character outside ASCII becomes '?', which ends the number at that point.
  for (size_t i = 0; i < 63 && data[i]; ++i) text[i] = data[i] < 128 ? char(data[i]) : '?';
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // strtol stops at the first character that is no digit: "3600 s" gives 3600 and "-60" gives -60,
  // while "abc" leaves end at the start and gives 0.
  if (end == text) return 0;
  return LONG(v);
}

}  // namespace

LONG TimeBase() {
  std::lock_guard<std::mutex> guard(g_timeBaseLock);
  const DWORD now = GetTickCount();
  // The unsigned difference stays right when the tick count wraps to 0. Trace asks for the base
  // with every line, so without the cache each line would open the registry key.
  if (!g_timeBaseRead || now - g_timeBaseTick >= kTimeBaseRereadMs) {
    g_timeBase = readTimeBase();
    g_timeBaseTick = now;
    g_timeBaseRead = true;
  }
  return g_timeBase;
}

SYSTEMTIME AgentTime() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  const LONG base = TimeBase();
  if (base == 0) return st;
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return st;
  ULONGLONG t = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts units of 100 ns, 10,000,000 to the second. A negative base wraps in the
  // unsigned type, and the addition then subtracts: -3600 takes 36,000,000,000 units, one hour,
  // off the time.
  t += ULONGLONG(LONGLONG(base) * 10000000LL);
  ft.dwLowDateTime = DWORD(t);
  ft.dwHighDateTime = DWORD(t >> 32);
  SYSTEMTIME shifted;
  // If either conversion fails, the caller gets plain UTC instead of a half-filled time.
  if (!FileTimeToSystemTime(&ft, &shifted)) return st;
  return shifted;
}

void Trace(const char* line, DWORD level) {
  // Without a log the line is dropped, which makes calls harmless before CreateLibraryState and
  // after DestroyLibraryState.
  if (!g_log || !line) return;
  constexpr size_t kMaxLine = 1023;
  char text[kMaxLine + 1] = {};
  if (TimeBase() != 0) {
    const SYSTEMTIME t = AgentTime();
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d %s", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, line);
  } else {
    std::snprintf(text, sizeof text, "%s", line);
  }
  char16_t wide[kMaxLine + 1] = {};
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, int(kMaxLine + 1));
  // Ends the text whatever the conversion did; a line that fills the buffer is cut to 1023
  // characters.
  wide[kMaxLine] = 0;
  // The line is the message's data, never its format.
  g_log->LogMessage(level, u"%s", wide);
  if (level == 1) Sleep(500);
}

CRITICAL_SECTION* CounterLock() { return &g_counterLock; }
DWORD* Counters() { return g_counters; }

// Order matters: the constructor of CKovaneStatus already traces, so the log comes first, and the
// counter lock exists before an object that can use it. If the object cannot be made, the lock and
// the log are undone again.
bool CreateLibraryState() {
  g_log = new (std::nothrow) CApAgentLog(u"Agent");
  if (!g_log) return false;
  InitializeCriticalSection(&g_counterLock);
  g_status = new (std::nothrow) CKovaneStatus();
  if (!g_status) {
    DeleteCriticalSection(&g_counterLock);
    delete g_log;
    g_log = nullptr;
    return false;
  }
  return true;
}

void DestroyLibraryState() {
  // The object goes first. Its destructor waits for the accounting thread, which uses the counter
  // lock and reaches the object through g_status, and it writes trace lines, so lock, pointer and
  // log must last until it is done.
  delete g_status;
  g_status = nullptr;
  DeleteCriticalSection(&g_counterLock);
  delete g_log;
  g_log = nullptr;
  g_initialised = false;
}

}  // namespace kovanestatus

using kovanestatus::Trace;

namespace {

constexpr DWORD kDefaultPollMs = 60000;
constexpr LONG kDefaultStrengthThreshold = -90;
constexpr LONG kDefaultHealthThreshold = 10;
constexpr char kDefaultAdapter[] = "PCI\\TALVEX1";
// Values read as text are read into at most this many bytes.
constexpr DWORD kTextValueBytes = 256;

// A text value of at most kTextValueBytes bytes (NUL-terminated); false when it is missing,
// not a text or longer.
bool readText(HKEY key, const char16_t* name, std::u16string* value) {
  // Room for 128 characters plus one element that the query cannot fill. A stored text without its
  // own NUL therefore still ends inside the array.
  char16_t data[kTextValueBytes / 2 + 1] = {};
  DWORD type = 0, size = kTextValueBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ) return false;
  data[kTextValueBytes / 2] = 0;
  *value = data;
  return true;
}

// On failure the target keeps its value, so callers must set it beforehand or test the result.
bool readDword(HKEY key, const char16_t* name, DWORD* value) {
  DWORD type = 0, size = sizeof(DWORD), v = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return false;
  if (type != REG_DWORD || size != sizeof(DWORD)) return false;
  *value = v;
  return true;
}

// The text in the ANSI code page, cut to `bytes` - 1 characters and NUL-terminated.
void toAnsi(const std::u16string& text, char* out, size_t bytes) {
  std::memset(out, 0, bytes);
  const std::u16string cut = text.substr(0, bytes - 1);
  // The output starts zeroed and its last byte is never offered to the conversion, so the text
  // ends with a NUL in every case. An empty text skips the call and stays empty.
  if (!cut.empty()) WideCharToMultiByte(CP_ACP, 0, cut.c_str(), int(cut.size()), out, int(bytes - 1), nullptr, nullptr);
  out[bytes - 1] = 0;
}

// The adapter name of the key, or the default.
void readAdapterName(HKEY key, char* out, size_t bytes) {
  std::u16string adapter;
  if (readText(key, u"Adapter", &adapter))
    toAnsi(adapter, out, bytes);
  else
    std::snprintf(out, bytes, "%s", kDefaultAdapter);
}

// The key path without a leading backslash.
const char16_t* keyPathOf(const std::u16string& path) { return path.c_str() + (!path.empty() && path[0] == u'\\'); }

// CreateThread needs a plain function, so this one passes on to the object. The argument is the
// stop event, which spares the thread from reading slots_.
DWORD WINAPI accountingThreadStart(LPVOID argument) {
  return kovanestatus::g_status->AccountingThread(static_cast<HANDLE>(argument));
}

}  // namespace

CKovaneStatus::CKovaneStatus() {
  Trace("+CKovaneStatus::CKovaneStatus\r\n");
  // Created unowned. A constructor cannot report a failure, so a null handle is left for
  // Initialize to refuse.
  instanceMutex_ = CreateMutexW(nullptr, FALSE, nullptr);
  Trace("-CKovaneStatus::CKovaneStatus\r\n");
}

CKovaneStatus::~CKovaneStatus() {
  Trace("+CKovaneStatus::~CKovaneStatus\r\n");
  // An agent that unloads without Terminate: the thread must not outlive the code it runs.
  StopAccounting();
  {
    std::unique_lock<std::shared_mutex> guard(bindingLock_);
    if (live_.api.module) FreeLibrary(live_.api.module);
    live_ = WirelessBinding{};
  }
  CloseEventHandles();
  if (instanceMutex_) CloseHandle(instanceMutex_);
  instanceMutex_ = nullptr;
  Trace("-CKovaneStatus::~CKovaneStatus\r\n");
}

// ---- Binding ----------------------------------------------------------------------------------

bool CKovaneStatus::InitializeWireless(WirelessBinding& binding, const char* adapterName) {
  Trace("+CKovaneStatus::InitializeWireless\r\n");
  // A binding that already has a module is taken as complete and returned as it is. On each
  // failure below the module is null again, so that field alone tells bound from unbound.
  bool bound = binding.api.module != nullptr;
  if (!bound) {
    StatusWysApi api;
    api.module = LoadLibraryW(WYSAPI_MODULE_NAME);
    if (api.module) {
      api.InitAPI = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(api.module, "WYS_InitAPI"));
      api.NdisOid = reinterpret_cast<PFN_WYS_NdisOid>(GetProcAddress(api.module, "WYS_NdisOid"));
      api.GetCurrentDataRate =
          reinterpret_cast<PFN_WYS_GetCurrentDataRate>(GetProcAddress(api.module, "WYS_GetCurrentDataRate"));
      // The services API is opened with this code; a nonzero answer counts as a refusal and the
      // library is let go.
      const std::u16string code = wysapi::ClientAccessCode();
      if (!api.InitAPI || api.InitAPI(code.c_str()) != 0) {
        FreeLibrary(api.module);
        api = StatusWysApi{};
      }
    }
    // The entry points must be stored before GetStaticWLANInfo runs, because its driver version
    // query goes through this binding.
    binding.api = api;
    bound = api.module != nullptr;
    if (bound && !GetStaticWLANInfo(binding, adapterName)) {
      Trace("CKovaneStatus::GetStaticWLANInfo failed\r\n", 1);
      FreeLibrary(binding.api.module);
      binding = WirelessBinding{};
      bound = false;
    }
  }
  Trace("-CKovaneStatus::InitializeWireless\r\n");
  return bound;
}

void CKovaneStatus::TerminateWireless(WirelessBinding& binding) {
  Trace("+CKovaneStatus::TerminateWireless\r\n");
  if (binding.api.module) FreeLibrary(binding.api.module);
  binding = WirelessBinding{};
  Trace("-CKovaneStatus::TerminateWireless\r\n");
}

bool CKovaneStatus::GetStaticWLANInfo(WirelessBinding& binding, const char* adapterName) {
  Trace("CKovaneStatus::Getting WLAN Static Info\r\n");
  // The fields are emptied first, so a failed step leaves blanks and not the data of an earlier
  // adapter.
  std::memset(binding.mac, 0, sizeof binding.mac);
  binding.driverVersion[0] = 0;
  binding.macText[0] = 0;
  binding.hardwareVersion[0] = 0;
  AdapterRecord record;
  if (!FindAdapter(adapterName, &record)) return false;
  std::memcpy(binding.mac, record.address, sizeof binding.mac);
  std::snprintf(binding.macText, sizeof binding.macText, "%02X:%02X:%02X:%02X:%02X:%02X", binding.mac[0],
                binding.mac[1], binding.mac[2], binding.mac[3], binding.mac[4], binding.mac[5]);
  DWORD version = 0;
  // The high word is the major and the low word the minor number: 0x00020005 becomes "2.5". A
  // failed query is no error for the binding; the text just stays empty.
  if (QueryOid(binding, OID_GEN_VENDOR_DRIVER_VERSION, &version, sizeof version)) {
    const std::u16string text = plat::FormatW(u"%u.%u", version >> 16, version & 0xFFFF);
    lstrcpynW(binding.driverVersion, text.c_str(), int(std::size(binding.driverVersion)));
  }
  constexpr DWORD kHardwareVersion = 0x00010000;
  // A fixed value, not asked of the adapter; it always gives "1.0".
  const std::u16string hw = plat::FormatW(u"%u.%u", kHardwareVersion >> 16, kHardwareVersion & 0xFFFF);
  lstrcpynW(binding.hardwareVersion, hw.c_str(), int(std::size(binding.hardwareVersion)));
  return true;
}

// ---- Validate, Initialize, Terminate --------------------------------------------------------

LONG CKovaneStatus::doValidate(HKEY root, LPCWSTR keyPath) {
  Trace("+CKovaneStatus::doValidate\r\n");
  HKEY key = nullptr;
  if (!keyPath || RegOpenKeyExW(root, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    Trace("-CKovaneStatus::doValidate, Failed Openning Registry\r\n");
    return PLUGIN_E_CONFIGURATION;
  }
  std::u16string perf, event;
  const bool havePerf = readText(key, u"PerfDef", &perf);
  const bool haveEvent = readText(key, u"EventDef", &event);
  // The check binds for itself and names the adapter of the key, so a running plug-in keeps
  // its own binding and adapter.
  char adapterName[sizeof adapterName_];
  readAdapterName(key, adapterName, sizeof adapterName);
  RegCloseKey(key);
  // The u"" in front joins the macro's literal into one char16_t text. The comparison ignores
  // case, so the GUID may be stored in either.
  if (!havePerf || _wcsicmp(perf.c_str(), u"" KOVANESTATUS_PERF_GUID) != 0) {
    Trace("-CKovaneStatus::doValidate, Failed Matching Perf Guid\r\n");
    return PLUGIN_E_CONFIGURATION;
  }
  if (!haveEvent || _wcsicmp(event.c_str(), u"" KOVANESTATUS_EVENT_GUID) != 0) {
    Trace("-CKovaneStatus::doValidate, Failed Matching Event Guid\r\n");
    return PLUGIN_E_CONFIGURATION;
  }
  // Binding and releasing proves that the services API opens and that the adapter is found. A
  // failure here is PLUGIN_E_FAILURE, while a fault in the key gives PLUGIN_E_CONFIGURATION.
  WirelessBinding check;
  if (!InitializeWireless(check, adapterName)) {
    Trace("-CKovaneStatus::doValidate, Failed InitializeWireless\r\n");
    return PLUGIN_E_FAILURE;
  }
  TerminateWireless(check);
  Trace("-CKovaneStatus::doValidate\r\n");
  return PLUGIN_S_OK;
}

LONG CKovaneStatus::Initialize(HKEY root, LPCWSTR keyPath) {
  if (!instanceMutex_) return PLUGIN_E_FAILURE;
  root_ = root;
  // Kept for later: LoadCounters and every WriteCounters open the key again by this path.
  keyPath_ = keyPath ? std::u16string(keyPath).substr(0, 255) : std::u16string();
  {
    std::lock_guard<std::mutex> guard(eventLock_);
    // States and thresholds go back to their defaults before the key is read, so values from an
    // earlier Initialize do not survive when the key lacks them.
    strengthState_ = qualityState_ = healthState_ = kEventArmed;
    strengthThreshold_ = kDefaultStrengthThreshold;
    healthThreshold_ = kDefaultHealthThreshold;
  }
  HKEY key = nullptr;
  if (!keyPath || RegOpenKeyExW(root, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return PLUGIN_E_CONFIGURATION;
  std::u16string instance;
  const bool haveInstance = readText(key, u"InstanceName", &instance);
  DWORD poll = 0, strength = 0, health = 0;
  const bool havePoll = readDword(key, u"PowerPollInt", &poll);
  const bool haveStrength = readDword(key, u"StrenthTH", &strength);
  const bool haveHealth = readDword(key, u"HealthTH", &health);
  readAdapterName(key, adapterName_, sizeof adapterName_);
  RegCloseKey(key);

  if (!haveInstance) return PLUGIN_E_FAILURE;
  toAnsi(instance, instanceName_, sizeof instanceName_);
  // The key holds seconds: 30 gives 30000 ms. A missing value or 0 gives the default of one
  // minute, since an interval of 0 would make the accounting thread spin.
  kovanestatus::g_pollIntervalMs = havePoll && poll > 0 ? poll * 1000 : kDefaultPollMs;
  {
    std::lock_guard<std::mutex> guard(eventLock_);
    // The strength threshold is a signal level in dBm and is kept as one.
    if (haveStrength && LONG(strength) >= -199 && LONG(strength) <= 19) strengthThreshold_ = LONG(strength);
    if (haveHealth && health >= 1 && health <= 100) healthThreshold_ = LONG(health);
  }

  {
    std::unique_lock<std::shared_mutex> guard(bindingLock_);
    // Exclusive, because queries read the live binding under the shared lock.
    bound_ = InitializeWireless(live_, adapterName_);
    if (!bound_) return PLUGIN_E_FAILURE;
  }
  // Must come before the thread starts; loading later would overwrite seconds it had already
  // added.
  LoadCounters();

  HANDLE idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    std::lock_guard<std::mutex> guard(eventLock_);
    // One idle event fills all slots first, then wake and stop get their own. The quality,
    // strength and health slots thus share a valid handle that is never signalled, which stands
    // for "disabled".
    for (int i = kSlotWake; i <= kSlotIdle; ++i) slots_[i] = idle;
    slots_[kSlotWake] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Manual reset, so the stop stays visible to every waiter and is not used up by the first.
    slots_[kSlotStop] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  HANDLE thread = CreateThread(nullptr, 0, accountingThreadStart, slots_[kSlotStop], CREATE_SUSPENDED, nullptr);
  slots_[kSlotThread] = thread;
  if (!thread) return PLUGIN_E_THREAD;
  ResumeThread(thread);
  return PLUGIN_S_OK;
}

void CKovaneStatus::StopAccounting() {
  // Does nothing for a missing event or thread, so both Terminate and the destructor can call it,
  // in either state.
  if (slots_[kSlotStop]) SetEvent(slots_[kSlotStop]);
  if (slots_[kSlotThread]) {
    // The thread ends at its next wait: a stop that waits for it never leaves the counter
    // lock or a registry write behind half done.
    WaitForSingleObject(slots_[kSlotThread], INFINITE);
    CloseHandle(slots_[kSlotThread]);
    slots_[kSlotThread] = nullptr;
  }
}

LONG CKovaneStatus::Terminate() {
  // Must run before the binding lock is taken exclusively. The thread's queries need that lock
  // shared, so waiting for the thread while holding it could block for good.
  StopAccounting();
  {
    std::unique_lock<std::shared_mutex> guard(bindingLock_);
    TerminateWireless(live_);
    bound_ = false;
  }
  LONG result = PLUGIN_E_FAILURE;
  // The mutex is held during a WFSE wait, so getting it means that no wait uses the handles. After
  // 5 seconds without it the handles stay open and the call reports a failure. An abandoned mutex
  // is owned just like a free one.
  const DWORD got = instanceMutex_ ? WaitForSingleObject(instanceMutex_, 5000) : WAIT_FAILED;
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
    CloseEventHandles();
    Sleep(1000);
    ReleaseMutex(instanceMutex_);
    result = PLUGIN_S_OK;
  }
  kovanestatus::g_initialised = false;
  return result;
}

void CKovaneStatus::CloseEventHandles() {
  std::lock_guard<std::mutex> guard(eventLock_);
  HANDLE idle = slots_[kSlotIdle];
  for (int i = kSlotWake; i <= kSlotHealth; ++i) {
    // Disabled slots all hold the idle handle, so it is skipped here and closed once after the
    // loop; otherwise the same handle would be closed several times.
    if (slots_[i] && slots_[i] != idle) CloseHandle(slots_[i]);
    slots_[i] = nullptr;
  }
  if (idle) CloseHandle(idle);
  slots_[kSlotIdle] = nullptr;
  // These handles are kept apart from the slots, so the loop above does not reach them.
  for (HANDLE h : retired_) CloseHandle(h);
  retired_.clear();
}

// ---- Time counters ----------------------------------------------------------------------------

void CKovaneStatus::LoadCounters() {
  EnterCriticalSection(kovanestatus::CounterLock());
  DWORD* counters = kovanestatus::Counters();
  HKEY key = nullptr;
  const bool open = RegOpenKeyExW(root_, keyPathOf(keyPath_), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
  for (int i = 0; i < kTimeCounterCount; ++i) {
    DWORD v = 0;
    // A counter that is missing or not a REG_DWORD starts at 0, as do all of them when the key
    // cannot be opened.
    counters[i] = open && readDword(key, kTimeCounterNames[i], &v) ? v : 0;
  }
  if (open) RegCloseKey(key);
  LeaveCriticalSection(kovanestatus::CounterLock());
}

// Under the counter lock.
void CKovaneStatus::WriteCounters() {
  HKEY key = nullptr;
  // If the key cannot be opened or created, nothing is lost in memory, and the next tick tries
  // again with the full totals.
  if (RegCreateKeyExW(root_, keyPathOf(keyPath_), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  const DWORD* counters = kovanestatus::Counters();
  for (int i = 0; i < kTimeCounterCount; ++i)
    RegSetValueExW(key, kTimeCounterNames[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counters[i]), sizeof(DWORD));
  RegCloseKey(key);
}

DWORD CKovaneStatus::AccountingThread(HANDLE stopEvent) {
  kovanestatus::g_lastTick = GetTickCount();
  // The first tick comes after 1 ms, later ones after the poll interval. The wait on the stop
  // event doubles as the timer, so a stop ends the thread at once instead of after the interval.
  DWORD wait = 1;
  for (;;) {
    const DWORD r = WaitForSingleObject(stopEvent, wait);
    if (r == WAIT_OBJECT_0) return 0;
    if (r != WAIT_TIMEOUT) return 1;
    AccountTimes();
    wait = kovanestatus::g_pollIntervalMs;
  }
}

void CKovaneStatus::AccountTimes() {
  // The first tick can come before the Initialize export has set the flag. Returning here leaves
  // g_lastTick alone, so that time is counted at the next tick.
  if (!kovanestatus::g_initialised) return;
  // The radio is asked before the lock is taken: a query may wait for the service.
  const bool associated = Associated();
  const DWORD mode = PowerMode();
  EnterCriticalSection(kovanestatus::CounterLock());
  DWORD* counters = kovanestatus::Counters();
  const DWORD now = GetTickCount();
  // With 2700 ms gone, 2 seconds are counted and g_lastTick moves by 2000, which leaves 700 ms.
  // Setting it to now would lose that rest at every tick.
  const DWORD seconds = (now - kovanestatus::g_lastTick) / 1000;
  // What is left of a second counts at the next tick.
  kovanestatus::g_lastTick += seconds * 1000;
  counters[kTotalTm] += seconds;
  if (associated) counters[kAssocTm] += seconds;
  // The numbers are those of the 802.11 power modes: 0 is constantly awake, 1 maximum and 2 fast
  // power saving. kPowerModeUnknown matches none, so that time goes only to the total and
  // association counters.
  if (mode == 0) counters[kCAMTm] += seconds;
  if (mode == 1) counters[kMPSTm] += seconds;
  if (mode == 2) counters[kFPSTm] += seconds;
  WriteCounters();
  LeaveCriticalSection(kovanestatus::CounterLock());
}

// ---- Commands ---------------------------------------------------------------------------------

LONG CKovaneStatus::DoCommand(LPCSTR command, char* const*, int) {
  // The command name is matched without regard to case, and any other or a null command also
  // returns PLUGIN_S_OK. Clearing and writing share one hold of the lock, so no tick can come
  // between them.
  if (command && strcasecmp(command, "RESETCOUNTERS") == 0) {
    EnterCriticalSection(kovanestatus::CounterLock());
    std::memset(kovanestatus::Counters(), 0, sizeof(DWORD) * kTimeCounterCount);
    WriteCounters();
    LeaveCriticalSection(kovanestatus::CounterLock());
  }
  return PLUGIN_S_OK;
}
