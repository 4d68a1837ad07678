// Start and stop of what the API handlers keep for the service's life: the
// global-credentials override, the remembered persistence cancellation, the IP address
// state with its timer, and the work done when the command session ends.
#pragma once

struct WYS_ServiceContext;

// WYS_Init, after the session lock exists: everything empty, the IP timer made, the
// command-session hook installed.
void HandlersInit(WYS_ServiceContext* ctx);

// Service stop, after the worker threads ended: the hook removed, the IP timer disarmed,
// the override wiped.
void HandlersRelease();
