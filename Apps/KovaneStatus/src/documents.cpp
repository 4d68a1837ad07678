// Performance documents, the threshold events and the wait for them.
#include <strings.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "kovane_status.h"
#include "kovanestatus/kovane_status.h"
#include "plat/codepage.h"
#include "xml_doc.h"

using kovanestatus::Trace;

namespace {

// The values index kGroupNames, so both lists must keep the same order; kGroupCount stays last
// because it sizes the table and ends the search in groupOf.
enum Group : int { kVersion, kSummary, kThruPut, kSignal, kHealth, kAssoc, kPower, kGroupCount };
constexpr const char* kGroupNames[kGroupCount] = {"WirelessVersion", "WirelessSummary", "WirelessThruPut",
                                                  "WirelessSignal",  "WirelessHealth",  "WirelessAssoc",
                                                  "WirelessPower"};

// Returns the table index, or -1 for a null or unknown name. Null is caught first because
// strcasecmp needs a real string.
int groupOf(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kGroupCount; ++i)
    if (strcasecmp(name, kGroupNames[i]) == 0) return i;
  return -1;
}

struct EventName {
  const char* name;
  int slot;
};
constexpr EventName kEvents[] = {{KOVANESTATUS_EVENT_QUALITY, kSlotQuality},
                                 {KOVANESTATUS_EVENT_STRENGTH, kSlotStrength},
                                 {KOVANESTATUS_EVENT_HEALTH, kSlotHealth}};

int slotOf(const char* name) {
  if (!name) return -1;
  for (const EventName& e : kEvents)
    if (strcasecmp(name, e.name) == 0) return e.slot;
  return -1;
}

// The reverse of slotOf; a slot without a name in the table gives an empty text, not null.
const char* eventNameOf(int slot) {
  for (const EventName& e : kEvents)
    if (e.slot == slot) return e.name;
  return "";
}

// The quality level at and below which the quality event fires is one below this; it
// re-arms above it.
constexpr LONG kQualityThreshold = 2;
// The re-arm margin of the strength (dBm) and health (percent) events.
constexpr LONG kRearmMargin = 5;

// The caller picks the text for a mode above 2: the summary group passes an empty one, the power
// group "UNKNOWN".
const char* powerModeText(DWORD mode, const char* other) {
  switch (mode) {
    case 0:
      return "CAMMode";
    case 1:
      return "MaximumPowerSaveMode";
    case 2:
      return "FastPowerSaveMode";
    default:
      return other;
  }
}

// The length -1 converts up to and including the terminator. The zero fill leaves an empty text if
// nothing is converted, and the forced last byte ends the string if the 128 bytes run full.
std::string toUtf8(const char16_t* text) {
  char out[128] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, int(sizeof out), nullptr, nullptr);
  out[sizeof out - 1] = 0;
  return out;
}

// Keeps the sign that a DWORD would lose: -70 stays "-70" instead of becoming 4294967226. The
// longest value, "-2147483648", takes 12 bytes with its NUL.
std::string decimal(LONG v) {
  char text[16];
  std::snprintf(text, sizeof text, "%ld", long(v));
  return text;
}

// A four-digit year and five two-digit fields make 14 digits, the width EventDocumentMax assumes
// with its row of zeros.
std::string timeStamp() {
  const SYSTEMTIME t = kovanestatus::AgentTime();
  char text[32];
  std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

}  // namespace

