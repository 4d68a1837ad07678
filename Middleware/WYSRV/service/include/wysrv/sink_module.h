// The message-sink module a device may name for the service: the value "MessageSink" of the
// service's registry entry names a module exporting WYS_MESSAGE_SINK_FACTORY
// (wysrv/worker_threads.h). Each message the worker threads take then goes to the
// debug-output sink and to the module's sink, in that order.
#pragma once

#include "plat/types.h"

// Registry value of the service's entry (Drivers\BuiltIn\WYSRV) naming the module.
inline constexpr const char16_t WYS_MESSAGE_SINK_VALUE[] = u"MessageSink";

// Loads the named module, if any, and installs its sink. TRUE when no module is named or
// its sink is installed; FALSE (with a debug line) when the module cannot be loaded or
// gives no sink, and the debug-output sink stays.
BOOL LoadMessageSinkModule();

// Restores the debug-output sink and frees the module. The worker threads must have ended.
void UnloadMessageSinkModule();
