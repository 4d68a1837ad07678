// The kit's globals: start-up, version, modules, the adapter list and its event thread,
// the log and the debug trace, and the test controls.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kit_internal.h"
#include "plat/ackit_test.h"
#include "plat/time.h"

namespace plat::kit {
namespace {

constexpr AC_VERSION kOwnVersion = {4, 1, 220, 0, 20061101, 0};

std::mutex g_versionMu;
AC_VERSION g_version = kOwnVersion;

// The log and trace switches and sinks.
std::mutex g_logMu;
// Bit n - 1 stands for level or category n: level 3 is the mask 4.
uint32_t g_levels = 0, g_categories = 0;
AC_LOG_CALLBACK g_logSink = nullptr;
AC_DEBUG_CALLBACK g_debugSink = nullptr;
// Atomic because Trace() counts it up after it has released g_logMu.
std::atomic<uint32_t> g_traceNumber{0};

// The event thread: delivers AC_EVENT_PORT_CHANGE outside every caller's call.
struct EventThread {
  std::mutex mu;
  std::condition_variable cv;
  std::thread thread;
  // A count rather than a flag, so several changes that arrive during one callback each get a
  // callback of their own.
  int pending = 0;
  bool stop = false;
};
// Guarded by Kit().mu. It is set from acInitialize() until acShutdown() takes it away.
EventThread* g_events = nullptr;

void eventLoop(EventThread* e) {
  std::unique_lock<std::mutex> lock(e->mu);
  for (;;) {
    e->cv.wait(lock, [&] { return e->stop || e->pending > 0; });
    // Stop is checked before the count, so events still pending at shutdown are dropped.
    if (e->stop) return;
    --e->pending;
    // adaptersChanged() takes Kit().mu first and this mutex second. Taking Kit().mu here without
    // letting go first would reverse that order and could deadlock. It also lets new changes be
    // counted while the callback runs.
    lock.unlock();
    void* context;
    AC_EVENT_CALLBACK callback;
    {
      std::lock_guard<std::mutex> k(Kit().mu);
      context = Kit().context;
      callback = Kit().eventCallback;
    }
    if (callback) callback(context, AC_EVENT_PORT_CHANGE);
    lock.lock();
  }
}

// The listener given to the network layer; it only counts the change and wakes the thread.
// Kit().mu is held to the end because acShutdown() clears g_events under it before deleting the
// object.
void adaptersChanged() {
  std::lock_guard<std::mutex> lock(Kit().mu);
  if (!g_events) return;
  {
    std::lock_guard<std::mutex> e(g_events->mu);
    ++g_events->pending;
  }
  g_events->cv.notify_one();
}

// Adds one module bit. The bits last until acShutdown() and start from 0 at the next
// acInitialize().
int enable(uint32_t module) {
  std::lock_guard<std::mutex> lock(Kit().mu);
  if (!Kit().initialized) return AC_ERR_NOT_INITIALIZED;
  Kit().modules |= module;
  return AC_OK;
}

}  // namespace

KitState& Kit() {
  static KitState* state = new KitState;  // lives as long as the process
  return *state;
}

Faults& KitFaults() {
  static Faults* faults = new Faults;
  return *faults;
}

// Joins surrogate pairs before encoding: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, written as F0 9F 98 80. A surrogate without its partner is not refused but encoded by
// itself in three bytes.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | c >> 18));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Folds only A to Z; bytes of non-ASCII characters must be identical.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void Wipe(Bytes& b) {
  // Written through a volatile pointer because ordinary stores right before clear() could be
  // optimised away.
  volatile uint8_t* p = b.data();
  for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
  b.clear();
}
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void Log(uint32_t level, const char* format, ...) {
  AC_LOG_CALLBACK sink;
  {
    std::lock_guard<std::mutex> lock(g_logMu);
    // The range check comes before the shift, so a level outside 1 to 4 is dropped instead of
    // picking a wrong bit.
    if (level < 1 || level > 4 || !(g_levels & (1u << (level - 1))) || !g_logSink) return;
    sink = g_logSink;
  }
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Called with g_logMu released, so a sink may itself change the log settings. Text beyond 511
  // characters is cut off.
  sink(line);
}

