// The service's radio: the radio operation table of its radio type, the two channels the
// operations reach the driver by, and the radio's regulatory data.
//
//  - WYS_Init fills the table once (ServiceRadioInit) for the registry's radio type; the
//    profile slot is ConfigureRadioForProfile.
//  - The adapter channel is the service's NDIS request engine on the bound adapter (API
//    operations, which run in the dispatcher). It takes the service lock itself, so it may
//    be used with or without it; without an adapter it answers 0xC0000001.
//  - The loop-back channel is the service's own "WYS1:", opened by the connection-manager
//    thread at its start and closed when it ends (ServiceRadioOpenLoopback /
//    ServiceRadioCloseLoopback); the radio's loop-back operations use it on that thread.
//  - The regulatory data (the radio's country list, the access point's country code and
//    its channels) is the profile store's regulatory source. The connection manager fills
//    it: ServiceRadioOnBind at every bind, ServiceRadioAcquireCountry when the options are
//    applied and at a media connect while no code is kept.
#pragma once

#include "plat/types.h"
#include "wys/profile.h"
#include "wys/radio_ops.h"
#include "wys/radio_regulatory.h"

struct WYS_ServiceContext;

// Fills the radio table for ctx->RadioType and makes the channels and the regulatory data.
// FALSE (with the last error) when the radio type is not driven by this build: the table
// then answers "not supported" and the service runs on. A second call replaces nothing.
BOOL ServiceRadioInit(WYS_ServiceContext* ctx);
// Frees everything ServiceRadioInit made (service stop, after the worker threads ended).
void ServiceRadioRelease();

// The table, the radio context (channels and learned sizes) and the regulatory data; NULL
// before ServiceRadioInit and after ServiceRadioRelease.
const WYS_RadioOps* ServiceRadioOps();
wys::RadioContext* ServiceRadioContext();
wys::RadioRegulatoryState* ServiceRegulatory();

// Connection-manager thread: opens the loop-back channel at the thread's start (TRUE when
// it opened) and closes it when the thread ends.
BOOL ServiceRadioOpenLoopback();
void ServiceRadioCloseLoopback();

// Connection-manager thread, at WYS_EVENT_BIND: reads the radio's country list while the
// re-bind flag is clear and forgets the acquired country code and channels. It asks the radio
// for no country: the options applied next do (one look-up per bind).
void ServiceRadioOnBind(WYS_ServiceContext* ctx);

// Connection-manager thread: asks the radio for the access point's country code and its
// channels (at most 12 tries 500 ms apart); posts "Country code acquired: %S." when it got
// one. Returns 0, or 0xC0000001 when no code came. At media connect it runs only while no
// code is kept (onlyWhenMissing).
DWORD ServiceRadioAcquireCountry(WYS_ServiceContext* ctx, BOOL onlyWhenMissing);

// Whether a profile fits the radio's regulatory settings with the options in force, read
// from the regulatory data under its locks.
BOOL ServiceProfileUsableHere(const WYS_Profile* profile, const WYS_Options& options);

// The table's profile slot is the connection manager's ConfigureRadioForProfile
// (wysrv/apply_profile.h); a routine installed here takes its place (NULL restores it).
void SetConfigureRadioRoutine(RalConfigureProc routine);