// The && chain stops at the first piece that cannot be added, and false tells the caller that the
// document is incomplete and must not be used.
bool WriteEventDocument(CXmlDoc& doc, int slot, const char* instance, const char* utc, const EventFigures& f) {
  bool ok = doc.AddDeclaration() && doc.OpenEventRoot(instance, KOVANESTATUS_EVENT_GUID, utc) &&
            doc.OpenEventElement(eventNameOf(slot));
  switch (slot) {
    case kSlotQuality:
      ok = ok && doc.AddNumber("SignalQuality", DWORD(f.qualityLevel)) &&
           doc.AddNumber("SQThreshold", DWORD(kQualityThreshold));
      break;
    // Strength figures are signed dBm values, so they go through decimal as text and not through
    // AddNumber.
    case kSlotStrength:
      ok = ok && doc.AddText("SignalStrength", decimal(f.strength).c_str()) &&
           doc.AddText("SSThreshold", decimal(f.strengthThreshold).c_str());
      break;
    default:
      ok = ok && doc.AddNumber("Health", f.health) && doc.AddNumber("HThreshold", f.healthThreshold);
      break;
  }
  return ok && doc.CloseEventElement() && doc.CloseEventRoot();
}

// Measures by writing: each of the three events is built with this instance's name and wide
// figures, and the longest length plus its NUL wins. The result is never below
// KOVANESTATUS_EVENT_BUFFER_MIN; a name that grows when escaped can raise it.
DWORD CKovaneStatus::EventDocumentMax() const {
  // The longest figures each event can report.
  EventFigures widest;
  widest.qualityLevel = 5;
  // Only the printed width counts here: this is the longest text a LONG can have, 11 characters.
  widest.strength = INT32_MIN;
  widest.strengthThreshold = -199;
  widest.health = 100;
  widest.healthThreshold = 100;
  DWORD most = KOVANESTATUS_EVENT_BUFFER_MIN;
  for (int slot : {int(kSlotQuality), int(kSlotStrength), int(kSlotHealth)}) {
    CXmlDoc doc(CXmlDoc::kEventDocument);
    if (WriteEventDocument(doc, slot, instanceName_, "00000000000000", widest) && doc.Length() + 1 > most)
      most = doc.Length() + 1;
  }
  return most;
}

// ---- Performance documents ----------------------------------------------------------------