void Trace(uint32_t category, const char* file, uint32_t line, uint32_t instance, const char* format, ...) {
  AC_DEBUG_CALLBACK sink;
  {
    std::lock_guard<std::mutex> lock(g_logMu);
    if (category < 1 || category > 18 || !(g_categories & (1u << (category - 1))) || !g_debugSink) return;
    sink = g_debugSink;
  }
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const char* base = std::strrchr(file, '/');
  // Only records that pass the filter use up a number. The path is cut to its last part,
  // "src/kit.cpp" to "kit.cpp". Record and text are on the stack, so a sink must copy what it
  // wants to keep.
  AC_DEBUG_RECORD record{++g_traceNumber, category, base ? base + 1 : file, line, instance};
  sink(&record, text);
}

namespace test {

void SetVersion(const AC_VERSION& version) {
  std::lock_guard<std::mutex> lock(g_versionMu);
  g_version = version;
}
void ResetVersion() {
  std::lock_guard<std::mutex> lock(g_versionMu);
  g_version = kOwnVersion;
}
// Makes the next n calls of acInitialize() that pass a non-null block fail, each using up one.
void FailStart(int n) { KitFaults().initFailures = n; }
void HideAdapters(uint32_t ms) { KitFaults().adaptersHiddenUntil = plat::clock::NowMs() + ms; }

}  // namespace test
}  // namespace plat::kit

using namespace plat::kit;

int acInitialize(const AC_INIT_BLOCK* init) {
  if (!init) return AC_ERR_BAD_ARGUMENT;
  if (KitFaults().initFailures > 0) {
    --KitFaults().initFailures;
    Log(AC_LOG_ERR, "Initialization failed (injected)");
    return AC_ERR_FAILURE;
  }
  // A caller can bring its own network layer; without one the NDIS driver's is used.
  NetworkLayer* network = init->network ? init->network->layer : NdisNetworkLayer();
  if (!network) return AC_ERR_BAD_ARGUMENT;
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    // A second start without a shutdown is refused and leaves the running settings as they are.
    if (Kit().initialized) return AC_ERR_BUSY;
    Kit().initialized = true;
    Kit().context = init->context;
    Kit().eventCallback = init->eventCallback;
    Kit().network = network;
    Kit().modules = 0;
    Kit().ccx = false;
    g_events = new EventThread;
    g_events->thread = std::thread(eventLoop, g_events);
  }
  // Set only after the event thread exists, since adaptersChanged() ignores a change while
  // g_events is null.
  network->setAdapterListener(adaptersChanged);
  KIT_TRACE(AC_DBG_API, 0, "initialized");
  return AC_OK;
}

int acGetVersion(AC_VERSION* version) {
  if (!version) return AC_ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_versionMu);
  *version = g_version;
  return AC_OK;
}

int acGetNetworkInfo(AC_NETWORK_INFO* info) {
  if (!info) return AC_ERR_BAD_ARGUMENT;
  // Zeroed before the checks, so a caller that gets AC_ERR_NOT_INITIALIZED sees zeros rather than
  // old contents.
  std::memset(info, 0, sizeof *info);
  NetworkLayer* network;
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    if (!Kit().initialized) return AC_ERR_NOT_INITIALIZED;
    network = Kit().network;
    info->openPorts = uint32_t(Kit().ports.size());
    info->modules = Kit().modules | (Kit().ccx ? AC_MODULE_CCX : 0);
  }
  // Asked with Kit().mu released, as the layer takes a lock of its own.
  info->adapters = uint32_t(network->adapters().size());
  std::lock_guard<std::mutex> lock(g_logMu);
  info->logLevels = g_levels;
  info->debugMask = g_categories;
  return AC_OK;
}

int acEnable8021x(void) { return enable(AC_MODULE_8021X); }
int acEnableRsn(void) { return enable(AC_MODULE_RSN); }
int acEnableEapMd5(void) { return enable(AC_MODULE_EAP_MD5); }
int acEnableEapGtc(void) { return enable(AC_MODULE_EAP_GTC); }
int acEnableEapTls(void) { return enable(AC_MODULE_EAP_TLS); }
int acEnableLeap(void) { return enable(AC_MODULE_LEAP); }
int acEnableEapTtls(void) { return enable(AC_MODULE_EAP_TTLS); }
int acEnableEapPeap(void) { return enable(AC_MODULE_EAP_PEAP); }
int acEnableEapMschapv2(void) { return enable(AC_MODULE_EAP_MSCHAPV2); }
int acEnableEapFast(void) { return enable(AC_MODULE_EAP_FAST); }

