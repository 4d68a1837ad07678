// Handlers of the API function table (wysrv/api_table.h) that live beside the dispatcher.
// Handlers of other files are declared in their own headers and entered into the table.
#pragma once

struct WysApiCall;

// Function 50: the log size as a u32 (total 28, information 52).
void ApiGetLogSize(WysApiCall& call);
// Function 51: empties the shared log (information 24), or 0xC0000001 when it cannot.
void ApiClearLog(WysApiCall& call);
// Function 52: data a u32 new size; 5210 above 524288, 5211 below the present size,
// 0xC000009A / 0xC0000001 when the log could not be saved or re-created; information 24.
void ApiSetLogSize(WysApiCall& call);