bool CKovaneStatus::WriteGroup(CXmlDoc& doc, int group) {
  // Adds only the values; the caller opens and closes the group around them. False means that a
  // value could not be added, and the caller then drops the whole document.
  switch (group) {
    case kVersion: {
      std::string driver, hardware;
      {
        // The shared lock covers just the copying of the texts, so it is no longer held while the
        // document is built.
        std::shared_lock<std::shared_mutex> guard(bindingLock_);
        driver = toUtf8(live_.driverVersion);
        hardware = toUtf8(live_.hardwareVersion);
      }
      return doc.AddText("DriverVer", driver.c_str()) && doc.AddText("HWVer", hardware.c_str());
    }
    case kSummary: {
      std::string mac;
      {
        std::shared_lock<std::shared_mutex> guard(bindingLock_);
        mac = live_.macText;
      }
      return doc.AddText("MACAddress", mac.c_str()) && doc.AddText("CurPowerMode", powerModeText(PowerMode(), ""));
    }
    case kThruPut: {
      DWORD sent = 0, received = 0, speed = 0;
      ByteCounts(&sent, &received);
      // A speed that cannot be read is reported as 0 and does not fail the group.
      if (!CurrentLinkSpeed(&speed)) speed = 0;
      return doc.AddNumber("BytesSent", sent) && doc.AddNumber("BytesReceived", received) &&
             doc.AddNumber("CurLinkSpeed", speed) && doc.AddNumber("AvgLinkSpeed", 0);
    }
    case kSignal: {
      char word[16] = {};
      const std::string percentage = std::to_string(StrengthPercentage());
      QualityLevel(word, sizeof word);
      return doc.AddText("SignalQuality", percentage.c_str()) && doc.AddText("SignalStrength", word);
    }
    case kHealth:
      return doc.AddText("Health", std::to_string(StrengthPercentage()).c_str());
    case kAssoc: {
      // Filled only when associated. Otherwise the three texts below stay empty, yet their
      // elements are still written, so the group keeps the same shape. A BSSID needs 18 bytes: six
      // pairs, five colons and the NUL.
      BYTE ap[6];
      const bool associated = GetAPMACAddress(ap);
      char bssid[18] = {}, ssid[33] = {}, channel[16] = {};
      if (associated) {
        std::snprintf(bssid, sizeof bssid, "%02X:%02X:%02X:%02X:%02X:%02X", ap[0], ap[1], ap[2], ap[3], ap[4], ap[5]);
        if (!GetSsid(ssid)) ssid[0] = 0;
        DWORD c = 0;
        if (GetChannel(&c)) std::snprintf(channel, sizeof channel, "%lu", static_cast<unsigned long>(c));
      }
      return doc.AddText("Status", associated ? "Associated" : "Unassociated") && doc.AddText("BSSID", bssid) &&
             doc.AddText("ESSID", ssid) && doc.AddText("Channel", channel);
    }
    default: {
      // Read before the counter lock is taken, so that the lock is held only for the copy.
      const DWORD mode = PowerMode();
      EnterCriticalSection(kovanestatus::CounterLock());
      DWORD c[kTimeCounterCount];
      // One copy under the lock gives figures of the same moment. TimeNotAssoc depends on that:
      // with a total of 600 and 182 associated it is 418, while counters read at different times
      // might not match.
      std::memcpy(c, kovanestatus::Counters(), sizeof c);
      LeaveCriticalSection(kovanestatus::CounterLock());
      bool ok = doc.AddText("CurPowerMode", powerModeText(mode, "UNKNOWN")) && doc.AddNumber("TimeOn", c[kOnTm]) &&
                doc.AddNumber("TimeOff", c[kOffTm]) && doc.AddNumber("TimeAssoc", c[kAssocTm]) &&
                doc.AddNumber("TimeNotAssoc", c[kTotalTm] - c[kAssocTm]) && doc.AddNumber("TxTime", 0) &&
                doc.AddNumber("RxTime", 0);
      const std::pair<const char*, DWORD> sections[] = {
          {"CAMMode", c[kCAMTm]}, {"FastPowerSaveMode", c[kFPSTm]}, {"MaximumPowerSaveMode", c[kMPSTm]}};
      for (const auto& [name, seconds] : sections)
        ok = ok && doc.OpenSection("PowerMode") && doc.AddText("Mode", name) && doc.AddNumber("Time", seconds) &&
             doc.CloseSection();
      return ok;
    }
  }
}

LONG CKovaneStatus::doSamplePerfGroup(HANDLE file, LPCSTR groupName, LONG duration) {
  Trace("+CKovaneStatus::doSamplePerfGroup\r\n");
  LONG result = PLUGIN_S_OK;
  // The match ignores case, but OpenGroup below gets the caller's own spelling, so
  // "wirelesshealth" appears that way in the document.
  const int group = groupOf(groupName);
  // Allocated with nothrow, so a lack of memory becomes a result code and no exception crosses the
  // plain C exports. The comma expression below first stores the pointer, then tests it.
  std::unique_ptr<CXmlDoc> doc;
  if (group < 0) {
    result = PLUGIN_E_UNKNOWN_GROUP;
  } else if (!(doc.reset(new (std::nothrow) CXmlDoc(CXmlDoc::kPerfDocument)), doc)) {
    result = PLUGIN_E_OUT_OF_MEMORY;
  } else if (!doc->OpenGroup(groupName, instanceName_, KOVANESTATUS_PERF_GUID, duration) || !WriteGroup(*doc, group) ||
             !doc->CloseGroup()) {
    // Half a document is never written.
    result = PLUGIN_E_OUT_OF_MEMORY;
  } else {
    // Reached only after the group has been closed; until then everything stays in memory.
    doc->Flush(file);
  }
  Trace("-CKovaneStatus::doSamplePerfGroup\r\n");
  return result;
}

// ---- Events -------------------------------------------------------------------------------

