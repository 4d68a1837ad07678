// A fresh device per test with a real device host serving the test driver as "SHT1:",
// and the helpers a shim client needs: opening through the gate, per-call events, and a
// look at the handle's own pools.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "devshim/devshim.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "shim_host.h"

namespace shimtest {

// Opens "SHT1:" through the shim with the device's open-gate code.
inline HANDLE OpenShim(const char16_t* name = u"SHT1:") {
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(code)) return INVALID_HANDLE_VALUE;
  return CECreateFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      0, nullptr, code);
}

// "IOCTLAPI<pid><n>" in a 32-unit field.
inline std::u16string ApiEventName(DWORD n, DWORD pid = DWORD(::getpid())) {
  WCHAR text[1024];
  wsprintfW(text, u"IOCTLAPI%08X%08X", pid, n);
  return text;
}

// One call's manual-reset event and SHIM_OVERLAPPED, as the services API builds them.
class Call {
 public:
  explicit Call(const std::u16string& name = ApiEventName(next())) {
    event_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ov = SHIM_OVERLAPPED{};
    ov.hEvent = HandleToUlong(event_);
    for (size_t i = 0; i < name.size() && i < SHIM_EVENT_NAME_UNITS; ++i) ov.EventName[i] = name[i];
  }
  ~Call() {
    if (event_) CloseHandle(event_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  HANDLE event() const { return event_; }
  // True when the event is set within timeoutMs.
  bool Signalled(DWORD timeoutMs = 0) const { return WaitForSingleObject(event_, timeoutMs) == WAIT_OBJECT_0; }

  SHIM_OVERLAPPED ov;

 private:
  static DWORD next() {
    static DWORD n = 0;
    return ++n;
  }
  HANDLE event_ = nullptr;
};

// The pool tag of a shim handle of this process (0 for any other handle).
inline ULONGLONG PoolTagOf(HANDLE h) {
  ULONGLONG tag = 0;
  return ShimGetPoolNames(h, nullptr, nullptr, &tag) ? tag : 0;
}

// A pool's name from its prefix format, the open id and the pool tag.
inline std::u16string PoolName(const char16_t* format, DWORD id, ULONGLONG tag) {
  WCHAR text[1024];
  int n = wsprintfW(text, format, id);
  wsprintfW(text + n, SHIM_POOL_TAG_FORMAT, DWORD(tag >> 32), DWORD(tag));
  return text;
}

// A view of a shim handle's own pools, opened by name as the service opens them.
class PoolView {
 public:
  explicit PoolView(HANDLE h) {
    WCHAR irps[SHIM_POOL_NAME_UNITS] = {}, bufs[SHIM_POOL_NAME_UNITS] = {};
    if (ShimGetPoolNames(h, irps, bufs, nullptr)) open(irps, bufs);
  }
  PoolView(const std::u16string& irpPoolName, const std::u16string& bufPoolName) {
    open(irpPoolName.c_str(), bufPoolName.c_str());
  }
  ~PoolView() {
    if (irps_) UnmapViewOfFile(irps_);
    if (bufs_) UnmapViewOfFile(bufs_);
    if (irpMap_) CloseHandle(irpMap_);
    if (bufMap_) CloseHandle(bufMap_);
  }
  PoolView(const PoolView&) = delete;
  PoolView& operator=(const PoolView&) = delete;

  bool ok() const { return irps_ && bufs_; }
  PSHIM_IRP irp(DWORD index) const { return reinterpret_cast<PSHIM_IRP>(irps_ + index * SHIM_IRP_SIZE); }
  // The record a SHIM_OVERLAPPED names.
  PSHIM_IRP irpOf(const SHIM_OVERLAPPED& ov) const {
    int i = ShimIrpIndexOfRef(ov.Irp);
    return i < 0 ? nullptr : irp(DWORD(i));
  }
  BYTE* slot(DWORD index) const { return bufs_ + index * SHIM_BUFFER_SIZE; }
  BYTE* buffers() const { return bufs_; }

 private:
  void open(const WCHAR* irpPoolName, const WCHAR* bufPoolName) {
    irpMap_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, irpPoolName);
    bufMap_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, bufPoolName);
    if (irpMap_) irps_ = static_cast<BYTE*>(MapViewOfFile(irpMap_, FILE_MAP_ALL_ACCESS, 0, 0, SHIM_IRP_POOL_SIZE));
    if (bufMap_) bufs_ = static_cast<BYTE*>(MapViewOfFile(bufMap_, FILE_MAP_ALL_ACCESS, 0, 0, SHIM_BUFFER_POOL_SIZE));
  }

  HANDLE irpMap_ = nullptr;
  HANDLE bufMap_ = nullptr;
  BYTE* irps_ = nullptr;
  BYTE* bufs_ = nullptr;
};

class ShimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Checks that the host holds nothing of the test's handles any more, then stops it.
  void TearDown() override;

  kvtest::TempDevice device_;
  kvtest::Host host_;
};

// Sends a device control through the shim and expects it accepted (997).
::testing::AssertionResult Accepted(HANDLE h, DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                                    Call& call);

}  // namespace shimtest
