// Every export with its gate and a call with well-formed arguments, for the tests that go
// over all of them (gates, the sweep against the service).
#pragma once

#include <functional>
#include <vector>

#include "plat/types.h"
#include "wysapi_client.h"

namespace wysapitest {

enum class GateKind { kNone, kInit, kLevel3, kLevel4 };

struct ExportCall {
  const char* name;
  GateKind gate;
  bool reachesService;  // a call that passes the gate sends at least one request
  std::function<DWORD(WysApi&)> call;
};

// The 48 exports other than WYS_InitAPI (which sets the level the others are gated by),
// each called with well-formed arguments (records with their version words, room for every
// answer, paths inside the device).
std::vector<ExportCall> GatedExportCalls();

// The level-4 access code clients present (the device setting or its default).
std::u16string ClientCode();

// A braced GUID text for test profiles.
extern const char16_t kTestGuid[39];

// A profile record with version 8, the test GUID text and a name.
WYS_Profile TestProfile(const char16_t* name = u"Office");

}  // namespace wysapitest
