// The kit's credential requests, answered on the connection-manager thread from the current
// profile, the global options and the PAC store. Requests for a user name or a password wait
// in one pending slot, announced with WYS_EVENT_DEFERRED_CRED_REQ, until the connection
// manager calls AnswerDeferredRequest; every other request is answered and completed at once.
// Every request but CANCELED is completed exactly once, also when no answer could be built.
//
// Identities and passwords are secrets in transit: every buffer that held one is cleared
// before it is released, and none is ever logged.
#pragma once

#include <string>

#include "plat/ackit.h"
#include "plat/types.h"
#include "wys/profile.h"

struct WYS_ServiceContext;
struct KitPort;

// Deferred kinds (DeferredKindName).
inline constexpr DWORD KIT_DEFERRED_NONE = 0;
inline constexpr DWORD KIT_DEFERRED_8021X_ID = 1;
inline constexpr DWORD KIT_DEFERRED_REAL_ID = 2;
inline constexpr DWORD KIT_DEFERRED_PASSWORD = 3;
inline constexpr DWORD KIT_DEFERRED_PASSWORD_RETRY = 4;
inline constexpr DWORD KIT_DEFERRED_PASSWORD_CHANGE = 5;

// Store kinds of certificate references.
inline constexpr DWORD KIT_CERT_STORE_MY = AC_CERT_STORE_USER_MY;
inline constexpr DWORD KIT_CERT_STORE_ROOT = AC_CERT_STORE_USER_ROOT;
// The password field of an answer: at most 63 bytes of UTF-8 and the terminator.
inline constexpr DWORD KIT_PASSWORD_FIELD_BYTES = 64;

// Answers and completes one request by its type. Nothing when the port, the request or the
// port handle is missing.
void DispatchCredentialRequest(KitPort* port, const AC_TOKEN_REQUEST* request);
// The WysCmParts form: data is the WYS_EVENT_CRED_CALLBACK_REQ data (port handle, request).
void DispatchCredentialEvent(WYS_ServiceContext* ctx, const BYTE* data, DWORD length);

// Parks a request: 0 (and WYS_EVENT_DEFERRED_CRED_REQ posted with the kind), AC_ERR_BUSY when
// the slot holds one already, AC_ERR_BAD_ARGUMENT for a kind outside 1..5.
int DeferCredentialRequest(DWORD kind, KitPort* port, const AC_TOKEN_REQUEST* request);
// Answers the parked request by its kind from the current profile, completes it and empties
// the slot; nothing when the slot is empty.
void AnswerDeferredRequest();
// 0 and the parked request's handle; AC_ERR_NO_ITEM when the slot is empty.
int PeekPendingRequest(DWORD* handle);
// Empties the slot: 0, or AC_ERR_NO_ITEM when it was empty.
int DropPendingRequest();
// Empties the slot (stop and close of the port), and forgets the requests still on their way
// to the connection manager: they belong to an authentication that has ended. Until the kit
// reports the next start (NoteKitStarted), requests posted are the ended one's as well.
void ClearPendingRequest();
// The kit reports the start of the port's authentication (AC_PORT_STATUS_STARTED, from its
// own thread): the requests its token callback posts from here on are the started one's.
void NoteKitStarted();
// A request the token callback is about to post, noted as the running authentication's;
// not noted when it comes after a stop and before the kit's next start (its callback was
// under way when the authentication stopped): dispatch then drops it.
void NotePostedRequest(DWORD handle);
// Takes the request off the list of those on their way: false when it was not on it (posted
// before the authentication was stopped, and released by the kit since).
bool TakePostedRequest(DWORD handle);
// Empties the slot (kit start-up).
void InitPendingRequest();
// The parked kind (0: none), for tests and diagnostics.
DWORD PendingRequestKind();

// ---- Text helpers (UTF-8 with the byte length, without the terminator) ----------------------
// Each answers 0; AC_ERR_NO_ITEM when the user name is empty; AC_ERR_FAILURE when the text
// cannot be converted. The text is cleared on failure.

// psz802_1xUserIdentity[@psz802_1xDomain] when the first is set; else pszIdentity[@pszDomain].
int KitOuterIdentity(const WYS_Profile& profile, std::string* out);
// pszIdentity[@pszDomain].
int KitInnerIdentity(const WYS_Profile& profile, std::string* out);
// pszUserPwd; AC_ERR_BUFFER_TOO_SMALL when its UTF-8 form needs more than 63 bytes.
int KitPassword(const WYS_Profile& profile, std::string* out);
// The reference of the certificate whose thumbprint is the hex text, in the store kind:
// 0; AC_ERR_NO_ITEM for an empty text; AC_ERR_FAILURE for text that is no thumbprint; else
// the kit's failure. The reference is empty on every failure.
int KitCertificateReference(const WCHAR* thumbprintText, DWORD storeKind, std::string* out);
// The EAP type number the service proposes at a position (0 the outer method, 1 the method
// inside the tunnel) for the profile; 0 for none.
DWORD KitEapMethodFor(const WYS_Profile& profile, DWORD position);
// Whether the certificate's name passes the profile's server-name test: equal without regard
// to ASCII case, or with dwServerNameMatch 1 ending in "." and the name.
bool KitServerNameMatches(const std::string& certificateName, const std::string& wanted, DWORD match);

// Wipes and clears a string that held a secret.
void KitWipe(std::string* text);
