// The control codes of "WYS1:" and the operations that serve them.
#include <iterator>

#include "wys/api_request.h"
#include "wys/service_codes.h"
#include "wysrv/api_dispatch.h"
#include "wysrv/dispatch.h"
#include "wysrv/ndis_binding.h"

namespace {

// Maps each routed control code to its handler by a linear search; a code without a row yields
// null, and DispatchRequest then treats it as an OID. The API call alone is let through without an
// adapter, because the function table applies adapter gates per function.
constexpr WysControlRoute kRoutes[] = {
    {IOCTL_WYS_NDIS_SET_OID, "IOCTL_WYS_NDIS_SET_OID", false, SetOidRecord},
    {IOCTL_WYS_NDIS_QUERY_OID, "IOCTL_WYS_NDIS_QUERY_OID", false, QueryOidRecord},
    {IOCTL_WYS_SEND_FRAME, "IOCTL_WYS_SEND_FRAME", false, RawFrameSend},
    {IOCTL_WYS_RECEIVE_FRAME, "IOCTL_WYS_RECEIVE_FRAME", false, RawFrameReceive},
    {IOCTL_WYS_GET_QUEUED_FRAME, "IOCTL_WYS_GET_QUEUED_FRAME", false, GetQueuedFrame},
    {IOCTL_WYS_GET_ADAPTER_INFO, "IOCTL_WYS_GET_ADAPTER_INFO", false, AnswerAdapterInfo},
    {IOCTL_WYS_RESET_ADAPTER, "IOCTL_WYS_RESET_ADAPTER", false, ResetAdapter},
    {IOCTL_WYS_SET_OID, "IOCTL_WYS_SET_OID", false, SetOidRecord},
    {IOCTL_WYS_QUERY_OID, "IOCTL_WYS_QUERY_OID", false, QueryOidRecord},
    {IOCTL_WYS_API_CALL, "IOCTL_WYS_API_CALL", true, ApiDispatch},
};

// Every routed code is one the device answers itself (DispatchRequest looks routes up only
// for those).
constexpr bool AllRoutedCodesAnswered() {
  for (const WysControlRoute& r : kRoutes)
    if (!WysDeviceAnswersCode(r.Code)) return false;
  return true;
}
// Without this, a row for a code outside that set would compile but never be used, and its
// requests would go to the adapter as OIDs.
static_assert(AllRoutedCodesAnswered());

}  // namespace

const WysControlRoute* WysFindControlRoute(DWORD code) {
  // The first match wins, so a second row for the same code would never be reached.
  for (const WysControlRoute& r : kRoutes)
    if (r.Code == code) return &r;
  return nullptr;
}

const WysControlRoute* WysControlRoutes(size_t* count) {
  if (count) *count = std::size(kRoutes);
  return kRoutes;
}
