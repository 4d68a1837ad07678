// A device host (kvhost) whose "WYS1:" is the scripted stand-in WysApiTestDrv
// (driver/tad_codes.h), and the plain calls that script and inspect it; plus the device
// clock driven by hand for the tests of the wait.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "kvtest/hosts.h"
#include "plat/types.h"
#include "tad_codes.h"

namespace wysapitest {

// The scripted host of the current device. Start() starts a device host with the stand-in's
// registry entry (kvtest::Host, on the virtual clock) and keeps one plain open of "WYS1:"
// for scripting.
class ScriptedHost {
 public:
  ScriptedHost() = default;
  ~ScriptedHost() { Stop(); }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  bool Start(std::string* error);
  // True when the host ended cleanly (exit status 0).
  bool Stop();
  pid_t pid() const { return host_.pid(); }

  // Scripts the reply of a control code (selector: the API function number or the OID, or
  // TAD_ANY) with raw answer bytes written at the start of the system buffer.
  bool Reply(DWORD code, DWORD selector, DWORD status, DWORD information, TadMode mode,
             const std::vector<BYTE>& answer = {}, DWORD delayMs = 0);
  // Scripts an API function: success with an answer {0, function, 0, data + 24, data
  // length, data} (information data + 24), or a failure status with `information`.
  bool ApiReply(DWORD function, const std::vector<BYTE>& data, TadMode mode = TAD_MODE_NOW, DWORD delayMs = 0);
  bool ApiFailure(DWORD function, DWORD status, DWORD information = 0, TadMode mode = TAD_MODE_NOW);
  // Scripts an OID query or set: success with the data written in place and the record's
  // length word set to `reportedLength`.
  bool OidReply(bool set, DWORD oid, const std::vector<BYTE>& data, DWORD reportedLength);
  bool OidFailure(bool set, DWORD oid, DWORD status);

  // Forgets replies and recorded requests.
  bool Reset();
  TadStats Stats();
  DWORD Release(DWORD status);

 private:
  kvtest::Host host_;
  HANDLE plain_ = INVALID_HANDLE_VALUE;
};

// A request as the stand-in recorded it.
struct Recorded {
  DWORD code = 0;
  DWORD inputLength = 0;
  DWORD outputLength = 0;
  DWORD processId = 0;
  DWORD openId = 0;
  std::u16string eventName;
  std::vector<BYTE> input;

  DWORD Word(size_t offset) const;  // the u32 at a byte offset of the input (0 past its end)
  // API requests: the header words and the data.
  DWORD Session() const { return Word(0); }
  DWORD Function() const { return Word(4); }
  DWORD DataLength() const { return Word(16); }
  std::vector<BYTE> Data() const;
  // The capacity the request offered for the answer's data (output length - 24).
  DWORD Capacity() const { return outputLength >= 24 ? outputLength - 24 : 0; }
};

// Every request recorded since the last reset, oldest first (read through a plain open).
std::vector<Recorded> Requests();
// The API requests of one function number among them.
std::vector<Recorded> ApiRequests(DWORD function);

// Little-endian words for building answers.
void PutWord(std::vector<BYTE>& bytes, size_t offset, DWORD value);
std::vector<BYTE> Bytes(size_t size, BYTE fill = 0);

// Runs `call` on a thread with the device clock virtual and advanced (one second at a time)
// until the call returns; returns its result. The clock is real again afterwards.
DWORD RunPastWaits(const std::function<DWORD()>& call);

}  // namespace wysapitest
