// Profiles through the public API: the conversion of a public profile (versions 2, 3, 4 and
// 6) into the service's profile record and ADD_WLAN_PROFILE (profile_conversion.cpp), and
// the operations on stored profiles and options: enumeration, attributes, deletion,
// selection, persistence, export and import (profile_operations.cpp).
//
// The conversion has three stages:
//   1. ConvertToProfile6: every accepted version becomes a KAPI_PROFILE_6 (the caller's
//      dwVersion and dwType words are kept, so the type and version check runs on them);
//   2. ValidateProfile6: the combination of operation mode, security mode, authentication
//      and encryption;
//   3. FillServiceProfile: a default WYS_Profile from the service is filled from it, with
//      certificates looked up or installed and WEP keys made from pass phrases.
// Every refusal of the three stages is last error 28.
#pragma once

#include <vector>

#include "KovanePublicAPI.h"
#include "kapi/frame.h"
#include "kapi/identifiers.h"
#include "kapi/service_lists.h"
#include "wys/options.h"
#include "wys/profile.h"

namespace kapi {

// ---- Conversion ---------------------------------------------------------------------------

// Stage 1 on a record that passed the length check of its version: writes the
// KAPI_PROFILE_6 form into *out and answers 0, or 28 for a version other than 2, 3, 4 and 6,
// an operation mode other than ad hoc and infrastructure, an encryption above AES, or AES in
// a version-2 record.
DWORD ConvertToProfile6(const void* record, DWORD length, KAPI_PROFILE_6* out);

// The converter of ADD_WLAN_PROFILE's row: stage 1 into the frame's buffer.
DWORD ConvertProfileInput(const KapiCall& call, BYTE* out, DWORD outSize, DWORD* outLength);

// Stage 2: 0 when the record's modes, authentication and encryption go together, else 28.
DWORD ValidateProfile6(const KAPI_PROFILE_6& profile);

// The certificates that stage 3 added to the device's stores, so that a conversion that
// fails afterwards takes them out again. A certificate that was in its store before is never
// listed here.
class CertificateUndo {
 public:
  CertificateUndo() = default;
  CertificateUndo(const CertificateUndo&) = delete;
  CertificateUndo& operator=(const CertificateUndo&) = delete;
  // Takes out every listed certificate (the records of user certificates with them).
  ~CertificateUndo();
  // The conversion succeeded: the certificates stay.
  void Keep() { added_.clear(); }
  // Lists a certificate (its SHA-1 thumbprint) added to "ROOT" or "MY".
  void Added(const WCHAR* store, const BYTE hash[20]);

 private:
  struct Entry {
    const WCHAR* store;
    BYTE hash[20];
  };
  std::vector<Entry> added_;
};

// Stage 3: fills *service (the service's default profile, with its new GUID) from the
// record. 0 or 28; certificates it installs or enrols are listed in *undo.
DWORD FillServiceProfile(const KAPI_PROFILE_6& profile, WYS_Profile* service, CertificateUndo* undo);

// A prompt time "hh:mm" as hours * 256 + minutes; an empty text is the empty slot
// (WYS_PROMPT_TIME_EMPTY). False for anything else, hours above 23 or minutes above 59.
bool ParsePromptTime(const WCHAR* text, size_t units, DWORD* value);

// ADD_WLAN_PROFILE: lock test, the service's default profile, stages 2 and 3, stored with
// WYS_SetProfile; the output gets the new profile's GUID text.
DWORD HandleAddProfile(KapiCall& call);

// ---- Profile operations -----------------------------------------------------------------

// The lock test of every changing operation: reads the options into *options (version 2);
// the mapped status when that fails, 32 when they hold a lock password, else 0.
DWORD LockTest(WYS_Options* options);

// The enumeration answer of the service and its reader: kapi/service_lists.h.
static_assert(kServiceEnumRowSize == sizeof(KAPI_WLANProfile_1));
// The public enumeration: header, then a link and an entry per profile.
inline constexpr DWORD kEnumHeaderSize = sizeof(KAPI_ProfileHeader_1);
inline constexpr DWORD kEnumPerProfile = sizeof(KAPI_ProfileLink_1) + sizeof(KAPI_WLANProfile_1);

// The size the public enumeration of count profiles needs.
constexpr DWORD EnumerationSize(DWORD count) { return count * kEnumPerProfile + kEnumHeaderSize; }

// Writes the public enumeration of a service answer into out (outLength bytes). The count is
// read from the answer and bounded by answerLength; 0, 25 when out is too short, 6 when the
// answer's count does not fit the answer.
DWORD WriteEnumeration(const BYTE* answer, DWORD answerLength, BYTE* out, DWORD outLength, KAPI_Context* ctx);

DWORD HandleEnumBufferSize(KapiCall& call);
DWORD HandleEnumProfiles(KapiCall& call);
DWORD HandleSetProfileAttribute(KapiCall& call);
DWORD HandleDeleteProfile(KapiCall& call);
DWORD HandleSelectAndConnect(KapiCall& call);
DWORD HandleCancelPersistence(KapiCall& call);
DWORD HandleExportProfiles(KapiCall& call);
DWORD HandleImportProfiles(KapiCall& call);
DWORD HandleExportOptions(KapiCall& call);
DWORD HandleImportOptions(KapiCall& call);

// The pause before each poll of SELECT_AND_CONNECT_WLAN_PROFILE (a wait on the device clock)
// and the number of polls of each stage.
inline constexpr DWORD kSelectPauseMs = 2000;
inline constexpr DWORD kSelectMediaPolls = 10;
inline constexpr DWORD kSelectAssociatedPolls = 15;
inline constexpr DWORD kSelectAddressPolls = 12;

}  // namespace kapi
