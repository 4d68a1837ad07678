// The request dispatcher of "WYS1:": the table of control codes and the API call.
//
// Every control request goes through DispatchRequest (wysrv/dispatch.h), which applies the
// gates every request shares and then looks the code up here: a known code runs its route,
// any other code is taken as an NDIS OID (a query into the system buffer when the caller
// gave an output length, otherwise a set of the input).
#pragma once

#include <cstddef>

#include "devshim/shim_server.h"
#include "plat/types.h"

struct WYS_ServiceContext;
struct WYS_OpenContext;

using WysRouteHandler = void (*)(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);

struct WysControlRoute {
  DWORD Code;              // IOCTL_WYS_*
  const char* Name;
  bool WithoutAdapter;     // served while no adapter is bound (the API call)
  WysRouteHandler Handler;
};

// The route of a control code, or NULL for a code that is taken as an OID.
const WysControlRoute* WysFindControlRoute(DWORD code);

// Every route, for tests.
const WysControlRoute* WysControlRoutes(size_t* count);

// IOCTL_WYS_API_CALL: decodes the WYS_ApiRequest, applies the gates of the function's row,
// runs its handler, frees the tracked blocks and completes the record. Caller holds the
// service lock and runs the dispatch inside a ShimDispatchScope, so a record that a handler's
// adapter request completed early still gets its final answer.
void ApiDispatch(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record);
