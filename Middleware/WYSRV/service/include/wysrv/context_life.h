// Building and releasing the one service context.
#pragma once

#include "wysrv/service_context.h"

// Builds the context (AllocServiceContext): lists, buffers, message queues, NDIS pools and,
// when the service is enabled, the four worker threads (suspended). Returns the context, or
// NULL after undoing what was built.
WYS_ServiceContext* AllocServiceContext();
// Releases everything AllocServiceContext and the rest of start-up built, once.
void FreeServiceContext(WYS_ServiceContext* ctx);