LONG CKovaneStatus::SetEventConfig(LPCSTR eventName, BOOL enable) {
  const int slot = slotOf(eventName);
  if (slot < 0) return PLUGIN_E_UNKNOWN_EVENT;
  std::lock_guard<std::mutex> guard(eventLock_);
  // A disabled event's slot holds this shared idle handle, so the array given to
  // WaitForMultipleObjects has a valid handle in every event slot. Comparing a slot with it is the
  // test for "disabled".
  HANDLE idle = slots_[kSlotIdle];
  if (enable) {
    // Enabling an enabled event keeps its handle, and with it a signal not yet collected.
    if (slots_[slot] == idle) {
      // Auto-reset and initially unsignalled: the wait that returns for it also clears it, so one
      // firing yields one document.
      HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!event) return PLUGIN_E_FAILURE;
      slots_[slot] = event;
    }
  } else if (slots_[slot] != idle) {
    // A running wait may hold the handle: it is closed once that wait has returned.
    if (waiting_)
      retired_.push_back(slots_[slot]);
    else
      CloseHandle(slots_[slot]);
    slots_[slot] = idle;
  }
  // Makes a running wait return and copy the slots again; without it the wait would go on with the
  // old handles.
  if (slots_[kSlotWake]) SetEvent(slots_[kSlotWake]);
  return PLUGIN_S_OK;
}

// Under eventLock_. Signed comparisons of values in one unit.
void CKovaneStatus::CheckThreshold(DWORD* state, int slot, LONG value, LONG threshold, LONG rearm) {
  // The gap between threshold and rearm stops repeated firing around the limit. With -70 and -65,
  // a value of -71 fires, -68 then changes nothing, -64 re-arms and the next value below -70 fires
  // again.
  if (*state == kEventFired && value > rearm) {
    *state = kEventArmed;
  } else if (*state == kEventArmed && value < threshold) {
    // The event stays signalled until a wait takes it, so a firing while nobody waits is kept.
    SetEvent(slots_[slot]);
    *state = kEventFired;
  }
}

// Each reading is taken without eventLock_, so SetEventConfig may disable the event meanwhile. The
// slot is therefore checked again under the lock: signalling the shared idle handle would look to
// a waiter like the firing of a disabled event.
LONG CKovaneStatus::doSampleEvents() {
  auto enabled = [this](int slot) {
    std::lock_guard<std::mutex> guard(eventLock_);
    return slots_[slot] && slots_[slot] != slots_[kSlotIdle];
  };
  if (enabled(kSlotStrength)) {
    Trace("CKovaneStatus::doSampleEvents Signal Strength Event is Enabled\r\n");
    LONG rssi = 0;
    const LONG value = GetRssi(&rssi) ? rssi : kNoSignalDbm;
    std::lock_guard<std::mutex> guard(eventLock_);
    // Stored under the same lock as the signal, so a waiter woken by it finds the figure in place.
    lastStrength_ = value;
    if (slots_[kSlotStrength] != slots_[kSlotIdle])
      CheckThreshold(&strengthState_, kSlotStrength, value, strengthThreshold_, strengthThreshold_ + kRearmMargin);
  }
  if (enabled(kSlotQuality)) {
    Trace("CKovaneStatus::doSampleEvents Signal Quality Event is Enabled\r\n");
    char word[16] = {};
    const LONG level = QualityLevel(word, sizeof word);
    std::lock_guard<std::mutex> guard(eventLock_);
    std::memcpy(lastQualityWord_, word, sizeof lastQualityWord_);
    lastQualityLevel_ = level;
    // A missing adapter is no reading of the radio: it re-arms the event and never fires it.
    const LONG value = level == kQualityAdapterMissing ? INT32_MAX : level;
    if (slots_[kSlotQuality] != slots_[kSlotIdle])
      CheckThreshold(&qualityState_, kSlotQuality, value, kQualityThreshold, kQualityThreshold);
  }
  if (enabled(kSlotHealth)) {
    Trace("CKovaneStatus::doSampleEvents Health Event is Enabled\r\n");
    const DWORD value = StrengthPercentage();
    std::lock_guard<std::mutex> guard(eventLock_);
    lastHealth_ = value;
    if (slots_[kSlotHealth] != slots_[kSlotIdle])
      CheckThreshold(&healthState_, kSlotHealth, LONG(value), healthThreshold_, healthThreshold_ + kRearmMargin);
  }
  return PLUGIN_S_OK;
}

