// The IP monitor's entries of the connection manager's parts table.
#include "wysrv/cm_parts.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"

namespace {

void BindTcpipPart(WYS_ServiceContext* ctx, BOOL on) { BindTCPIP(ctx, on); }

}  // namespace

void InstallIpMonitorParts() {
  IpMonitorReset();
  WysCmParts parts = WysCmPartsInForce();
  parts.IpMonitorLoop = IpMonitorLoop;
  parts.BindTcpip = BindTcpipPart;
  parts.WriteTcpipSettings = ApplyIpSettings;
  parts.StartIpManagement = StartIpManagement;
  WysSetCmParts(&parts);
  SetIpTimerRoutine(IpTimerCallback);
}
