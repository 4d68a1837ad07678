// The kit glue's entries of the connection manager's parts table.
#include "wysrv/kit_parts.h"

#include "wysrv/cm_parts.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_requests.h"
#include "wysrv/kit_trace.h"

namespace {

// Fills the connection manager's parts table with the kit glue's functions. The small wrappers
// give a glue function the signature its table entry has: some drop a service context that the
// function does not take, and SwitchTrace turns one on/off flag into two separate calls.
int StartKit(WYS_ServiceContext*) { return StartSupplicantKit(); }
void InstallLogSink(WYS_ServiceContext*) { KitErrorLogOn(); }
void RemoveLogSink(WYS_ServiceContext*) { KitErrorLogOff(); }
void StopAuth(WYS_ServiceContext* ctx) { StopKitAuth(ctx); }
void ClosePort(WYS_ServiceContext* ctx) { CloseKitPort(ctx); }
void OpenPort(WYS_ServiceContext* ctx) { OpenKitPort(ctx); }
void AnswerDeferred(WYS_ServiceContext*) { AnswerDeferredRequest(); }
void SwitchTrace(WYS_ServiceContext* ctx, BOOL on) {
  if (on)
    KitTraceOn(ctx);
  else
    KitTraceOff(ctx);
}

}  // namespace

void WysKitFillCmParts(WysCmParts* parts) {
  if (!parts) return;
  parts->StartSupplicantKit = StartKit;
  parts->InstallKitLogSink = InstallLogSink;
  parts->RemoveKitLogSink = RemoveLogSink;
  // Assigned without a wrapper, as are TakeKitFailure and DispatchCredentialEvent, because their
  // signatures already fit the table.
  parts->StartKitAuth = StartKitAuth;
  parts->StopKitAuth = StopAuth;
  parts->CloseKitPort = ClosePort;
  parts->OpenKitPort = OpenPort;
  parts->TakeKitFailure = TakeKitFailure;
  parts->DispatchCredentialRequest = DispatchCredentialEvent;
  parts->AnswerDeferredRequest = AnswerDeferred;
  parts->SwitchKitTrace = SwitchTrace;
}
