// The kit glue's entries of the connection manager's parts table.
#pragma once

struct WysCmParts;

// Fills the kit glue's entries (kit start, log sink, start / stop authentication, port open
// and close, credential requests, trace switch) into the table; other entries are left as
// they are.
void WysKitFillCmParts(WysCmParts* parts);
