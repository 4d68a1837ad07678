// The profile operations of the public API: enumeration, attributes, deletion, selection,
// persistence, and the export and import of profiles and options.
#include <cstring>
#include <memory>
#include <vector>

#include "kapi/errors.h"
#include "kapi/profiles.h"
#include "kvcrypto/wipe.h"
#include "plat/sync.h"
#include "wys/api_records.h"
#include "wys/file_requests.h"

namespace kapi {

namespace {

constexpr WCHAR kHeaderName[] = u"Condensed WirelessLAN Profile Generic Header";
constexpr WCHAR kLinkName[] = u"Points to the Profile Data Structures";
constexpr WCHAR kEntryName[] = u"Condensed WirelessLAN Profile";

DWORD Session(const KapiCall& call) { return call.ctx->Session.dwSession; }

// The copy lets callers read a DWORD at an offset into a request or answer, where the address may
// not be aligned for one. The bytes are taken in the host's order.
DWORD Le32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void PutLe32(BYTE* p, DWORD v) { std::memcpy(p, &v, sizeof v); }

// Copies a text of srcUnits (not necessarily aligned) into a field of dstUnits: up to its
// terminator, cut to the field less one unit, the rest zero.
void CopyUnits(WCHAR* dst, size_t dstUnits, const BYTE* src, size_t srcUnits) {
  // dstUnits must be at least 1, or the subtraction wraps. With a source of 8 units and a field of
  // 5, room is 4, which leaves one unit for the terminator.
  const size_t room = srcUnits < dstUnits - 1 ? srcUnits : dstUnits - 1;
  std::memcpy(dst, src, room * sizeof(WCHAR));
  size_t n = 0;
  while (n < room && dst[n] != 0) ++n;
  // The copy above may have brought along units that follow the terminator, so clearing starts at
  // the terminator and not at room. When no terminator was found, n equals room and the tail still
  // holds at least one unit.
  std::memset(dst + n, 0, (dstUnits - n) * sizeof(WCHAR));
}

// N comes from the array itself, so a field passed as a plain pointer does not compile. Text
// longer than N - 1 units is cut, and the zero fill supplies the terminator.
template <size_t N>
void SetName(WCHAR (&field)[N], const WCHAR* text) {
  size_t n = 0;
  for (; n + 1 < N && text[n] != 0; ++n) field[n] = text[n];
  for (; n < N; ++n) field[n] = 0;
}

DWORD Pause() {
  // The result of the wait is dropped: a signalled event shortens the pause but does not stop the
  // poll that called it.
  WaitForSingleObject(WaitEvent(), kSelectPauseMs);
  return 0;
}

// Polls a service call up to attempts times, each after a pause; 0 as soon as it succeeds,
// else its last status.
template <typename Call>
DWORD Poll(DWORD attempts, Call call) {
  // With zero attempts the call is not made and this 0 is returned, which callers read as success.
  DWORD status = 0;
  for (DWORD i = 0; i < attempts; ++i) {
    // Pausing before the call means that even an immediate success costs one pause. If two calls
    // fail and the third succeeds, Poll returns 0 after three pauses and the two earlier statuses
    // are lost.
    Pause();
    status = call();
    if (status == 0) return 0;
  }
  return status;
}

// The current profile's record, or an empty one when it cannot be read (the status).
DWORD CurrentProfile(DWORD session, WYS_Profile* profile) {
  std::memset(profile, 0, sizeof *profile);
  profile->dwVersion = WYS_PROFILE_VERSION;
  DWORD status = WysApi().GetCurrentProfile(session, profile);
  if (status != 0) {
    // A failed call may have left the record partly filled. Clearing it again gives callers an
    // empty pszProfileID to test, which HandleSelectAndConnect takes to mean that there is no
    // profile to go back to.
    std::memset(profile, 0, sizeof *profile);
    profile->dwVersion = WYS_PROFILE_VERSION;
  }
  return status;
}

// Holds a profile record and wipes it in the destructor, so each early return of
// HandleSelectAndConnect clears the contents before the memory is released.
struct WipedProfile {
  WYS_Profile v;
  WipedProfile() { std::memset(&v, 0, sizeof v); }
  ~WipedProfile() { kvcrypto::SecureWipe(&v, sizeof v); }
};

// The selection and the polls that wait for the link: 0 or a last-error index.
DWORD SelectAndWait(DWORD session, const WCHAR (&guid)[KAPI_MAX_GUID_STRING_LENGTH], DWORD persistent) {
  const KAPI_WysApiTable& api = WysApi();
  BYTE request[WYS_SELECT_REQUEST_SIZE] = {};
  // guid is a reference to an array, so sizeof covers the whole text. With a pointer parameter it
  // would be the size of the pointer.
  std::memcpy(request + WYS_SELECT_GUID_OFFSET, guid, sizeof guid);
  PutLe32(request + WYS_SELECT_PERSISTENCE_OFFSET, persistent);
  if (DWORD status = api.PropOID(session, WYS_API_SELECT_PROFILE, request, sizeof request, nullptr, 0))
    return MapServiceStatus(status);

  // The three polls run in order: media, association, then address, and the first to run out of
  // attempts ends the wait. Here the last status is discarded for one fixed error, while the other
  // two stages map theirs.
  if (Poll(kSelectMediaPolls,
           [&] { return api.PropOID(session, WYS_API_GET_MEDIA_CONNECTED, nullptr, 0, nullptr, 0); }))
    return kErrConnectionNotAvailable;
  if (DWORD status = Poll(kSelectAssociatedPolls,
                          [&] { return api.PropOID(session, WYS_API_GET_ASSOCIATED, nullptr, 0, nullptr, 0); }))
    return MapServiceStatus(status);
  WYS_ProfileId id;
  std::memset(&id, 0, sizeof id);
  // The length is that of the destination, so guid must be at least as long as the field.
  std::memcpy(id.pszProfileID, guid, sizeof id.pszProfileID);
  if (DWORD status = Poll(kSelectAddressPolls,
                          [&] { return api.PropOID(session, WYS_API_CHECK_PROFILE_IP, &id, sizeof id, nullptr, 0); }))
    return MapServiceStatus(status);
  return kErrSuccess;
}

// The export and import requests of profiles and options.
DWORD CheckFormat(DWORD format) { return format == KAPI_REG_FILE ? kErrSuccess : kErrInvalidData; }

// Common path of profile export and import; function tells the service which one to perform. The
// lock is tested before the parameters, so a locked database is reported even when mode or format
// is also wrong. guid, path and name may point into the caller's raw input, hence byte pointers
// and CopyUnits.
DWORD SendProfileFile(const KapiCall& call, DWORD function, DWORD mode, DWORD format, const BYTE* guid,
                      const BYTE* path, const BYTE* name) {
  WYS_Options options;
  if (DWORD e = LockTest(&options)) return e;
  if (mode > KAPI_MULTIPLE_PROFILE_CMRULES) return kErrInvalidData;
  if (DWORD e = CheckFormat(format)) return e;
  WYS_ProfileFileRequest request;
  std::memset(&request, 0, sizeof request);
  request.dwMode = mode;
  // CheckFormat has let through just KAPI_REG_FILE, so the service's format can be a constant.
  // Accepting another format there needs a mapping here and in SendOptionsFile.
  request.dwFileFormat = WYS_FILE_FORMAT_REGEDIT;
  // In the other modes, or with a null guid as import passes, pszProfileID stays zero from the
  // memset.
  if (guid && mode == KAPI_SINGLE_PROFILE)
    CopyUnits(request.pszProfileID, WYS_GUID_TEXT_LEN, guid, KAPI_MAX_GUID_STRING_LENGTH);
  CopyUnits(request.pszDirectory, WYS_FILE_PATH_LEN, path, KAPI_MAX_PATH_LENGTH);
  CopyUnits(request.pszFileName, WYS_FILE_PATH_LEN, name, KAPI_MAX_FILE_NAME_LENGTH);
  return MapServiceStatus(WysApi().PropOID(Session(call), function, &request, sizeof request, nullptr, 0));
}

DWORD SendOptionsFile(const KapiCall& call, DWORD function) {
  WYS_Options options;
  if (DWORD e = LockTest(&options)) return e;
  // Export and import of options share one layout.
  static_assert(sizeof(KAPI_ExportOptions_1) == sizeof(KAPI_ImportOptions_1));
  const BYTE* in = static_cast<const BYTE*>(call.in);
  // The offsets of KAPI_ExportOptions_1 are used for import input too, so the two structures must
  // keep the same field order as well as the same size.
  if (DWORD e = CheckFormat(Le32(in + offsetof(KAPI_ExportOptions_1, dwOutputFormat)))) return e;
  WYS_OptionsFileRequest request;
  std::memset(&request, 0, sizeof request);
  request.dwFileFormat = WYS_FILE_FORMAT_REGEDIT;
  CopyUnits(request.pszDirectory, WYS_FILE_PATH_LEN, in + offsetof(KAPI_ExportOptions_1, pszFilePath),
            KAPI_MAX_PATH_LENGTH);
  CopyUnits(request.pszFileName, WYS_FILE_PATH_LEN, in + offsetof(KAPI_ExportOptions_1, pszFileName),
            KAPI_MAX_FILE_NAME_LENGTH);
  return MapServiceStatus(WysApi().PropOID(Session(call), function, &request, sizeof request, nullptr, 0));
}

}  // namespace

// Returns kErrSuccess when the options could be read and hold no lock password. The options stay
// with the caller as a by-product; HandleSelectAndConnect keeps them to restore after a failed
// persistent selection.
DWORD LockTest(WYS_Options* options) {
  std::memset(options, 0, sizeof *options);
  options->dwVersion = WYS_OPTIONS_VERSION;
  if (DWORD status = WysApi().GetOptions(options)) return MapServiceStatus(status);
  return options->pszLockPassword[0] != 0 ? kErrDatabaseLocked : kErrSuccess;
}

// ---- Enumeration ------------------------------------------------------------------------

DWORD HandleEnumBufferSize(KapiCall& call) {
  DWORD count = 0;
  if (DWORD e = ProfileCount(call, &count)) return e;
  // EnumerationSize is also what WriteEnumeration demands of the buffer. If profiles are added
  // between the two calls, the size given here no longer suffices and the enumeration returns
  // kErrOutputTooShort.
  PutLe32(static_cast<BYTE*>(call.out), EnumerationSize(count));
  return kErrSuccess;
}

DWORD WriteEnumeration(const BYTE* answer, DWORD answerLength, BYTE* out, DWORD outLength, KAPI_Context* ctx) {
  // This must come before the subtraction below, which would wrap for an answer shorter than its
  // header.
  if (answerLength < kServiceEnumHeaderSize) return kErrFailure;
  WORD count16;
  std::memcpy(&count16, answer + kServiceEnumCountOffset, sizeof count16);
  const DWORD count = count16;
  // The count comes from another process: it must fit the answer it describes.
  if (count > (answerLength - kServiceEnumHeaderSize) / kServiceEnumRowSize) return kErrFailure;
  const DWORD required = EnumerationSize(count);
  if (outLength < required) return kErrOutputTooShort;

  // Reached after the last check, so a refused answer changes neither the stamp nor the output.
  // HandleSetProfileAttribute sends this stamp back with its change.
  std::memcpy(ctx->DatabaseStamp, answer + kServiceEnumStampOffset, sizeof ctx->DatabaseStamp);
  KAPI_ProfileHeader_1 header;
  // The header is read from the output buffer first, so fields not set below keep what the caller
  // put there.
  std::memcpy(&header, out, sizeof header);
  header.dwVersion = KAPI_PROFILE_HEADER_1_VERSION;
  header.dwType = KAPI_PROFILE_HEADER_TYPE;
  SetName(header.pszFName, kHeaderName);
  header.dwBufferSizeFilled = required;
  header.numProfiles = WORD(count);
  std::memcpy(out, &header, sizeof header);

  const DWORD linksAt = kEnumHeaderSize;
  // All links come first, then all entries. For three profiles the entries start after the header
  // and three links, and the last entry lies two entry sizes further on.
  const DWORD entriesAt = linksAt + count * DWORD(sizeof(KAPI_ProfileLink_1));
  KAPI_ProfileLink_1 link;
  std::memset(&link, 0, sizeof link);
  link.dwVersion = KAPI_PROFILE_LINK_1_VERSION;
  link.dwType = KAPI_PROFILE_LINK_TYPE;
  SetName(link.pszFName, kLinkName);
  link.profileType = PROFILE_TYPE_WLAN;
  // One link and one entry are reused for all rows, with the constant fields set once. This works
  // because CopyUnits fills a field to its end, so a short name keeps nothing of a longer one from
  // the row before.
  KAPI_WLANProfile_1 entry;
  std::memset(&entry, 0, sizeof entry);
  entry.dwVersion = KAPI_WLAN_PROFILE_1_VERSION;
  entry.dwType = KAPI_WLAN_PROFILE_TYPE;
  SetName(entry.pszFName, kEntryName);
  for (DWORD i = 0; i < count; ++i) {
    const DWORD entryAt = entriesAt + i * DWORD(sizeof(KAPI_WLANProfile_1));
    // A 32-bit field cannot hold an address of this platform: it holds the entry's offset
    // from the start of the answer.
    link.Pointer.pWLANProfile = entryAt;
    std::memcpy(out + linksAt + i * sizeof link, &link, sizeof link);

    // A row is read with the field offsets of KAPI_WLANProfile_1, so changing that structure also
    // changes how the service's answer is read.
    const BYTE* row = answer + kServiceEnumHeaderSize + size_t(i) * kServiceEnumRowSize;
    CopyUnits(entry.pszProfileID, KAPI_MAX_GUID_STRING_LENGTH, row + offsetof(KAPI_WLANProfile_1, pszProfileID),
              KAPI_MAX_GUID_STRING_LENGTH);
    CopyUnits(entry.pszProfileName, KAPI_MAX_PROFILE_NAME_LENGTH, row + offsetof(KAPI_WLANProfile_1, pszProfileName),
              KAPI_MAX_PROFILE_NAME_LENGTH);
    entry.dwSSIDPriority = Le32(row + offsetof(KAPI_WLANProfile_1, dwSSIDPriority));
    entry.dwProfileOperationalStatus = Le32(row + offsetof(KAPI_WLANProfile_1, dwProfileOperationalStatus));
    entry.dwCurrentAdapterHandle = Le32(row + offsetof(KAPI_WLANProfile_1, dwCurrentAdapterHandle));
    std::memcpy(out + entryAt, &entry, sizeof entry);
  }
  return kErrSuccess;
}

DWORD HandleEnumProfiles(KapiCall& call) {
  ProfileList list;
  if (DWORD e = ReadProfileList(call, call.ctx->dwProfileCount, &list)) return e;
  return WriteEnumeration(list.answer.data(), DWORD(list.answer.size()), static_cast<BYTE*>(call.out),
                          call.outLength, call.ctx);
}

// ---- Changes ------------------------------------------------------------------------------

DWORD HandleSetProfileAttribute(KapiCall& call) {
  WYS_Options options;
  if (DWORD e = LockTest(&options)) return e;
  const BYTE* in = static_cast<const BYTE*>(call.in);
  const DWORD priority = Le32(in + offsetof(KAPI_WLANProfileAttribute_1, dwSSIDPriority));
  const DWORD status = Le32(in + offsetof(KAPI_WLANProfileAttribute_1, dwOperationalStatus));
  // Both values are unsigned, so the upper bound is the whole range check.
  if (priority > KAPI_SSID_PRIORITY_MOVEDOWN || status > KAPI_OP_STATUS_PROFILE_ENABLE) return kErrInvalidData;
  BYTE request[WYS_ATTRIBUTE_REQUEST_SIZE] = {};
  std::memcpy(request + WYS_ATTRIBUTE_STAMP_OFFSET, call.ctx->DatabaseStamp, kDatabaseStampSize);
  PutLe32(request + WYS_ATTRIBUTE_PRIORITY_OFFSET, priority);
  PutLe32(request + WYS_ATTRIBUTE_OPERATIONAL_OFFSET, status);
  std::memcpy(request + WYS_ATTRIBUTE_GUID_OFFSET, in + offsetof(KAPI_WLANProfileAttribute_1, pszProfileID),
              KAPI_MAX_GUID_STRING_LENGTH * sizeof(WCHAR));
  return MapServiceStatus(
      WysApi().PropOID(Session(call), WYS_API_SET_PROFILE_ATTRIBUTE, request, sizeof request, nullptr, 0));
}

DWORD HandleDeleteProfile(KapiCall& call) {
  WYS_Options options;
  if (DWORD e = LockTest(&options)) return e;
  WYS_ProfileId id;
  std::memset(&id, 0, sizeof id);
  // The input is the GUID text itself, not a structure around it, and must be at least as long as
  // this field.
  std::memcpy(id.pszProfileID, call.in, sizeof id.pszProfileID);
  return MapServiceStatus(WysApi().DeleteProfile(&id));
}

DWORD HandleSelectAndConnect(KapiCall& call) {
  WYS_Options options;
  if (DWORD e = LockTest(&options)) return e;
  const DWORD session = Session(call);
  KAPI_SelectAndConnectParams_1 params;
  std::memcpy(&params, call.in, sizeof params);
  WCHAR guid[KAPI_MAX_GUID_STRING_LENGTH];
  std::memcpy(guid, params.pszProfileID, sizeof guid);

  auto previous = std::make_unique<WipedProfile>();
  // This has to precede SelectAndWait, which changes the current profile. The status can be
  // ignored because a failed read leaves an empty record, and the restore below is then skipped.
  CurrentProfile(session, &previous->v);

  const DWORD result = SelectAndWait(session, guid, params.bPersistent);
  // Stores the outcome of the selection itself. The codes from the read-back below are returned
  // but not stored here.
  call.ctx->dwLastError = result;
  if (!params.bPersistent) {
    if (result != kErrSuccess) return result;
    auto current = std::make_unique<WipedProfile>();
    if (DWORD status = CurrentProfile(session, &current->v)) return MapServiceStatus(status);
    // The polls can succeed although another profile has become current by now, so the GUID is
    // compared once more. The comparison covers the whole field, including units after the
    // terminator.
    return std::memcmp(current->v.pszProfileID, guid, sizeof guid) == 0 ? kErrSuccess : kErrRoamedAway;
  }
  if (result == kErrSuccess) return kErrSuccess;
  // A persistent selection that failed: the options as they were, and the previous profile.
  WysApi().SetOptions(&options);
  if (previous->v.pszProfileID[0] != 0) {
    WYS_ProfileId id;
    std::memset(&id, 0, sizeof id);
    std::memcpy(id.pszName, previous->v.pszName, sizeof id.pszName);
    std::memcpy(id.pszProfileID, previous->v.pszProfileID, sizeof id.pszProfileID);
    WysApi().ChangeProfile(session, &id);
  }
  return result;
}

DWORD HandleCancelPersistence(KapiCall& call) {
  WYS_Options options;
  // The options are read here just for the lock test.
  if (DWORD e = LockTest(&options)) return e;
  return MapServiceStatus(WysApi().PropOID(Session(call), WYS_API_CANCEL_PERSISTENCE, nullptr, 0, nullptr, 0));
}

// ---- Export and import ------------------------------------------------------------------

DWORD HandleExportProfiles(KapiCall& call) {
  const BYTE* in = static_cast<const BYTE*>(call.in);
  // The GUID is passed whatever the flag says; SendProfileFile uses it for KAPI_SINGLE_PROFILE
  // alone.
  return SendProfileFile(
      call, WYS_API_EXPORT_PROFILE_ALT, Le32(in + offsetof(KAPI_ExportProfile_1, dwFlag)),
      Le32(in + offsetof(KAPI_ExportProfile_1, dwOutputFormat)), in + offsetof(KAPI_ExportProfile_1, pszProfileID),
      in + offsetof(KAPI_ExportProfile_1, pszFilePath), in + offsetof(KAPI_ExportProfile_1, pszFileName));
}

DWORD HandleImportProfiles(KapiCall& call) {
  const BYTE* in = static_cast<const BYTE*>(call.in);
  return SendProfileFile(call, WYS_API_IMPORT_PROFILE_ALT, Le32(in + offsetof(KAPI_ImportProfile_1, dwFlag)),
                         Le32(in + offsetof(KAPI_ImportProfile_1, dwOutputFormat)), nullptr,
                         in + offsetof(KAPI_ImportProfile_1, pszFilePath),
                         in + offsetof(KAPI_ImportProfile_1, pszFileName));
}

// Export and import of options differ in nothing but the function code.
DWORD HandleExportOptions(KapiCall& call) { return SendOptionsFile(call, WYS_API_EXPORT_OPTIONS_ALT); }
DWORD HandleImportOptions(KapiCall& call) { return SendOptionsFile(call, WYS_API_IMPORT_OPTIONS_ALT); }

}  // namespace kapi
