// The certificate library: lists of the device's certificates, installation of root
// certificates from files, enrolment of user certificates from a web certificate authority,
// PFX import, and the persistence of user certificates under \Application\UserCerts.
//
// Every deliverable that manages certificates links its own copy; the library's state (the
// last list, the parent window, the enrolment login, the record buffer and the "MY" handle)
// is per process and is used from one thread at a time. Nothing throws: the functions
// answer TRUE/FALSE, 0 or an error code, as each says.
#pragma once

#include "cm/user_cert_record.h"
#include "plat/types.h"
#include "plat/wincrypt.h"
#include "plat/windows.h"

// The progress message sent (never posted) to the registered parent window during an
// enrolment: wParam 0, lParam the address of a UTF-16 text valid while it is handled.
inline constexpr UINT WM_CM_PROGRESS = WM_USER + 300;

// CM_GetListFromStore's types and the kinds of the nodes.
inline constexpr DWORD CM_LIST_ROOT = 0;
inline constexpr DWORD CM_LIST_USER = 1;
inline constexpr DWORD CM_LIST_USER_AND_ROOT = 4;
inline constexpr DWORD CM_KIND_ROOT = 1;
inline constexpr DWORD CM_KIND_USER = 2;

// CM_InstallCertificate's modes.
inline constexpr DWORD CM_INSTALL_ROOT_FILE = 0;
inline constexpr DWORD CM_INSTALL_ENROLL = 1;

// AcquireEnrollContext's modes.
inline constexpr DWORD CM_ENROLL_CONTEXT_GENERATE = 1;
inline constexpr DWORD CM_ENROLL_CONTEXT_IMPORT = 2;

// The longest text of each enrolment login field (longer texts are cut).
inline constexpr DWORD CM_LOGIN_FIELD_CHARS = 254;
// The largest root certificate file that mode 0 installs.
inline constexpr DWORD CM_ROOT_CERT_MAX = 4096;
// How many files of each kind one persistence call restores.
inline constexpr DWORD CM_PERSIST_MAX_FILES = 100;
// The largest .pfp file that the start-up re-import reads.
inline constexpr DWORD CM_PFP_MAX_BYTES = 1024 * 1024;

// The folder of the persisted user certificates and the enrolment key container.
inline constexpr WCHAR CM_USER_CERTS_FOLDER[] = u"\\Application\\UserCerts";
inline constexpr WCHAR CM_ENROLL_CONTAINER[] = u"enroll";

// Device settings of the library. The PFX password protects every .pfp file; files already
// stored are readable only with it. The enrolment server port is the TCP port of the
// certificate authority's web pages.
inline constexpr char CM_PFX_PASSWORD_SETTING[] = "PfxFilePassword";
inline constexpr char CM_PFX_PASSWORD_DEFAULT[] = "QuanDrelo";
inline constexpr char CM_ENROLL_PORT_SETTING[] = "CertEnrollServerPort";
inline constexpr DWORD CM_ENROLL_PORT_DEFAULT = 80;

// One entry of a certificate list. Nodes and their texts belong to the library.
struct CM_CertNode {
  CM_CertNode* pNext;      // the next entry; NULL at the end
  DWORD dwKind;            // CM_KIND_ROOT or CM_KIND_USER
  LPWSTR pszReserved;      // always NULL
  LPWSTR pszDisplayName;   // the simple display name
  LPWSTR pszFriendlyName;  // the friendly-name property; NULL when the certificate has none
  LPWSTR pszSubject;       // X.500 text, relative names in reverse order, CR LF between them
  LPWSTR pszIssuer;        // the same for the issuer
  LPWSTR pszValidFrom;     // long date, two blanks, time without seconds (UTC)
  LPWSTR pszValidTo;
  DWORD dwHashLen;  // 20, or 0 when the thumbprint could not be read
  BYTE Hash[32];    // the SHA-1 thumbprint, zeros after dwHashLen
};

KV_EXPORTS_BEGIN

