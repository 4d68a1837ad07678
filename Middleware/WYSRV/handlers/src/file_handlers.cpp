// API functions 38 to 41 and 58 to 61: export and import files of profiles and options.
#include "wysrv/file_handlers.h"

#include "handler_support.h"
#include "wys/export_files.h"
#include "wys/store_status.h"
#include "wys/service_codes.h"

using namespace wyshandlers;

namespace {

// What a file operation's result answers. Each operation has its own column.
struct ResultRow {
  DWORD result;
  DWORD exportProfiles, exportOptions, importProfiles, importOptions;
};
constexpr ResultRow kResults[] = {
    {wys::kFileOk, WYS_SUCCESS, WYS_SUCCESS, WYS_SUCCESS, WYS_SUCCESS},
    {wys::kFileProfileNotListed, WYS_ERROR_INVALID_PROFILE_GUID, WYS_STATUS_FAILURE, WYS_STATUS_FAILURE,
     WYS_STATUS_FAILURE},
    {wys::kFilePathNotFound, WYS_ERROR_PATH_NOT_FOUND, WYS_ERROR_PATH_NOT_FOUND, WYS_ERROR_PATH_NOT_FOUND,
     WYS_ERROR_PATH_NOT_FOUND},
    {wys::kFileNoProfiles, WYS_ERROR_NO_PROFILE, WYS_STATUS_FAILURE, WYS_STATUS_FAILURE, WYS_STATUS_FAILURE},
    {wys::kFileNotRegistryExport, WYS_STATUS_FAILURE, WYS_STATUS_FAILURE, WYS_ERROR_FILE_FORMAT,
     WYS_ERROR_FILE_FORMAT},
    {wys::kFileNoValidFiles, WYS_STATUS_FAILURE, WYS_STATUS_FAILURE, WYS_ERROR_NO_VALID_FILES,
     WYS_ERROR_NO_VALID_FILES},
};

enum class FileOperation { ExportProfiles, ExportOptions, ImportProfiles, ImportOptions };

DWORD StatusOf(FileOperation op, DWORD result) {
  // A GUID text that is not one is refused as bad input, whatever the operation.
  if (result == wys::kFileBadGuidText) return WYS_STATUS_INVALID_INPUT;
  for (const ResultRow& row : kResults) {
    if (row.result != result) continue;
    switch (op) {
      case FileOperation::ExportProfiles:
        return row.exportProfiles;
      case FileOperation::ExportOptions:
        return row.exportOptions;
      case FileOperation::ImportProfiles:
        return row.importProfiles;
      case FileOperation::ImportOptions:
        return row.importOptions;
    }
  }
  return WYS_STATUS_FAILURE;
}

void Answer(WysApiCall& call, FileOperation op, DWORD result) {
  const DWORD status = StatusOf(op, result);
  if (status == WYS_SUCCESS)
    CompleteSuccess(call, 0);
  else
    ApiComplete(call, status);
}

// Copies the request into its record; FALSE (answered 0xC0010015) when it is shorter.
template <class Request>
BOOL ReadRequest(WysApiCall& call, Request* request) {
  if (call.DataLength < sizeof(Request)) {
    CompleteInputInvalid(call);
    return FALSE;
  }
  std::memcpy(request, call.Data, sizeof(Request));
  return TRUE;
}

}  // namespace

void ApiExportProfile(WysApiCall& call) {
  WYS_ProfileFileRequest request;
  if (!ReadRequest(call, &request)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Answer(call, FileOperation::ExportProfiles, wys::ExportProfiles(*store, request));
}

void ApiImportProfile(WysApiCall& call) {
  WYS_ProfileFileRequest request;
  if (!ReadRequest(call, &request)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  // A profile-set import may ask the connection manager to join a profile: not while the
  // service is disabled.
  if (request.dwMode == WYS_FILE_MODE_SET && !RequireService(call)) return;
  // Room for the join before anything is imported.
  EventRoom room(call);
  if (request.dwMode == WYS_FILE_MODE_SET && !room.Reserve(WYS_QUEUE_CM)) return;
  // The profile a profile-set file marked current; empty until the import names one.
  WCHAR join[WYS_GUID_TEXT_LEN] = {};
  const DWORD result = wys::ImportProfiles(*store, request, join);
  if (result == wys::kFileOk && request.dwMode == WYS_FILE_MODE_SET && join[0] &&
      room.PostProfile(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, join) != 0)
    return;
  Answer(call, FileOperation::ImportProfiles, result);
}

void ApiExportOptions(WysApiCall& call) {
  WYS_OptionsFileRequest request;
  if (!ReadRequest(call, &request)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Answer(call, FileOperation::ExportOptions, wys::ExportOptions(store->Options(), request));
}

void ApiImportOptions(WysApiCall& call) {
  WYS_OptionsFileRequest request;
  if (!ReadRequest(call, &request)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store || !RequireService(call)) return;
  EventRoom room(call);
  if (!room.Reserve(WYS_QUEUE_CM)) return;
  const DWORD result = wys::ImportOptions(store->Options(), request);
  // Imported options are in force: the connection manager applies them as after function 3.
  if (result == wys::kFileOk) room.Post(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS);
  Answer(call, FileOperation::ImportOptions, result);
}
