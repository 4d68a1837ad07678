// The test radio driver: loads the scriptable test miniport into the device host, adds the
// radio adapter the service binds to, and lets tests in other processes script it.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/byteorder.h"
#include "plat/errors.h"
#include "plat/ndis_host.h"
#include "plat/registry.h"
#include "plat/streamdrv.h"
#include "plat/testmp.h"
#include "test_radio_codes.h"

namespace {

using plat::ndis::testmp::Dword;
using plat::ndis::testmp::Reply;
using plat::ndis::testmp::TestMiniport;

// Guards only the g_radio pointer, not the miniport it points to. Calls on the miniport are made
// after the lock is released.
std::mutex g_lock;
std::shared_ptr<TestMiniport> g_radio;
int g_context = 1;

// Reads the little-endian word at a word index, not a byte offset: with 12 bytes of input, index 2
// reads bytes 8 to 11 and index 3 yields 0. A missing word therefore looks the same as a zero one,
// so callers may leave off trailing words that are zero.
DWORD Word(const BYTE* in, DWORD length, DWORD index) {
  return in && length >= (index + 1) * 4 ? plat::LoadLe32(in + index * 4) : 0;
}

// Returns what follows the first `words` words, which need not be a multiple of four bytes: 23
// bytes with words = 5 leave 3. Input that ends at or before that point gives an empty vector.
std::vector<BYTE> Tail(const BYTE* in, DWORD length, DWORD words) {
  if (!in || length <= words * 4) return {};
  return std::vector<BYTE>(in + words * 4, in + length);
}

std::u16string ReadInstance(const char16_t* keyPath) {
  std::u16string name = u"PCI\\TALVEX1";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return name;
  char16_t buffer[128] = {};
  // Holding back two bytes keeps the last character of the zeroed buffer at 0, so a value stored
  // without a terminator still ends. A value over 254 bytes fails the query and the default name
  // stands.
  DWORD size = sizeof(buffer) - 2, type = 0;
  if (RegQueryValueExW(key, u"Instance", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
      type == REG_SZ && buffer[0])
    name = buffer;
  RegCloseKey(key);
  return name;
}

// Hands out a counted reference, so a request already running keeps its miniport alive even if
// TRD_Deinit clears g_radio meanwhile.
std::shared_ptr<TestMiniport> Radio() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_radio;
}

// All or nothing: a null or short buffer gets no partial data, and *actual is left untouched. A
// null `out` is refused even when there is nothing to copy.
BOOL Out(PBYTE out, DWORD outLength, PDWORD actual, const std::vector<BYTE>& data) {
  if (!out || outLength < data.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  if (actual) *actual = DWORD(data.size());
  return TRUE;
}

void Append(std::vector<BYTE>& v, DWORD w) {
  BYTE b[4];
  plat::StoreLe32(b, w);
  v.insert(v.end(), b, b + 4);
}

}  // namespace

extern "C" KV_EXPORT DWORD_PTR TRD_Init(DWORD_PTR registryPath) {
  plat::ndis::testmp::LoadDriver();
  auto radio = std::make_shared<TestMiniport>(ReadInstance(reinterpret_cast<const char16_t*>(registryPath)));
  // Set before Add so the answer is already in place when the adapter comes up.
  radio->SetQueryAnswer(OID_GEN_PHYSICAL_MEDIUM, Dword(1));
  if (radio->Add() != NDIS_STATUS_SUCCESS) return 0;
  std::lock_guard<std::mutex> g(g_lock);
  // Published only once Add has succeeded, so until then TRD_IOControl answers ERROR_NOT_READY.
  g_radio = radio;
  return reinterpret_cast<DWORD_PTR>(&g_context);
}

extern "C" KV_EXPORT BOOL TRD_Deinit(DWORD_PTR) {
  std::shared_ptr<TestMiniport> radio;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Emptying g_radio first turns new requests away, and Remove then runs without the lock held.
    // The adapter has to go before its driver is unloaded.
    radio.swap(g_radio);
  }
  if (radio) radio->Remove();
  plat::ndis::testmp::UnloadDriver();
  return TRUE;
}

// There is no state per open: each handle is the context from TRD_Init, and TRD_IOControl ignores
// it, so all callers script the same radio.
extern "C" KV_EXPORT DWORD_PTR TRD_Open(DWORD_PTR context, DWORD, DWORD) { return context; }

extern "C" KV_EXPORT BOOL TRD_Close(DWORD_PTR) { return TRUE; }

