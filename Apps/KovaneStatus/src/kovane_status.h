// CKovaneStatus: the plug-in's one object (made when the library is loaded, destroyed when
// it is unloaded) and the state the whole library shares: the initialised flag, the time
// counters under the counter lock, the poll interval, the agent's time base and its log.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/types.h"
#include "wysapi/wysapi.h"

class CXmlDoc;

// The services API entry points the plug-in binds by name. WYS_InitAPI is required; a
// missing one of the other two makes the queries that need it report no value.
struct StatusWysApi {
  HMODULE module = nullptr;
  PFN_WYS_InitAPI InitAPI = nullptr;
  PFN_WYS_NdisOid NdisOid = nullptr;
  PFN_WYS_GetCurrentDataRate GetCurrentDataRate = nullptr;
};

// A binding of the services API and what it read once about the adapter.
struct WirelessBinding {
  StatusWysApi api;
  BYTE mac[6] = {};
  char16_t driverVersion[24] = {};  // "major.minor" of the vendor's driver version
  char macText[18] = {};            // "00:1C:7A:4B:10:01"
  char16_t hardwareVersion[24] = {};
};

// The adapter as the IP Helper lists it.
struct AdapterRecord {
  BYTE address[8] = {};
  UINT addressLength = 0;
  DWORD index = 0;
};

// Handle slots of the object.
enum StatusSlot : int {
  kSlotWake = 0,      // auto-reset: a waiter takes the new set of events
  kSlotStop = 1,      // manual reset: Terminate
  kSlotQuality = 2,   // "SigQualityEvt"
  kSlotStrength = 3,  // "SigStrengthEvt"
  kSlotHealth = 4,    // "HealthEvt"
  kSlotIdle = 5,      // auto-reset, never set: the slot of a disabled event holds it
  kSlotSpare = 6,
  kSlotThread = 7,  // the accounting thread
  kSlotCount = 8
};

// The seven time counters in seconds, in the order they are written to the key.
enum TimeCounter : int { kTotalTm, kAssocTm, kOnTm, kOffTm, kCAMTm, kFPSTm, kMPSTm, kTimeCounterCount };
extern const char16_t* const kTimeCounterNames[kTimeCounterCount];

// Event states.
inline constexpr DWORD kEventArmed = 0;
inline constexpr DWORD kEventFired = 1;

// Power modes of OID_802_11_POWER_MODE; kPowerModeUnknown when it cannot be read.
inline constexpr DWORD kPowerModeUnknown = 3;

// Quality levels.
inline constexpr LONG kQualityAdapterMissing = -1;
inline constexpr LONG kQualityOutOfRange = 0;

class CKovaneStatus {
 public:
  CKovaneStatus();
  virtual ~CKovaneStatus();
  CKovaneStatus(const CKovaneStatus&) = delete;
  CKovaneStatus& operator=(const CKovaneStatus&) = delete;

  virtual LONG Initialize(HKEY root, LPCWSTR keyPath);
  virtual LONG doValidate(HKEY root, LPCWSTR keyPath);
  virtual LONG Terminate();
  virtual LONG doSamplePerfGroup(HANDLE file, LPCSTR groupName, LONG duration);
  virtual LONG doSampleEvents();
  virtual LONG WFSE(char** buffer, DWORD bufferSize, DWORD reserved);
  virtual LONG SetEventConfig(LPCSTR eventName, BOOL enable);
  virtual LONG ReleaseBuffer();
  virtual LONG DoCommand(LPCSTR command, char* const* tokens, int count);

  // The accounting thread's body and one accounting tick.
  DWORD AccountingThread(HANDLE stopEvent);
  void AccountTimes();

  // The largest event document this instance can write, with its NUL.
  DWORD EventDocumentMax() const;

 private:
  // ---- Binding (frame.cpp) ----
  bool InitializeWireless(WirelessBinding& binding, const char* adapterName);
  void TerminateWireless(WirelessBinding& binding);
  bool GetStaticWLANInfo(WirelessBinding& binding, const char* adapterName);

