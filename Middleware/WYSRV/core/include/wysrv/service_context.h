// The one service context of WYSRV: the service lock, the adapter state, the NDIS handles
// and pools, the request and frame buffers, the pended-request lists, the open table, the
// service queues, the worker threads and the events. Every part of the service works on
// it; WYS_Init returns its address as the device context.
//
// Lock order (outer to inner): the service lock, then the five global locks of the later
// parts (session, log, channel list, acquired country, profile switch), then each queue's
// own lock. The worker threads never take the service lock to take their messages.
#pragma once

#include "devshim/devshim.h"
#include "plat/ndis.h"
#include "plat/threads.h"
#include "plat/types.h"
#include "wysrv/locked_queue.h"
#include "wys/service_codes.h"
#include "wysrv/service_queues.h"

inline constexpr DWORD WYS_CONTEXT_TAG = 0x40575953;  // the bytes "SYW@"
inline constexpr DWORD WYS_OPEN_TAG = 0x4F50454E;
inline constexpr DWORD WYS_MAX_OPENS = 256;
inline constexpr DWORD WYS_REQUEST_BUFFERS = 20;
inline constexpr DWORD WYS_FRAME_BUFFERS = 20;
inline constexpr DWORD WYS_NDIS_DESCRIPTORS = 20;
inline constexpr DWORD WYS_MAX_FRAME = 1514;
inline constexpr DWORD WYS_ETH_HEADER = 14;
inline constexpr DWORD WYS_NAME_CHARS = 64;
// Room for the data of one NDIS request: the largest OID answer a client can carry.
inline constexpr DWORD WYS_REQUEST_DATA_SIZE = 40960;
// How long the request engine waits for a pended NDIS request.
inline constexpr DWORD WYS_NDIS_REQUEST_WAIT_MS = 5000;

inline constexpr const char16_t WYS_NO_ADAPTER_NAME[] = u"NICNACK";

// The service lock: a critical section and the owner's nesting depth, so that the NDIS
// request engine can leave it completely while it waits and take it back as deep as before.
struct WYS_ServiceLock {
  CRITICAL_SECTION Section;
  DWORD Depth;  // changed only by the owner
};

// One frame buffer: a received raw frame or a queued status frame.
struct WYS_FrameBuffer {
  LIST_ENTRY Link;
  DWORD Length;
  BYTE Frame[WYS_MAX_FRAME];
};

// States of a request buffer.
enum class WysRequestState : DWORD {
  Free = 0,       // on the free request list
  InFlight = 1,   // handed to NDIS; its issuer waits for it
  Completed = 2,  // NDIS completed it; its issuer has not collected it yet
  Abandoned = 3,  // the issuer stopped waiting; NDIS still holds the request
};

// One request buffer: an NDIS request with its own data area, so that NDIS never writes into
// memory the issuer may have given up (a caller's stack, a client's pool) after a time-out.
struct WYS_RequestBuffer {
  LIST_ENTRY Link;
  NDIS_REQUEST Request;
  PSHIM_SERVER_RECORD Caller;  // the record this request completes, or NULL
  NDIS_EVENT Event;            // set by the completion
  NDIS_STATUS CompletionStatus;
  WysRequestState State;
  BYTE Data[WYS_REQUEST_DATA_SIZE];
};

// One send slot: the copy of a raw frame handed to NDIS, and the record it completes.
struct WYS_SendSlot {
  LIST_ENTRY Link;
  PSHIM_SERVER_RECORD Caller;  // NULL once the record was dropped
  DWORD Length;
  BYTE Frame[WYS_MAX_FRAME];
};

// One open of "WYS1:".
struct WYS_OpenContext {
  LIST_ENTRY Link;        // on the open list
  DWORD Tag;              // WYS_OPEN_TAG
  PSHIM_CONTEXT Shim;     // the request shim's attachment to the client's pools
  DWORD Slot;             // slot in the open table at open time
  DWORD OpenId;           // device-wide open id (the client's handle value)
  // An open the service made itself (the connection manager's loop-back handle): it sends
  // OID requests only, so it takes no raw frames and is not told of bindings.
  DWORD ServiceOwn;
  WYS_Queue PendedReads;  // raw-frame reads waiting for a frame (shim records)
  WYS_Queue Frames;       // received frames waiting for a read (WYS_FrameBuffer)
  // Per record of the client's pool: the list it is pended on (NULL: none) and whether its
  // drop routine is armed.
  WYS_Queue* PendedOn[SHIM_IRP_COUNT];
  BYTE DropArmed[SHIM_IRP_COUNT];
};