// Frees the list built before, then lists "ROOT" (type 0, kind 1), "MY" (type 1, kind 2) or
// "MY" followed by "ROOT" (type 4) into *ppList (NULL for empty stores) and answers 0.
// Any other type answers 0xC000000D and leaves no list. A store that cannot be opened adds
// no entries; a node that cannot be allocated ends the listing of its store.
DWORD CM_GetListFromStore(DWORD dwType, CM_CertNode** ppList);

// Frees the library's current list and sets *ppList to NULL.
void CM_FreeCertList(CM_CertNode** ppList);

// Deletes from "ROOT" (kind 1) or "MY" (kind 2) the certificate whose SHA-1 thumbprint is
// the node's (display names need not be unique); for kind 2 its .ucs record goes too.
// TRUE when a certificate was deleted; FALSE with ERROR_INVALID_PARAMETER for a node
// without a 20-byte thumbprint or of another kind, CRYPT_E_NOT_FOUND when the store does
// not hold it, or the store's error.
BOOL CM_DeleteCert(CM_CertNode* pNode);

// Mode 0: installs the self-issued DER root certificate of the file at path (at most 4096
// bytes) into "ROOT"; when the user declines the platform's confirmation of the new root it
// is not installed: FALSE with ERROR_CANCELLED. Mode 1: enrols a user certificate from the
// server given to CM_SetUserLoginInfo, installs it into "MY" and keeps it as a .ucs record
// (path unused); an issued certificate for another key than the request's is refused
// (NTE_BAD_PUBLIC_KEY) and nothing is stored. TRUE on success.
BOOL CM_InstallCertificate(LPCWSTR pszPath, DWORD dwMode);

// Imports a PKCS#12 file into "MY", "Root" and "CA", asking before it replaces a
// certificate, keeps a .pfp copy and shows a summary. TRUE when the import ended without
// error; FALSE with the error otherwise, also when some certificates were imported before
// it (a declined confirmation of a new root: ERROR_CANCELLED, and the .pfp copy leaves that
// root out).
BOOL CM_InstallPFXCertificate(LPCWSTR pszPath, LPCWSTR pszPassword);

// Re-imports every .pfp file quietly: 1; -1 when there is none; 0 when the platform's
// PKCS#12 functions are missing.
int CM_PersistPFXCerts();

// Restores every .ucs record into "MY": -1 when there is none, else non-zero.
int CM_PersistUserCerts();

// The window that owns the library's boxes and receives WM_CM_PROGRESS (NULL: none).
void CM_RegisterParentWindow(HWND hWnd);

// Stores the enrolment server, user and password (each cut to 254 units). 0 when the
// server or the user is NULL (then only what came before it is stored), else 1.
int CM_SetUserLoginInfo(LPCWSTR pszServer, LPCWSTR pszUser, LPCWSTR pszPassword);

// Fills the enrolment key-provider record (container "enroll", the default provider of
// type PROV_RSA_FULL, signature key AT_SIGNATURE).
void InitEnrollRequest();

// Loads "WININET.DLL" and binds its nine functions; the module, or NULL when it or a
// function is missing. The binding lasts for the process.
HMODULE LoadWinInet();

// Writes the long date, two blanks and the time without seconds of a FILETIME (taken as
// it is, without conversion to local time). The number of characters written without the
// NUL, or 0 when it does not fit.
int FormatCertTime(const FILETIME* pTime, LPWSTR pszText, int cchText);

// Writes the record as \Application\UserCerts\<thumbprint>.ucs, protecting it first when it
// is plain; the new file replaces an old one only once it is complete. 0 or the system
// error (ERROR_INVALID_DATA for a thumbprint length outside 1..64). The record stays
// protected.
DWORD SaveUserCertRecord(CM_UserCertRecord* pRecord);

// Opens the enrolment key container (creating it when missing) and makes sure it holds a
// signature key: generated in CM_ENROLL_CONTEXT_GENERATE mode, imported from the library's
// record buffer in CM_ENROLL_CONTEXT_IMPORT mode; the key's private blob is exported into
// the record buffer. TRUE with *phProv for the caller to release; FALSE with *phProv 0.
BOOL AcquireEnrollContext(const CRYPT_KEY_PROV_INFO* pKeyProvInfo, HCRYPTPROV* phProv, DWORD dwMode);

KV_EXPORTS_END