int acCcxEnable(void) {
  std::lock_guard<std::mutex> lock(Kit().mu);
  if (!Kit().initialized) return AC_ERR_NOT_INITIALIZED;
  Kit().ccx = true;
  return AC_OK;
}

// Stops in order: ports, root store, adapter listener, event thread, then the state. It must not
// be called from the event callback, because it joins the thread that callback runs on.
int acShutdown(void) {
  std::vector<AC_PORT> ports;
  NetworkLayer* network;
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    if (!Kit().initialized) return AC_ERR_NOT_INITIALIZED;
    // The handles are copied so that the ports can be closed without holding Kit().mu or walking
    // the container while it changes.
    for (auto& p : Kit().ports) ports.push_back(p.first);
    network = Kit().network;
  }
  for (AC_PORT p : ports) {
    AC_PORT handle = p;
    acClosePort(&handle);
  }
  CloseTrustedRoots();
  network->setAdapterListener(nullptr);
  EventThread* events;
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    events = g_events;
    g_events = nullptr;
  }
  if (events) {
    {
      std::lock_guard<std::mutex> lock(events->mu);
      events->stop = true;
    }
    events->cv.notify_one();
    // Joined without Kit().mu, which eventLoop() needs to finish a round it has already begun.
    if (events->thread.joinable()) events->thread.join();
    delete events;
  }
  std::lock_guard<std::mutex> lock(Kit().mu);
  // Cleared last, so an acInitialize() on another thread gets AC_ERR_BUSY until the old event
  // thread is gone.
  Kit().initialized = false;
  Kit().eventCallback = nullptr;
  Kit().context = nullptr;
  Kit().modules = 0;
  Kit().ccx = false;
  return AC_OK;
}

// Steps through the adapters by name: null or empty text starts at the first, otherwise the one
// after previous is returned. The list is fetched anew on each call, so it may change between
// steps.
int acGetNextAdapter(const char* previous, char* name, uint32_t size) {
  if (!name || size == 0) return AC_ERR_BAD_ARGUMENT;
  NetworkLayer* network;
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    if (!Kit().initialized) return AC_ERR_NOT_INITIALIZED;
    network = Kit().network;
  }
  // Without its protocol driver the kit can never list an adapter.
  if (!network->running()) return AC_ERR_NOT_SUPPORTED;
  if (plat::clock::NowMs() < KitFaults().adaptersHiddenUntil) return AC_ERR_END_OF_LIST;
  std::vector<std::string> list = network->adapters();
  size_t next = 0;
  if (previous && *previous) {
    // Starts at the end, so a previous adapter that has since gone ends the walk. With A, B, C and
    // previous B, the match at 1 sets next to 2, which is C.
    next = list.size();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == previous) next = i + 1;
  }
  if (next >= list.size()) return AC_ERR_END_OF_LIST;
  if (list[next].size() + 1 > size) return AC_ERR_BUFFER_TOO_SMALL;
  std::memcpy(name, list[next].c_str(), list[next].size() + 1);
  return AC_OK;
}

int acLogSetLevel(uint32_t level, uint32_t on) {
  if (level < 1 || level > 4) return AC_ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_logMu);
  if (on)
    g_levels |= 1u << (level - 1);
  else
    g_levels &= ~(1u << (level - 1));
  return AC_OK;
}
// Null turns the log off. A Log() that has already fetched the old sink may still call it after
// this returns.
int acLogSetCallback(AC_LOG_CALLBACK sink) {
  std::lock_guard<std::mutex> lock(g_logMu);
  g_logSink = sink;
  return AC_OK;
}
// Categories run from 1 to 18 and use bits 0 to 17; any non-zero value of on switches one on.
int acDebugSetMask(uint32_t category, uint32_t on) {
  if (category < 1 || category > 18) return AC_ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_logMu);
  if (on)
    g_categories |= 1u << (category - 1);
  else
    g_categories &= ~(1u << (category - 1));
  return AC_OK;
}
int acDebugSetCallback(AC_DEBUG_CALLBACK sink) {
  std::lock_guard<std::mutex> lock(g_logMu);
  g_debugSink = sink;
  return AC_OK;
}