struct WYS_ServiceContext {
  DWORD Tag;
  WYS_ServiceLock Lock;
  DWORD CmState;
  DWORD OpenFailed;
  DWORD Rebind;
  DWORD Bound;
  HANDLE CmThread, CcmThread, IpThread, CradleThread;
  DWORD CmThreadId, CcmThreadId, IpThreadId, CradleThreadId;
  NDIS_HANDLE ProtocolHandle;
  NDIS_HANDLE UnbindContext;
  NDIS_HANDLE BindingHandle;
  UINT MediumIndex;
  DWORD Resetting;
  DWORD NoAdapter;
  DWORD MediaConnected;
  WCHAR AdapterName[WYS_NAME_CHARS];
  WCHAR AdapterDescription[WYS_NAME_CHARS];
  WCHAR CradleAdapterName[WYS_NAME_CHARS];
  BYTE AdapterAddress[6];
  DWORD RadioType;
  DWORD PlatformType;
  DWORD OsVersion;
  WYS_Queue OpenList;
  NDIS_HANDLE PacketPool;
  NDIS_HANDLE BufferPool;
  WYS_Queue FreeRequests;
  WYS_Queue FreeFrames;
  WYS_Queue FreeSendSlots;
  WYS_Queue PendedResets;
  WYS_Queue PendedOids;          // records of OID requests and raw sends in flight
  WYS_Queue PendedQueuedFrames;  // get-queued-frame records
  WYS_Queue QueuedStatusFrames;
  WYS_ServiceQueue Queues[WYS_QUEUE_KINDS];
  BYTE StatusFrame[WYS_MAX_FRAME];
  HANDLE IpPageRenewEvent;
  HANDLE TraceLogEvent;
  HANDLE AddressChangeHandle;
  DWORD AddressNotification;
  DWORD AdapterOpened;
  DWORD TcpipBound;
  DWORD DesktopPassThrough;
  DWORD Authenticated;
  HANDLE AuthenticatedEvent;
  DWORD CredentialsBeforeMedia;
  DWORD DisconnectLatch;
  DWORD UnattendedMode;

  // Open table: slots 0..OpenCount-1 are in use.
  WYS_OpenContext* Opens[WYS_MAX_OPENS];
  DWORD OpenCount;

  // Buffers behind the free lists.
  WYS_RequestBuffer RequestBuffers[WYS_REQUEST_BUFFERS];
  WYS_FrameBuffer FrameBuffers[WYS_FRAME_BUFFERS];
  WYS_SendSlot SendSlots[WYS_NDIS_DESCRIPTORS];

  // Life of the worker threads: set to stop them; every thread's wait includes it.
  HANDLE StopEvent;
  DWORD ThreadsResumed;
  DWORD ListsBuilt;
  // A close of the binding that NDIS pended: set by the close completion.
  NDIS_EVENT CloseDone;
  DWORD ClosePending;
};

// The five global locks created at start-up, used by the later parts of the service.
struct WYS_GlobalLocks {
  CRITICAL_SECTION ChannelList;
  CRITICAL_SECTION AcquiredCountry;
  CRITICAL_SECTION ProfileSwitch;
  CRITICAL_SECTION Log;
  CRITICAL_SECTION Session;
  BYTE AcquiredCountryCode[4];
  BYTE ChannelListData[256];
  DWORD ProfileSwitching;  // under ProfileSwitch: a profile switch is under way
  // 1 while the SSID is written holding ProfileSwitch (set and cleared under it, read
  // without it): the write clears ProfileSwitching when it is done.
  volatile LONG SsidWriting;
  // The SSID writes made so far: each write counts itself under ProfileSwitch before
  // SsidWriting is set. A media connect or disconnect carries the count it was posted
  // under, so the connection manager knows an indication of a link that a later write
  // replaced.
  volatile LONG SsidWrites;
  bool Created;
};

// Process-wide words beside the context.
extern volatile LONG g_ServiceEnabled;  // 1 at load
extern volatile LONG g_PowerOn;         // set by WYS_PowerUp, cleared by WYS_PowerDown
extern volatile LONG g_StoreLoaded;     // set by the profile store once loaded
extern HMODULE g_ServiceModule;         // kept by DllMain
extern volatile LONG g_MediaIndicator;  // media connected, as API callers are told
extern WYS_ServiceContext g_ServiceContext;
extern WYS_GlobalLocks g_GlobalLocks;

// The SSID writes counted so far (read atomically).
inline DWORD WysSsidWrites() { return DWORD(InterlockedCompareExchange(&g_GlobalLocks.SsidWrites, 0, 0)); }

// The service lock.
void ServiceLockInit(WYS_ServiceContext* ctx);
void ServiceLockDelete(WYS_ServiceContext* ctx);
void ServiceLockEnter(WYS_ServiceContext* ctx);
void ServiceLockLeave(WYS_ServiceContext* ctx);
// Leaves the lock at every depth the calling thread holds it and returns that depth;
// ServiceLockRestore takes it back as deep.
DWORD ServiceLockReleaseAll(WYS_ServiceContext* ctx);
void ServiceLockRestore(WYS_ServiceContext* ctx, DWORD depth);

// Holds the service lock for a scope.
class WysServiceLockGuard {
 public:
  explicit WysServiceLockGuard(WYS_ServiceContext* ctx) : ctx_(ctx) { ServiceLockEnter(ctx_); }
  ~WysServiceLockGuard() { ServiceLockLeave(ctx_); }
  WysServiceLockGuard(const WysServiceLockGuard&) = delete;
  WysServiceLockGuard& operator=(const WysServiceLockGuard&) = delete;

 private:
  WYS_ServiceContext* ctx_;
};

// The number of opens of clients (the service's own opens left out): the opens that raw
// frames and status frames are for. Caller holds the service lock.
DWORD ClientOpenCount(const WYS_ServiceContext* ctx);