// Call with eventLock_ held and only when no wait is using these handles; closing a handle during
// a wait on it is undefined.
void CKovaneStatus::CloseRetiredEvents() {
  for (HANDLE h : retired_) CloseHandle(h);
  retired_.clear();
}

LONG CKovaneStatus::WFSE(char** buffer, DWORD bufferSize, DWORD) {
  if (!instanceMutex_) return PLUGIN_S_OK;
  // Checked before any waiting, so a call whose buffer is too small does not use up a fired event.
  if (!buffer || !*buffer || bufferSize < EventDocumentMax()) return PLUGIN_E_BAD_ARGUMENT;
  // Admits one waiter at a time. An abandoned mutex still passes to this thread, so it counts as
  // acquired.
  const DWORD got = WaitForSingleObject(instanceMutex_, 5000);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) return PLUGIN_E_FAILURE;
  LONG result = PLUGIN_E_FAILURE;
  for (;;) {
    // Holds the slots in front of the idle one, so an index returned by the wait is also the slot
    // number.
    HANDLE set[kSlotIdle];
    {
      std::lock_guard<std::mutex> guard(eventLock_);
      // Set under the same lock as the copy: from here on SetEventConfig retires a handle instead
      // of closing it, so no copied handle is closed during the wait.
      waiting_ = true;
      std::memcpy(set, slots_, sizeof set);
    }
    const DWORD r = WaitForMultipleObjects(kSlotIdle, set, FALSE, INFINITE);
    Trace("CKovaneStatus::WFSE WaitForMultipleObjects\r\n");
    std::lock_guard<std::mutex> guard(eventLock_);
    // The handles of events disabled during the wait are no longer waited on.
    CloseRetiredEvents();
    // Goes round to copy the changed slots; waiting_ stays true in between.
    if (r == WAIT_OBJECT_0 + kSlotWake) continue;
    if (r == WAIT_OBJECT_0 + kSlotStop) {
      result = PLUGIN_E_TERMINATED;
    } else if (r >= WAIT_OBJECT_0 + kSlotQuality && r <= WAIT_OBJECT_0 + kSlotHealth) {
      const int slot = int(r - WAIT_OBJECT_0);
      // The figures come from the latest sample, which can be newer than the one that fired the
      // event.
      EventFigures figures;
      figures.qualityLevel = lastQualityLevel_;
      figures.strength = lastStrength_;
      figures.strengthThreshold = strengthThreshold_;
      figures.health = lastHealth_;
      figures.healthThreshold = DWORD(healthThreshold_);
      CXmlDoc doc(CXmlDoc::kEventDocument);
      if (WriteEventDocument(doc, slot, instanceName_, timeStamp().c_str(), figures) &&
          doc.Length() + 1 <= bufferSize) {
        std::memcpy(*buffer, doc.Text(), doc.Length() + 1);
        result = PLUGIN_S_OK;
      }
    }
    break;
  }
  {
    // The loop's guard has ended, so an event may have been disabled since and its handle retired.
    // Clearing the flag and closing those handles under one lock leaves none behind.
    std::lock_guard<std::mutex> guard(eventLock_);
    waiting_ = false;
    CloseRetiredEvents();
  }
  // Released last, so the next waiter cannot set waiting_ before this call has cleared it.
  ReleaseMutex(instanceMutex_);
  return result;
}

LONG CKovaneStatus::ReleaseBuffer() { return PLUGIN_E_FAILURE; }
