// The diagnostic services: the report of adapters, versions, profiles, open sessions and the
// shared log's status lines; clearing and resizing the shared log; writing the stored public
// header text. Every handler returns 0 or a last-error index (kapi/errors.h).
#pragma once

#include <string_view>

#include "kapi/frame.h"

namespace kapi {

// KOVANE_DIAG_LOG_SAVE (input: the file path): writes the report as UTF-16LE text; 7 when
// the file cannot be created, the failure of an inner query, 4 when memory runs out, 6 when
// a count of the service is beyond any answer or the file cannot be written whole.
DWORD HandleDiagLogSave(KapiCall& call);
// KOVANE_DIAG_LOG_CLEAR and KOVANE_DIAG_LOG_SET_SIZE (input: the u32 new size in bytes).
DWORD HandleDiagLogClear(KapiCall& call);
DWORD HandleDiagLogSetSize(KapiCall& call);
// SAVE_DATA_STRUCTURE_MODE_TEXT (input: the file path): writes the stored header text, one
// byte per character; 7 when the file cannot be created, 6 when it cannot be written whole.
DWORD HandleSaveHeaderText(KapiCall& call);

// The stored public header text (ASCII, line feeds).
std::string_view PublicHeaderText();

// Units of a log line's text that the report keeps.
inline constexpr size_t kReportLogLineUnits = 64;

}  // namespace kapi