  // ---- Status queries (queries.cpp), on the live binding unless told otherwise ----
  bool QueryOid(const WirelessBinding& binding, DWORD oid, void* buffer, DWORD length) const;
  bool QueryOid(DWORD oid, void* buffer, DWORD length) const;
  bool FindAdapter(const char* adapterName, AdapterRecord* record) const;
  bool AdapterPresent() const;
  bool GetAPMACAddress(BYTE address[6]) const;
  bool Associated() const;
  bool GetRssi(LONG* rssi) const;
  DWORD StrengthPercentage() const;
  LONG QualityLevel(char* word, size_t wordBytes) const;
  bool GetSsid(char ssid[33]) const;
  bool GetChannel(DWORD* channel) const;
  DWORD PowerMode() const;
  bool CurrentLinkSpeed(DWORD* rate) const;
  void ByteCounts(DWORD* sent, DWORD* received) const;

  // ---- Documents and events (documents.cpp) ----
  bool WriteGroup(CXmlDoc& doc, int group);
  void CheckThreshold(DWORD* state, int slot, LONG value, LONG threshold, LONG rearm);
  void CloseRetiredEvents();

  // ---- Counters (frame.cpp) ----
  void LoadCounters();
  void WriteCounters();
  void CloseEventHandles();
  // Ends the accounting thread: sets the stop event and waits until the thread has left.
  void StopAccounting();

  // Registry root and path of the plug-in key.
  HKEY root_ = nullptr;
  std::u16string keyPath_;
  // Held while a WFSE wait is in progress.
  HANDLE instanceMutex_ = nullptr;
  // From "InstanceName": the i attribute of every document.
  char instanceName_[32] = {};
  HANDLE slots_[kSlotCount] = {};

  // The live binding; queries take the lock shared, binding and release exclusively.
  mutable std::shared_mutex bindingLock_;
  bool bound_ = false;
  WirelessBinding live_;

  // Event configuration, thresholds and the figures of the last sample; guarded by
  // eventLock_ (taken after bindingLock_ when both are needed, never around a query).
  mutable std::mutex eventLock_;
  LONG strengthThreshold_ = -90;  // dBm
  LONG healthThreshold_ = 10;     // percent
  DWORD strengthState_ = kEventArmed;
  DWORD qualityState_ = kEventArmed;
  DWORD healthState_ = kEventArmed;
  char lastQualityWord_[16] = {};
  LONG lastQualityLevel_ = 0;
  DWORD lastHealth_ = 0;
  LONG lastStrength_ = 0;  // dBm
  // The signal level an unreadable RSSI counts as: the floor of the strength scale.
  static constexpr LONG kNoSignalDbm = -100;
  // A wait runs: the handles of events disabled meanwhile are closed once it has returned.
  bool waiting_ = false;
  std::vector<HANDLE> retired_;

  // From "Adapter": the adapter's name in the IP Helper's list.
  char adapterName_[260] = {};
};

// The strength in percent: the signal level clamped to -100..-50 dBm, plus 100, times 2.
DWORD StrengthFromRssi(LONG rssi);

// The figures an event document reports.
struct EventFigures {
  LONG qualityLevel = 0;  // "SigQualityEvt": the quality level and its threshold 2
  LONG strength = 0;      // "SigStrengthEvt": the signal level and the threshold, dBm
  LONG strengthThreshold = 0;
  DWORD health = 0;  // "HealthEvt": the strength percentage and the threshold
  DWORD healthThreshold = 0;
};

// Writes the whole event document of the slot (2, 3 or 4); false when the buffer cannot grow.
bool WriteEventDocument(CXmlDoc& doc, int slot, const char* instance, const char* utc, const EventFigures& figures);

// ---- State of the whole library (frame.cpp) -------------------------------------------------

namespace kovanestatus {

// Set by the Initialize export, cleared by Terminate.
extern std::atomic<bool> g_initialised;
// The object; made by the library's load.
extern CKovaneStatus* g_status;

// Makes and destroys the library's object and log.
bool CreateLibraryState();
void DestroyLibraryState();

// A trace line through the agent's log at the level (4 unless told otherwise), with the
// agent time in front while the time base is not 0. After a level-1 line the plug-in pauses
// 500 ms.
void Trace(const char* line, DWORD level = 4);

// The agent's time base in seconds ("timebase" of HKEY_LOCAL_MACHINE\Software\Ordane\QDA),
// read again at most every 5000 ms.
LONG TimeBase();
// UTC plus the time base.
SYSTEMTIME AgentTime();

// The counter lock and the counters it guards.
CRITICAL_SECTION* CounterLock();
DWORD* Counters();
extern DWORD g_pollIntervalMs;
extern DWORD g_lastTick;

}  // namespace kovanestatus
