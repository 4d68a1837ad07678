// Sessions of the public API against the real services API and core service: open and close
// in each mode, the service's limits mapped to the public results, the disabled suite, a
// context that cannot be made, and the library loaded by name and unloaded with a session
// open.
#include <gtest/gtest.h>

#include <vector>

#include "kapi_service_fixture.h"
#include "kvtest/wait.h"
#include "plat/handles.h"
#include "plat/modules.h"
#include "plat/sync.h"

namespace {

using namespace kapitest;

using PfnOpen = DWORD (*)(PDWORD, KAPI_ACCESS_TYPE, LPCWSTR);
using PfnClose = DWORD (*)(DWORD);
using PfnCommand = DWORD (*)(DWORD, DWORD, void*, DWORD, void*, DWORD, PDWORD);

// The exports of the module loaded by its platform name.
struct PublicApiModule {
  HMODULE module = LoadLibraryW(u"KovanePublicAPI.DLL");
  PfnOpen open = module ? reinterpret_cast<PfnOpen>(GetProcAddress(module, "OpenKovaneAPI")) : nullptr;
  PfnClose close = module ? reinterpret_cast<PfnClose>(GetProcAddress(module, "CloseKovaneAPI")) : nullptr;
  PfnCommand command = module ? reinterpret_cast<PfnCommand>(GetProcAddress(module, "CommandKovaneAPI")) : nullptr;
  bool ok() const { return module && open && close && command && GetProcAddress(module, "PassPhraseGenerateKey"); }
};

using SessionsTest = KapiServiceTest;

TEST_F(SessionsTest, OpenAndCloseInEachMode) {
  for (KAPI_ACCESS_TYPE mode : {COMMAND_MODE, STAT_MODE}) {
    SCOPED_TRACE(mode);
    DWORD handle = Open(mode);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(LastErrorText(handle), u"Kovane API Operation Success");
    EXPECT_EQ(CloseKovaneAPI(handle), DWORD(KAPI_SUCCESS));
    // Closed: the handle is unknown to close and command alike.
    EXPECT_EQ(CloseKovaneAPI(handle), DWORD(KAPI_ERROR_KOVANE_API_HANDLE_INVALID));
    char16_t text[128];
    EXPECT_EQ(CommandKovaneAPI(handle, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text, nullptr),
              DWORD(KAPI_ERROR_KOVANE_API_HANDLE_INVALID));
  }
  // Both modes at once, and the command session again after its close.
  DWORD command = Open(COMMAND_MODE);
  DWORD stat = Open(STAT_MODE);
  EXPECT_NE(command, stat);
  EXPECT_EQ(CloseKovaneAPI(command), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(CloseKovaneAPI(stat), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(CloseKovaneAPI(12345), DWORD(KAPI_ERROR_KOVANE_API_HANDLE_INVALID));
  // Every successful open counts; closes do not.
  EXPECT_EQ(kapi::OpenCount(), 4u);
}

TEST_F(SessionsTest, AnInvalidAccessTypeIsRefusedBeforeAnyBinding) {
  DWORD handle = 77;
  EXPECT_EQ(OpenKovaneAPI(&handle, KAPI_ACCESS_TYPE(2), u"x"), DWORD(KAPI_ERROR_INVALID_ACCESS_TYPE));
  EXPECT_EQ(handle, 77u);
  EXPECT_EQ(GetModuleHandleW(WYSAPI_MODULE_NAME), nullptr);
  EXPECT_EQ(kapi::OpenCount(), 0u);
  // A NULL handle pointer is refused as well.
  EXPECT_EQ(OpenKovaneAPI(nullptr, COMMAND_MODE, u"x"), DWORD(KAPI_FAILURE));
}

TEST_F(SessionsTest, ASecondCommandSessionIsRefused) {
  DWORD first = Open(COMMAND_MODE);
  DWORD handle = 0;
  DWORD result = OpenKovaneAPI(&handle, COMMAND_MODE, u"second");
  EXPECT_EQ(result, DWORD(KAPI_ERROR_COMM_MODE_IN_USE));
  EXPECT_EQ(TextOf(result), u"Kovane API Command Mode Already in Use");
  EXPECT_EQ(handle, 0u);
  // Statistics sessions are still open to the caller.
  DWORD stat = Open(STAT_MODE);
  EXPECT_EQ(CloseKovaneAPI(stat), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(CloseKovaneAPI(first), DWORD(KAPI_SUCCESS));
  DWORD again = Open(COMMAND_MODE);
  EXPECT_EQ(CloseKovaneAPI(again), DWORD(KAPI_SUCCESS));
}

TEST_F(SessionsTest, AFailedCloseKeepsTheSessionAndItsReason) {
  DWORD handle = Open(STAT_MODE);
  // Without the service the close cannot be sent: the session stays, with the reason.
  ASSERT_TRUE(host.Stop());
  EXPECT_EQ(CloseKovaneAPI(handle), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(handle), TextOf(kapi::kErrFailure));
  EXPECT_EQ(CloseKovaneAPI(handle), DWORD(KAPI_FAILURE));
}

TEST_F(SessionsTest, TheEleventhStatSessionIsRefused) {
  std::vector<DWORD> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(Open(STAT_MODE));
  DWORD handle = 0;
  DWORD result = OpenKovaneAPI(&handle, STAT_MODE, u"eleventh");
  EXPECT_EQ(result, DWORD(KAPI_ERROR_STAT_MODE_LIMIT));
  EXPECT_EQ(TextOf(result), u"Kovane API Stat Mode Linit Crossed");
  for (DWORD h : handles) EXPECT_EQ(CloseKovaneAPI(h), DWORD(KAPI_SUCCESS));
}

// A child process that holds the command session until told to end; it returns from main
// without closing the session.
KV_CHILD(hold_command_session) {
  PublicApiModule api;
  if (!api.ok()) return 2;
  DWORD handle = 0;
  if (api.open(&handle, COMMAND_MODE, u"holder") != KAPI_SUCCESS) return 3;
  HANDLE ready = OpenEventW(0, FALSE, u"kapi.test.ready");
  HANDLE done = OpenEventW(0, FALSE, u"kapi.test.done");
  if (!ready || !done) return 4;
  SetEvent(ready);
  WaitForSingleObject(done, INFINITE);
  CloseHandle(ready);
  CloseHandle(done);
  return 0;
}

TEST_F(SessionsTest, TheCommandSessionOfAnotherProcessIsRefusedUntilItEnds) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"kapi.test.ready");
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"kapi.test.done");
  kvtest::Child child = kvtest::StartChild("hold_command_session");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(ready, 0) == WAIT_OBJECT_0; }));

  DWORD handle = 0;
  EXPECT_EQ(OpenKovaneAPI(&handle, COMMAND_MODE, u"second"), DWORD(KAPI_ERROR_COMM_MODE_IN_USE));
  DWORD stat = Open(STAT_MODE);

  // The holder exits without closing: its services API closes the device at exit and the
  // service drops the session with it.
  SetEvent(done);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return OpenKovaneAPI(&handle, COMMAND_MODE, u"second") == KAPI_SUCCESS; }));
  EXPECT_EQ(CloseKovaneAPI(handle), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(CloseKovaneAPI(stat), DWORD(KAPI_SUCCESS));
  CloseHandle(ready);
  CloseHandle(done);
}

