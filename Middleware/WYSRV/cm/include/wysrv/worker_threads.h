// The four worker threads of the service: the connection manager, the credential cache,
// the IP monitor and log, and the cradle watcher. They are created suspended at start-up
// and resumed once by the host's post-initialisation control code.
//
// The connection manager runs its own loop (wysrv/connection_manager.h). Until the
// credential cache and the IP monitor have their own bodies, each of those threads takes
// the messages of its queue in order (the IP-monitor thread writes the status texts among
// them into the shared log). Every thread hands each message it takes to the message sink
// (the connection manager once it has acted on the event): by default a debug-output line
// per message
//   "WYSRV: queue <kind> code <code> length <length>"
// Another sink (a later body, or a test) can be installed in its place. A device may name
// a message-sink module in the service's registry entry (the value "MessageSink", a
// module name): the service loads it at start and hands each message to the module's sink
// after the debug line. The connection manager loads the profile store before it takes
// its first message.
#pragma once

#include "plat/types.h"

struct WYS_ServiceContext;

// Receives each service message a worker thread takes, on that thread.
class WysMessageSink {
 public:
  virtual ~WysMessageSink() = default;
  virtual void OnServiceMessage(DWORD kind, DWORD code, const BYTE* data, DWORD length) = 0;
};

// Installs the sink (NULL restores the debug-output sink). Returns the previous one.
WysMessageSink* WysSetMessageSink(WysMessageSink* sink);

// The debug-output sink (never NULL), for a sink that writes the debug line too.
WysMessageSink* WysDebugMessageSink();

// Hands one taken message to the sink in force, as the queue readers do (the connection
// manager's own loop calls it for each event it takes).
void WysHandToSink(DWORD kind, DWORD code, const BYTE* data, DWORD length);

// The factory a message-sink module exports (extern "C", default visibility) under the name
// WYS_MESSAGE_SINK_FACTORY: it returns the module's sink, which the module keeps alive
// until it is freed, or NULL when it cannot make one.
#define WYS_MESSAGE_SINK_FACTORY "WysCreateMessageSink"
typedef WysMessageSink* (*PFN_WysCreateMessageSink)();

// Creates the four threads suspended, in the order connection manager, credential cache,
// IP monitor, cradle watcher, with their priorities. FALSE when a thread cannot be made
// (the ones made are stopped again).
BOOL CreateWorkerThreads(WYS_ServiceContext* ctx);

// Resumes the four threads once, in creation order. A second call does nothing. Returns
// TRUE when this call resumed them.
BOOL ResumeWorkerThreads(WYS_ServiceContext* ctx);

// Stops the threads (resumed or not), waits for each to end and closes their handles.
void StopWorkerThreads(WYS_ServiceContext* ctx);

// Thread procedures; each receives the context.
DWORD ConnectionManagerThreadProc(LPVOID context);
DWORD CredentialCacheThreadProc(LPVOID context);
DWORD IpMonitorThreadProc(LPVOID context);
DWORD RegistryNotifyMsgQueueThread(LPVOID context);

// Waits up to ms on the device clock unless the service is stopping. FALSE when it stops.
BOOL WorkerPause(WYS_ServiceContext* ctx, DWORD ms);
// A pause of code that also runs outside the worker threads: WorkerPause while the service
// has its stop event, else a plain sleep of ms. The service's stop waits for its worker
// threads, and nothing moves a virtual device clock while a device stops: a pause on a worker
// thread must end at the stop, or the stop would wait for it for ever.
BOOL ServicePause(WYS_ServiceContext* ctx, DWORD ms);
