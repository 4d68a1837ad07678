// A stand-in for the services API that the editor program loads by its name from the folder
// KOVANE_LIB_DIR names: on attach it looks up the program's exports through GetProcAddress on
// the program's own module, calls them, writes one line a finding into the file named by
// $KV_CM_PROBE_OUT, and refuses to attach (the editor then says the services API is missing).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cm/certificates.h"
#include "plat/modules.h"
#include "plat/device.h"
#include "plat/visibility.h"

namespace {

const char* const kExports[] = {"CM_GetListFromStore",  "CM_FreeCertList",          "CM_DeleteCert",
                                "CM_InstallCertificate", "CM_InstallPFXCertificate", "CM_PersistPFXCerts",
                                "CM_PersistUserCerts",  "CM_RegisterParentWindow",  "CM_SetUserLoginInfo"};
// Names of the library that stay inside the program.
const char* const kInternal[] = {"InitEnrollRequest", "LoadWinInet", "FormatCertTime", "DllMain"};

template <typename F>
F Entry(const char* name) {
  return reinterpret_cast<F>(GetProcAddress(GetModuleHandleW(nullptr), name));
}

void Probe(FILE* out) {
  for (const char* name : kExports) std::fprintf(out, "%s %s\n", name, Entry<void*>(name) ? "found" : "missing");
  for (const char* name : kInternal) std::fprintf(out, "%s %s\n", name, Entry<void*>(name) ? "found" : "missing");
  auto list = Entry<DWORD (*)(DWORD, CM_CertNode**)>("CM_GetListFromStore");
  auto release = Entry<void (*)(CM_CertNode**)>("CM_FreeCertList");
  auto remove = Entry<BOOL (*)(CM_CertNode*)>("CM_DeleteCert");
  auto install = Entry<BOOL (*)(LPCWSTR, DWORD)>("CM_InstallCertificate");
  auto persistUser = Entry<int (*)()>("CM_PersistUserCerts");
  auto parent = Entry<void (*)(HWND)>("CM_RegisterParentWindow");
  auto login = Entry<int (*)(LPCWSTR, LPCWSTR, LPCWSTR)>("CM_SetUserLoginInfo");
  if (!list || !release || !remove || !install || !persistUser || !parent || !login) return;

  CM_CertNode* nodes = reinterpret_cast<CM_CertNode*>(1);
  const DWORD bad = list(2, &nodes);
  std::fprintf(out, "list 2: %lx %s\n", static_cast<unsigned long>(bad), nodes ? "a list" : "no list");
  const DWORD root = list(CM_LIST_ROOT, &nodes);
  std::fprintf(out, "list root: %lu\n", static_cast<unsigned long>(root));
  // The certificate the test put there is deleted through the export.
  for (CM_CertNode* n = nodes; n; n = n->pNext) {
    const std::string name = n->pszDisplayName ? plat::ToUtf8(n->pszDisplayName) : "";
    std::fprintf(out, "root entry: %s\n", name.c_str());
    if (name == "Editor Export Root") std::fprintf(out, "deleted: %d\n", remove(n) ? 1 : 0);
  }
  release(&nodes);
  std::fprintf(out, "freed: %s\n", nodes ? "a list" : "no list");
  CM_CertNode empty{};
  SetLastError(0);
  const BOOL removed = remove(&empty);
  std::fprintf(out, "delete without thumbprint: %d %lu\n", removed ? 1 : 0, static_cast<unsigned long>(GetLastError()));
  std::fprintf(out, "install mode 7: %d\n", install(u"\\nowhere.cer", 7) ? 1 : 0);
  std::fprintf(out, "persist user: %d\n", persistUser());
  parent(nullptr);
  std::fprintf(out, "login without server: %d\n", login(nullptr, u"user", u"pw"));
  std::fprintf(out, "login: %d\n", login(u"10.0.0.1", u"user", u"pw"));
}

}  // namespace

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const char* path = std::getenv("KV_CM_PROBE_OUT");
  if (!path) return FALSE;
  if (FILE* out = std::fopen(path, "w")) {
    Probe(out);
    std::fclose(out);
  }
  return FALSE;
}
