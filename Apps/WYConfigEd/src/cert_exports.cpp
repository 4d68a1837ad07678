// The nine functions of the editor's copy of the certificate library, exported by the program
// under their plain names (the library declares them with C++ linkage); src/exports.list
// puts exactly these into the program's dynamic symbol table. Each passes its call on.
#include "cm/certificates.h"

#define EDITOR_CM_EXPORT(name) __asm__(#name) __attribute__((visibility("default"), used))

DWORD EditorGetListFromStore(DWORD dwType, CM_CertNode** ppList) EDITOR_CM_EXPORT(CM_GetListFromStore);
void EditorFreeCertList(CM_CertNode** ppList) EDITOR_CM_EXPORT(CM_FreeCertList);
BOOL EditorDeleteCert(CM_CertNode* pNode) EDITOR_CM_EXPORT(CM_DeleteCert);
BOOL EditorInstallCertificate(LPCWSTR pszPath, DWORD dwMode) EDITOR_CM_EXPORT(CM_InstallCertificate);
BOOL EditorInstallPFXCertificate(LPCWSTR pszPath, LPCWSTR pszPassword) EDITOR_CM_EXPORT(CM_InstallPFXCertificate);
int EditorPersistPFXCerts() EDITOR_CM_EXPORT(CM_PersistPFXCerts);
int EditorPersistUserCerts() EDITOR_CM_EXPORT(CM_PersistUserCerts);
void EditorRegisterParentWindow(HWND hWnd) EDITOR_CM_EXPORT(CM_RegisterParentWindow);
int EditorSetUserLoginInfo(LPCWSTR pszServer, LPCWSTR pszUser, LPCWSTR pszPassword) EDITOR_CM_EXPORT(CM_SetUserLoginInfo);

DWORD EditorGetListFromStore(DWORD dwType, CM_CertNode** ppList) { return CM_GetListFromStore(dwType, ppList); }
void EditorFreeCertList(CM_CertNode** ppList) { CM_FreeCertList(ppList); }
BOOL EditorDeleteCert(CM_CertNode* pNode) { return CM_DeleteCert(pNode); }
BOOL EditorInstallCertificate(LPCWSTR pszPath, DWORD dwMode) { return CM_InstallCertificate(pszPath, dwMode); }
BOOL EditorInstallPFXCertificate(LPCWSTR pszPath, LPCWSTR pszPassword) {
  return CM_InstallPFXCertificate(pszPath, pszPassword);
}
int EditorPersistPFXCerts() { return CM_PersistPFXCerts(); }
int EditorPersistUserCerts() { return CM_PersistUserCerts(); }
void EditorRegisterParentWindow(HWND hWnd) { CM_RegisterParentWindow(hWnd); }
int EditorSetUserLoginInfo(LPCWSTR pszServer, LPCWSTR pszUser, LPCWSTR pszPassword) {
  return CM_SetUserLoginInfo(pszServer, pszUser, pszPassword);
}
