// The certificate bootstrap: on the first start of the service after a cold boot, the root
// certificates of \Application\RootCerts and \Application (*.cer) go into the system store
// "ROOT" and the user certificates kept under \Application\UserCerts are restored, through
// the certificate library.
//
// While it installs, the platform's confirmation UI for new roots (REG_SZ "Dll" of
// Comm\Security\Crypto\UI) is taken away and put back afterwards. A copy of the value is
// kept in the service's key for as long as it is away, so that a start after a crash in the
// middle puts it back (RecoverCryptoUi, run at every start before anything else).
#pragma once

#include "plat/types.h"

struct WYS_ServiceContext;

// The service's key under HKEY_LOCAL_MACHINE and the warm-boot marker in it: 0 or missing
// means the bootstrap has not run since the last cold boot.
inline constexpr WCHAR WYS_SERVICE_KEY[] = u"Software\\Ordane Technologies, Inc.\\WYSRV";
inline constexpr WCHAR WYS_WARM_BOOT_VALUE[] = u"WYSWarmBoot";
// The kept copy of the confirmation UI's value while the value is away.
inline constexpr WCHAR WYS_CRYPTO_UI_COPY_VALUE[] = u"CryptoUIDllCopy";

// The confirmation UI's key (HKEY_LOCAL_MACHINE) and value; at most 512 bytes are taken.
inline constexpr WCHAR WYS_CRYPTO_UI_KEY[] = u"Comm\\Security\\Crypto\\UI";
inline constexpr WCHAR WYS_CRYPTO_UI_VALUE[] = u"Dll";
inline constexpr DWORD WYS_CRYPTO_UI_MAX_BYTES = 512;

// The device's certificate folders.
inline constexpr WCHAR WYS_APPLICATION_FOLDER[] = u"\\Application";
inline constexpr WCHAR WYS_ROOT_CERTS_FOLDER[] = u"\\Application\\RootCerts";
inline constexpr WCHAR WYS_USER_CERTS_FOLDER[] = u"\\Application\\UserCerts";

// API sets whose readiness the bootstrap waits for, how often it looks and how long.
inline constexpr DWORD WYS_API_SET_GDI = 16;
inline constexpr DWORD WYS_API_SET_WINDOW_MANAGER = 17;
inline constexpr DWORD WYS_API_READY_POLL_MS = 500;
inline constexpr DWORD WYS_WINDOW_MANAGER_WAIT_MS = 300000;
inline constexpr DWORD WYS_GDI_WAIT_MS = 4000;

// The crash recovery: when the service's key still holds the copy of the confirmation UI's
// value, the value is written back (unless it has been set again meanwhile) and the copy
// is removed once that succeeded. TRUE when a copy was found.
BOOL RecoverCryptoUi();

// The bootstrap proper: creates the certificate folders; ends when the warm-boot marker is
// set; sets it; ends when no certificate file is there; waits for the window manager
// (every 500 ms, at most 300 s) and then the graphics subsystem (at most 4 s), ending when
// either is not ready in time or the service stops (ctx may be NULL: plain sleeps); takes
// the confirmation UI away, installs the root certificates, restores the user
// certificates (CM_PersistUserCerts, CM_PersistPFXCerts) and puts the UI back.
void InstallBootCertificates(WYS_ServiceContext* ctx);

// Installs every *.cer file of \Application\RootCerts, then of \Application, as a root
// certificate (CM_InstallCertificate mode 0). Failures are not reported; each certificate
// the store then holds is written to the debug output with its SHA-1 thumbprint.
void InstallRootCertificates();

// The connection manager's start-up step: RecoverCryptoUi, then InstallBootCertificates.
void CertificateBootstrap(WYS_ServiceContext* ctx);
