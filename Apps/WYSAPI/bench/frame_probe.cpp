// The frame probe "FRP1:" (see frame_probe.h): a protocol of its own on the radio's adapter,
// beside the supplicant kit's, whose frames go the way a handshake's frames go on the device
// host: sent through NDIS, the radio driver and the card to the air, and back from the air
// through the card, the driver's receive and NDIS to the protocol, which queues each for its
// thread and wakes it through a kernel event when it was idle (as the kit's port takes its
// work), and the thread answers by sending the next frame.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_probe.h"
#include "plat/byteorder.h"
#include "plat/errors.h"
#include "plat/ndis.h"
#include "plat/streamdrv.h"
#include "plat/sync.h"

namespace {

constexpr char16_t kProtocolName[] = u"FRPROBE";

struct Exchange {
  uint8_t station[6]{}, ap[6]{};
  DWORD exchanges = 0;
  std::vector<DWORD> sizes;
};

// The driver's one state (lock order: g_mu alone; no NDIS call is made under it).
std::mutex g_mu;
std::condition_variable g_doneCv;
NDIS_HANDLE g_protocol = nullptr, g_packets = nullptr, g_buffers = nullptr, g_adapter = nullptr;
HANDLE g_wake = nullptr;  // auto-reset: work for the probe's thread
std::thread g_thread;
bool g_stop = false;
std::deque<size_t> g_echoes;  // sizes of the echoes not taken yet
std::vector<DWORD> g_eapolSizes;
// The exchange under way (one at a time; the device call holds g_callMu).
std::mutex g_callMu;
Exchange g_run;
DWORD g_done = 0, g_round = 0;
bool g_running = false;

void FreeSent(PNDIS_PACKET packet) {
  uint8_t* data = nullptr;
  std::memcpy(&data, packet->ProtocolReserved, sizeof data);
  PNDIS_BUFFER buffer = nullptr;
  NdisUnchainBufferAtFront(packet, &buffer);
  if (buffer) NdisFreeBuffer(buffer);
  NdisFreePacket(packet);
  delete[] data;
}

// Sends one probe frame of `size` bytes from the station to the access point.
bool SendFrame(const uint8_t station[6], const uint8_t ap[6], DWORD size) {
  NDIS_HANDLE adapter;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    adapter = g_adapter;
  }
  if (!adapter) return false;
  auto* data = new uint8_t[size]();
  std::memcpy(data, ap, 6);
  std::memcpy(data + 6, station, 6);
  plat::StoreBe16(data + 12, kFrpEtherType);
  PNDIS_PACKET packet = nullptr;
  PNDIS_BUFFER buffer = nullptr;
  NDIS_STATUS s;
  NdisAllocatePacket(&s, &packet, g_packets);
  if (s != NDIS_STATUS_SUCCESS) {
    delete[] data;
    return false;
  }
  NdisAllocateBuffer(&s, &buffer, g_buffers, data, size);
  if (s != NDIS_STATUS_SUCCESS) {
    NdisFreePacket(packet);
    delete[] data;
    return false;
  }
  NdisChainBufferAtFront(packet, buffer);
  std::memcpy(packet->ProtocolReserved, &data, sizeof data);
  NdisSend(&s, adapter, packet);
  if (s != NDIS_STATUS_PENDING) FreeSent(packet);
  return s == NDIS_STATUS_SUCCESS || s == NDIS_STATUS_PENDING;
}

// The probe's thread: each echo taken moves the exchange under way on by one round.
void Run() {
  for (;;) {
    WaitForSingleObject(g_wake, INFINITE);
    for (;;) {
      DWORD next = 0;
      uint8_t station[6], ap[6];
      {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_stop) return;
        if (g_echoes.empty()) break;
        g_echoes.pop_front();
        if (!g_running) continue;
        if (++g_round == g_run.sizes.size()) {
          g_round = 0;
          if (++g_done == g_run.exchanges) {
            g_running = false;
            g_doneCv.notify_all();
            continue;
          }
        }
        next = g_run.sizes[g_round];
        std::memcpy(station, g_run.station, 6);
        std::memcpy(ap, g_run.ap, 6);
      }
      SendFrame(station, ap, next);
    }
  }
}