TEST_F(SessionsTest, TheDisabledSuiteRefusesOpensAndCommands) {
  DWORD handle = Open(STAT_MODE);
  HANDLE disable = CreateEventW(nullptr, TRUE, FALSE, u"QRLT_ENABLE");
  ASSERT_NE(disable, nullptr);
  ASSERT_TRUE(SetEvent(disable));
  DWORD other = 0;
  EXPECT_EQ(OpenKovaneAPI(&other, COMMAND_MODE, u"x"), DWORD(KAPI_ERROR_DISABLED));
  char16_t text[128];
  EXPECT_EQ(CommandKovaneAPI(handle, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text, nullptr),
            DWORD(KAPI_ERROR_DISABLED));
  ASSERT_TRUE(ResetEvent(disable));
  EXPECT_EQ(LastErrorText(handle), u"Kovane API Operation Success");
  EXPECT_EQ(CloseKovaneAPI(handle), DWORD(KAPI_SUCCESS));
  CloseHandle(disable);
}

TEST_F(SessionsTest, ASessionWithoutAContextIsClosedAtTheService) {
  // An open session keeps the services API bound (and its device open) throughout.
  DWORD stat = Open(STAT_MODE);
  static const kapi::ContextAllocator kNoMemory = {[](size_t) -> void* { return nullptr; }, [](void*) {}};
  const kapi::ContextAllocator* previous = kapi::SetContextAllocator(&kNoMemory);
  DWORD handle = 0;
  EXPECT_EQ(OpenKovaneAPI(&handle, COMMAND_MODE, u"x"), DWORD(KAPI_ERROR_MEMORY_ALLOCATION));
  EXPECT_EQ(handle, 0u);
  kapi::SetContextAllocator(previous);
  // The service no longer counts that session: the command session is free.
  DWORD command = Open(COMMAND_MODE);
  EXPECT_EQ(CloseKovaneAPI(command), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(CloseKovaneAPI(stat), DWORD(KAPI_SUCCESS));
}

TEST_F(SessionsTest, TheModuleLoadedByNameOpensAndItsUnloadEndsItsSessions) {
  {
    PublicApiModule api;
    ASSERT_TRUE(api.ok());
    DWORD handle = 0;
    ASSERT_EQ(api.open(&handle, COMMAND_MODE, u"by name"), DWORD(KAPI_SUCCESS));
    char16_t text[128] = {};
    EXPECT_EQ(api.command(handle, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text, nullptr),
              DWORD(KAPI_SUCCESS));
    EXPECT_EQ(std::u16string(text), u"Kovane API Operation Success");
    // Unloaded with the session open: the library sends nothing, releases the services API,
    // which closes its device, and the service drops the session.
    EXPECT_TRUE(FreeLibrary(api.module));
  }
  EXPECT_EQ(GetModuleHandleW(WYSAPI_MODULE_NAME), nullptr);
  DWORD command = Open(COMMAND_MODE);
  EXPECT_EQ(CloseKovaneAPI(command), DWORD(KAPI_SUCCESS));
}

TEST_F(SessionsTest, TheModuleExportsItsCertificateLibrary) {
  PublicApiModule api;
  ASSERT_TRUE(api.ok());
  for (const char* name :
       {"CM_DeleteCert", "CM_FreeCertList", "CM_GetListFromStore", "CM_InstallCertificate", "CM_InstallPFXCertificate",
        "CM_PersistPFXCerts", "CM_PersistUserCerts", "CM_RegisterParentWindow", "CM_SetUserLoginInfo"}) {
    EXPECT_NE(GetProcAddress(api.module, name), nullptr) << name;
  }
  // The library's helpers stay inside the module.
  EXPECT_EQ(GetProcAddress(api.module, "InitEnrollRequest"), nullptr);
  using PfnList = DWORD (*)(DWORD, void**);
  auto list = reinterpret_cast<PfnList>(GetProcAddress(api.module, "CM_GetListFromStore"));
  void* nodes = nullptr;
  EXPECT_EQ(list(7, &nodes), 0xC000000Du);
  EXPECT_EQ(nodes, nullptr);
  EXPECT_TRUE(FreeLibrary(api.module));
}

}  // namespace