extern "C" KV_EXPORT BOOL TRD_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD inLength, PBYTE out, DWORD outLength,
                                        PDWORD actual) {
  auto radio = Radio();
  if (!radio) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  switch (code) {
    // Five header words, then the reply data: words 0 and 1 select which request is answered, 2 to
    // 4 fill the reply. A 26-byte input carries 6 data bytes.
    case TRD_SET_REPLY: {
      Reply r;
      r.status = Word(in, inLength, 2);
      r.mode = static_cast<Reply::Mode>(Word(in, inLength, 3));
      r.completeAfterMs = Word(in, inLength, 4);
      r.data = Tail(in, inLength, 5);
      radio->SetReply(Word(in, inLength, 0) != 0, Word(in, inLength, 1), r);
      return TRUE;
    }
    case TRD_PENDING: {
      std::vector<BYTE> v;
      auto p = radio->Pending();
      // The four header words are written even with nothing pending, so the first word tells the
      // cases apart. The data has no length of its own: 22 bytes returned means 6 of data.
      Append(v, p ? 1 : 0);
      Append(v, p && p->set ? 1 : 0);
      Append(v, p ? p->oid : 0);
      Append(v, p ? p->bufferLength : 0);
      if (p) v.insert(v.end(), p->data.begin(), p->data.end());
      return Out(out, outLength, actual, v);
    }
    case TRD_COMPLETE_PENDING:
      if (!radio->CompletePending(Word(in, inLength, 0), Tail(in, inLength, 1))) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
      }
      return TRUE;
    case TRD_INDICATE_STATUS:
      radio->IndicateStatus(Word(in, inLength, 0));
      return TRUE;
    case TRD_INDICATE_RECEIVE:
      radio->IndicateReceive(std::vector<BYTE>(in, in + inLength));
      return TRUE;
    case TRD_SET_SEND_MODE:
      radio->SetSendMode(static_cast<TestMiniport::SendMode>(Word(in, inLength, 0)), Word(in, inLength, 1));
      return TRUE;
    case TRD_SENDS: {
      std::vector<BYTE> v;
      auto sends = radio->Sends();
      // A count, then each frame behind its own length. Frames of 60 and 100 bytes take 4 + 64 +
      // 104 = 172 bytes.
      Append(v, DWORD(sends.size()));
      for (auto& f : sends) {
        Append(v, DWORD(f.size()));
        v.insert(v.end(), f.begin(), f.end());
      }
      return Out(out, outLength, actual, v);
    }
    case TRD_COMPLETE_SENDS: {
      std::vector<BYTE> v;
      // The sends are completed before Out checks the buffer, so the caller must supply at least 4
      // bytes to learn the count.
      Append(v, DWORD(radio->CompletePendingSends(Word(in, inLength, 0))));
      return Out(out, outLength, actual, v);
    }
    case TRD_SET_RESET_PENDS:
      radio->SetResetPends(Word(in, inLength, 0) != 0, Word(in, inLength, 1));
      return TRUE;
    case TRD_COMPLETE_RESET:
      return radio->CompleteReset(Word(in, inLength, 0)) ? TRUE : FALSE;
    // Sizes only, so records are a fixed 8 bytes: three sets take 4 + 3 * 8 = 28.
    // TRD_SETS_WITH_DATA puts the data after each size, and a reader must step by that size.
    case TRD_SETS: {
      std::vector<BYTE> v;
      auto sets = radio->Sets();
      Append(v, DWORD(sets.size()));
      for (auto& s : sets) {
        Append(v, s.oid);
        Append(v, DWORD(s.data.size()));
      }
      return Out(out, outLength, actual, v);
    }
    case TRD_SETS_WITH_DATA: {
      std::vector<BYTE> v;
      auto sets = radio->Sets();
      Append(v, DWORD(sets.size()));
      for (auto& s : sets) {
        Append(v, s.oid);
        Append(v, DWORD(s.data.size()));
        v.insert(v.end(), s.data.begin(), s.data.end());
      }
      return Out(out, outLength, actual, v);
    }
    case TRD_CLEAR_LOG:
      radio->ClearLog();
      return TRUE;
    // g_radio is kept, so TRD_ADD later adds this same object again.
    case TRD_REMOVE:
      return radio->Remove() ? TRUE : FALSE;
    case TRD_ADD:
      return radio->Add() == NDIS_STATUS_SUCCESS ? TRUE : FALSE;
    default:
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
  }
}

// ---- A stand-in for the PAC store "PSS1:" -------------------------------------------------------
// The service's connection manager opens the PAC-store client as it starts and retries for
// 20 s while no store answers; the tests' device host carries this stand-in, which answers
// the version request as a PAC store of version 1 and refuses everything else.

namespace {
constexpr DWORD kPssVersionRequest = 0xAFBD3000;  // IOCTL_PSS_VERSION_REQUEST
int g_pssContext = 1;
}  // namespace

extern "C" KV_EXPORT DWORD_PTR PSS_Init(DWORD_PTR) { return reinterpret_cast<DWORD_PTR>(&g_pssContext); }
extern "C" KV_EXPORT BOOL PSS_Deinit(DWORD_PTR) { return TRUE; }
extern "C" KV_EXPORT DWORD_PTR PSS_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
extern "C" KV_EXPORT BOOL PSS_Close(DWORD_PTR) { return TRUE; }

// Uses no radio state, so it answers whether or not TRD_Init has run. The reply is 8 bytes, and a
// shorter buffer fails in Out.
extern "C" KV_EXPORT BOOL PSS_IOControl(DWORD_PTR, DWORD code, PBYTE, DWORD, PBYTE out, DWORD outLength,
                                        PDWORD actual) {
  if (code != kPssVersionRequest) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  std::vector<BYTE> v;
  Append(v, 1);  // PAC file version
  Append(v, 1);  // store version
  return Out(out, outLength, actual, v);
}