VOID OpenComplete(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID CloseComplete(NDIS_HANDLE, NDIS_STATUS) {}
VOID SendComplete(NDIS_HANDLE, PNDIS_PACKET packet, NDIS_STATUS) { FreeSent(packet); }
VOID TransferComplete(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID ResetComplete(NDIS_HANDLE, NDIS_STATUS) {}
VOID RequestComplete(NDIS_HANDLE, PNDIS_REQUEST, NDIS_STATUS) {}
VOID ReceiveComplete(NDIS_HANDLE) {}
VOID OnStatus(NDIS_HANDLE, NDIS_STATUS, PVOID, UINT) {}
VOID StatusComplete(NDIS_HANDLE) {}
NDIS_STATUS PnpEvent(NDIS_HANDLE, PNET_PNP_EVENT) { return NDIS_STATUS_SUCCESS; }

// A frame the adapter received: the probe's echoes go to its thread (copied, as the kit's
// protocol copies a frame for its port), EAPOL frames are only measured.
NDIS_STATUS Receive(NDIS_HANDLE, NDIS_HANDLE, PVOID header, UINT headerSize, PVOID lookahead, UINT lookaheadSize,
                    UINT packetSize) {
  if (headerSize != 14 || !header) return NDIS_STATUS_NOT_ACCEPTED;
  const auto* h = static_cast<const uint8_t*>(header);
  const uint16_t type = plat::LoadBe16(h + 12);
  if (type == 0x888E) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_eapolSizes.size() < kFrpMaxSeen) g_eapolSizes.push_back(DWORD(headerSize + packetSize));
    return NDIS_STATUS_NOT_ACCEPTED;
  }
  if (type != kFrpEtherType) return NDIS_STATUS_NOT_ACCEPTED;
  std::vector<uint8_t> frame(h, h + headerSize);
  const auto* l = static_cast<const uint8_t*>(lookahead);
  if (l) frame.insert(frame.end(), l, l + std::min(lookaheadSize, packetSize));
  bool wake;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    wake = g_echoes.empty();
    g_echoes.push_back(frame.size());
  }
  if (wake) SetEvent(g_wake);
  return NDIS_STATUS_SUCCESS;
}

VOID Bind(PNDIS_STATUS result, NDIS_HANDLE, PNDIS_STRING deviceName, PVOID, PVOID) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_adapter) {  // one adapter: the radio's
      *result = NDIS_STATUS_NOT_ACCEPTED;
      return;
    }
  }
  NDIS_MEDIUM media[] = {NdisMedium802_3};
  UINT selected = 0;
  NDIS_STATUS openError, s;
  NDIS_HANDLE handle = nullptr;
  NdisOpenAdapter(&s, &openError, &handle, &selected, media, 1, g_protocol, nullptr, deviceName, 0, nullptr);
  *result = s;
  if (s != NDIS_STATUS_SUCCESS) return;
  std::lock_guard<std::mutex> lock(g_mu);
  g_adapter = handle;
}

VOID Unbind(PNDIS_STATUS result, NDIS_HANDLE, NDIS_HANDLE) {
  NDIS_HANDLE handle;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    handle = g_adapter;
    g_adapter = nullptr;
  }
  NDIS_STATUS s;
  if (handle) NdisCloseAdapter(&s, handle);
  *result = NDIS_STATUS_SUCCESS;
}

bool RegisterProtocol() {
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 0;
  c.OpenAdapterCompleteHandler = OpenComplete;
  c.CloseAdapterCompleteHandler = CloseComplete;
  c.SendCompleteHandler = SendComplete;
  c.TransferDataCompleteHandler = TransferComplete;
  c.ResetCompleteHandler = ResetComplete;
  c.RequestCompleteHandler = RequestComplete;
  c.ReceiveHandler = Receive;
  c.ReceiveCompleteHandler = ReceiveComplete;
  c.StatusHandler = OnStatus;
  c.StatusCompleteHandler = StatusComplete;
  c.BindAdapterHandler = Bind;
  c.UnbindAdapterHandler = Unbind;
  c.PnPEventHandler = PnpEvent;
  NdisInitUnicodeString(&c.Name, kProtocolName);
  NDIS_STATUS s;
  NdisAllocatePacketPool(&s, &g_packets, 16, sizeof(void*) * 2);
  if (s != NDIS_STATUS_SUCCESS) return false;
  NdisAllocateBufferPool(&s, &g_buffers, 16);
  if (s != NDIS_STATUS_SUCCESS) return false;
  NdisRegisterProtocol(&s, &g_protocol, &c, sizeof c);
  return s == NDIS_STATUS_SUCCESS;
}

