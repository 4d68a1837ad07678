// A device host (kvhost) that loads the service from its registry entry as "WYS1:" with the
// tests' message sink and, when asked, the test radio (the scriptable test miniport as the radio adapter); and the
// request-shim client calls a test makes against the service.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "devshim/devshim.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "modules/test_radio_codes.h"
#include "modules/test_sink_log.h"
#include "plat/types.h"
#include "service_fixture.h"

namespace wystest {

// ---- The device host ------------------------------------------------------------------------

struct HostOptions {
  bool radio = true;                          // register the test radio module
  bool pacStore = true;                       // register the stand-in for the PAC store "PSS1:"
  std::u16string instance = u"PCI\\TALVEX1";  // its adapter's instance name
  bool postInit = true;                       // the service's entry names code 4 as post-init code
  const char* program = "kvhost";             // or "wysrv_test_host", which also carries "NDS0:"
  // The device clock while the host runs: the service's start-up pause and its timers cost
  // no real time on the virtual clock.
  kvtest::ClockMode clock = kvtest::ClockMode::Virtual;
};

// The service's device host: writes the service's registry entry (with the tests' message
// sink WysTestSink named in it) and the test radio's, starts the host with kvtest::Host and
// checks that "WYS1:" loaded, without opening it. The messages the service's worker threads
// take are read from the sink's mapping.
class DeviceHost {
 public:
  DeviceHost() = default;
  ~DeviceHost();
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  bool Start(const HostOptions& options, std::string* error);
  // True when the host ended with exit status 0 (a sanitizer report ends it otherwise).
  bool Stop() { return host_.Stop(); }
  pid_t pid() const { return host_.pid(); }
  // The host's debug output so far (every line; after Stop, the output of the host that ran).
  std::vector<std::string> DebugLines() const { return host_.DebugLines(); }
  // Every message the worker threads took since Start, in order, as the sink recorded it.
  std::vector<SinkEntry> Messages() const;
  // The same as (kind, code).
  std::vector<std::pair<DWORD, DWORD>> ServiceMessages() const;
  // Forgets the messages taken so far (the sink keeps at most TSK_CAPACITY): for benchmarks
  // that count what one step makes the service take.
  void ClearMessages();
  // Waits until the service has taken a message (kind, code) for the nth time, the device
  // clock held while the host is at work (kvtest::WaitUntilResting).
  bool WaitForMessage(DWORD kind, DWORD code, int count = 1, int timeoutMs = 20000) const;
  // The host's own log (stdout and stderr).
  std::string HostLog() const { return host_.Log(); }

 private:
  bool OpenSinkLog();

  kvtest::Host host_;
  HANDLE sinkMutex_ = nullptr;
  HANDLE sinkMapping_ = nullptr;
  TskLog* sinkLog_ = nullptr;
};

// ---- The test radio (through its plain device "TRD1:") ---------------------------------------

// Sends one control code to the test radio; false when the call failed.
bool Radio(DWORD code, const void* in = nullptr, DWORD inLength = 0, void* out = nullptr, DWORD outLength = 0);

// ---- Request-shim client ------------------------------------------------------------------

// Opens "WYS1:" through the request shim; INVALID_HANDLE_VALUE on failure.
HANDLE OpenService();

// One call's per-call event and SHIM_OVERLAPPED.
class ShimCall {
 public:
  ShimCall();
  ~ShimCall();
  ShimCall(const ShimCall&) = delete;
  ShimCall& operator=(const ShimCall&) = delete;
  SHIM_OVERLAPPED ov;
  HANDLE event = nullptr;
};

// The outcome of a call that was collected.
struct Outcome {
  bool ok = false;
  DWORD error = 0;  // the last error when !ok
  DWORD bytes = 0;  // the information word
};

// Sends a control request; on 997 waits for its completion (at most timeoutMs) and
// collects it.
Outcome Control(HANDLE h, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                DWORD timeoutMs = 20000);

// An OID request record (context, OID, length, data) of a given data size.
std::vector<BYTE> OidRecord(DWORD oid, DWORD length, const void* data = nullptr);
DWORD OidRecordLength(const std::vector<BYTE>& record);

}  // namespace wystest
