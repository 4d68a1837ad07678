// The nine functions of the module's copy of the certificate library, exported under their
// plain names (the library itself declares them with C++ linkage). Each passes its call on.
#include "cm/certificates.h"

// Exports each library function under its plain name by relabelling a wrapper rather than by
// extern "C". A wrapper has a C++ name of its own, the asm label built here sets the symbol the
// linker sees, and the body calls the library. The visibility attribute exports the symbol, and
// used keeps it even when nothing here calls it. This works only while the library's functions
// have mangled names: with C linkage both would claim the same symbol.
#define KAPI_CM_EXPORT(name) __asm__(#name) __attribute__((visibility("default"), used))

// The prototypes come first because the compiler takes an asm label on a declaration, not on a
// definition.
DWORD ExportGetListFromStore(DWORD dwType, CM_CertNode** ppList) KAPI_CM_EXPORT(CM_GetListFromStore);
void ExportFreeCertList(CM_CertNode** ppList) KAPI_CM_EXPORT(CM_FreeCertList);
BOOL ExportDeleteCert(CM_CertNode* pNode) KAPI_CM_EXPORT(CM_DeleteCert);
BOOL ExportInstallCertificate(LPCWSTR pszPath, DWORD dwMode) KAPI_CM_EXPORT(CM_InstallCertificate);
BOOL ExportInstallPFXCertificate(LPCWSTR pszPath, LPCWSTR pszPassword) KAPI_CM_EXPORT(CM_InstallPFXCertificate);
int ExportPersistPFXCerts() KAPI_CM_EXPORT(CM_PersistPFXCerts);
int ExportPersistUserCerts() KAPI_CM_EXPORT(CM_PersistUserCerts);
void ExportRegisterParentWindow(HWND hWnd) KAPI_CM_EXPORT(CM_RegisterParentWindow);
int ExportSetUserLoginInfo(LPCWSTR pszServer, LPCWSTR pszUser, LPCWSTR pszPassword) KAPI_CM_EXPORT(CM_SetUserLoginInfo);

DWORD ExportGetListFromStore(DWORD dwType, CM_CertNode** ppList) { return CM_GetListFromStore(dwType, ppList); }
void ExportFreeCertList(CM_CertNode** ppList) { CM_FreeCertList(ppList); }
BOOL ExportDeleteCert(CM_CertNode* pNode) { return CM_DeleteCert(pNode); }
BOOL ExportInstallCertificate(LPCWSTR pszPath, DWORD dwMode) { return CM_InstallCertificate(pszPath, dwMode); }
BOOL ExportInstallPFXCertificate(LPCWSTR pszPath, LPCWSTR pszPassword) {
  return CM_InstallPFXCertificate(pszPath, pszPassword);
}
int ExportPersistPFXCerts() { return CM_PersistPFXCerts(); }
int ExportPersistUserCerts() { return CM_PersistUserCerts(); }
void ExportRegisterParentWindow(HWND hWnd) { CM_RegisterParentWindow(hWnd); }
int ExportSetUserLoginInfo(LPCWSTR pszServer, LPCWSTR pszUser, LPCWSTR pszPassword) {
  return CM_SetUserLoginInfo(pszServer, pszUser, pszPassword);
}