DWORD Word(const BYTE* in, DWORD at) { return plat::LoadLe32(in + at); }

// Reads an exchange record (see FRP_IOCTL_EXCHANGE); false when it is outside its bounds.
bool ParseExchange(const BYTE* in, DWORD length, Exchange* e) {
  if (!in || length < 20) return false;
  std::memcpy(e->station, in, 6);
  std::memcpy(e->ap, in + 6, 6);
  e->exchanges = Word(in, 12);
  const DWORD rounds = Word(in, 16);
  if (e->exchanges > kFrpMaxExchanges || rounds < 1 || rounds > kFrpMaxRounds || length != 20 + rounds * 4) return false;
  for (DWORD i = 0; i < rounds; ++i) {
    const DWORD size = Word(in, 20 + i * 4);
    if (size < kFrpMinFrame || size > kFrpMaxFrame) return false;
    e->sizes.push_back(size);
  }
  return true;
}

BOOL Answer(PBYTE out, DWORD outLength, PDWORD actual, const std::vector<DWORD>& words) {
  if (!out || outLength < words.size() * 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  for (size_t i = 0; i < words.size(); ++i) plat::StoreLe32(out + i * 4, words[i]);
  if (actual) *actual = DWORD(words.size() * 4);
  return TRUE;
}

int g_context = 1;

}  // namespace

extern "C" KV_EXPORT BOOL FRP_Deinit(DWORD_PTR) {
  NDIS_STATUS s;
  if (g_protocol) NdisDeregisterProtocol(&s, g_protocol);
  g_protocol = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_stop = true;
  }
  if (g_wake) SetEvent(g_wake);
  if (g_thread.joinable()) g_thread.join();
  if (g_wake) CloseHandle(g_wake);
  g_wake = nullptr;
  if (g_buffers) NdisFreeBufferPool(g_buffers);
  if (g_packets) NdisFreePacketPool(g_packets);
  g_buffers = g_packets = nullptr;
  return TRUE;
}

extern "C" KV_EXPORT DWORD_PTR FRP_Init(DWORD_PTR) {
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!g_wake) return 0;
  g_stop = false;
  g_thread = std::thread(Run);
  if (!RegisterProtocol()) {
    FRP_Deinit(0);  // a failed start leaves no thread, event or pool behind
    return 0;
  }
  return reinterpret_cast<DWORD_PTR>(&g_context);
}

extern "C" KV_EXPORT DWORD_PTR FRP_Open(DWORD_PTR context, DWORD, DWORD) { return context; }

extern "C" KV_EXPORT BOOL FRP_Close(DWORD_PTR) { return TRUE; }

extern "C" KV_EXPORT BOOL FRP_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD inLength, PBYTE out, DWORD outLength,
                                        PDWORD actual) {
  if (code == FRP_IOCTL_TAKE_EAPOL_SIZES) {
    std::vector<DWORD> words;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      words.push_back(DWORD(g_eapolSizes.size()));
      words.insert(words.end(), g_eapolSizes.begin(), g_eapolSizes.end());
      g_eapolSizes.clear();
    }
    return Answer(out, outLength, actual, words);
  }
  if (code != FRP_IOCTL_EXCHANGE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Exchange e;
  if (!ParseExchange(in, inLength, &e)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> call(g_callMu);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_adapter) {
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    g_echoes.clear();
    g_run = e;
    g_done = 0;
    g_round = 0;
    g_running = e.exchanges > 0;
  }
  // The first frame goes from this thread; every later one from the probe's thread, as it
  // takes the echo before it.
  if (e.exchanges > 0 && !SendFrame(e.station, e.ap, e.sizes[0])) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_running = false;
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  std::unique_lock<std::mutex> lock(g_mu);
  const bool finished = g_doneCv.wait_for(lock, std::chrono::seconds(20), [] { return !g_running; });
  const DWORD done = g_done;
  g_running = false;
  lock.unlock();
  if (!finished) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return Answer(out, outLength, actual, {done});
}
