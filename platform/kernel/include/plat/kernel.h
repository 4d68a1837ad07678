// The kernel services of the platform: the device clock, threads and processes, kernel
// objects shared across the device's processes, file mappings and message queues.
#pragma once

#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/time.h"
