// Fuzzes the radio driver's readers of what the radio sends: management messages from the
// receive ring (header, operation, OID, tag, data length against the bytes received and the
// capacity) and BSS records with their information elements, turned into the NDIS list of
// networks a scan answers (entries never written past the buffer, elements never read past
// the record).
//
// Input: byte 0 chooses the list buffer's size (256 bytes a step, at least 4) and the
// capacity for a message's data (64 bytes a step); then chunks, each a big-endian u16
// length and that many bytes, which are read both as a management message and as a BSS
// record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "talvex/mgmt_message.h"
#include "talvex/readings.h"

namespace {

// The radio's rate table: 1, 2, 5.5, 11 (basic), 6, 9, 12, 18, 24, 36, 48, 54 Mbit/s.
constexpr UCHAR kRates[kRateTableBytes] = {0x82, 0x84, 0x8B, 0x96, 12, 18, 24, 36, 48, 72, 96, 108};

void require(bool condition) {
  if (!condition) std::abort();
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// The list as a reader of NDIS_802_11_BSSID_LIST_EX walks it: every entry inside the bytes
// written, its elements inside the entry.
void checkList(const std::vector<uint8_t>& list, const BssListCursor& cursor) {
  require(cursor.Used <= list.size() && cursor.Used + cursor.Free == list.size());
  const uint32_t items = le32(list.data());
  size_t at = 4;
  for (uint32_t i = 0; i < items; ++i) {
    require(at + kBssEntryFixed <= cursor.Used);
    NDIS_WLAN_BSSID_EX e;
    std::memcpy(&e, list.data() + at, kBssEntryIeOffset);
    require(e.Length >= kBssEntryFixed && at + e.Length <= cursor.Used && e.Length % 4 == 0);
    require(kBssEntryIeOffset + e.IELength <= e.Length);
    require(e.Ssid.SsidLength <= NDIS_802_11_LENGTH_SSID);
    at += e.Length;
  }
  require(at == cursor.Used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  std::vector<uint8_t> list(std::max<size_t>(4, size_t(data[0] & 0x0F) * 256), 0xEE);
  const uint32_t capacity = uint32_t(data[0] >> 4) * 64;
  BssListCursor cursor{};
  for (size_t at = 1; at + 2 <= size;) {
    const size_t n = std::min<size_t>(size_t(data[at]) << 8 | data[at + 1], size - at - 2);
    // A copy of its own, so that a read past the chunk is a read past an allocation.
    const std::vector<uint8_t> chunk(data + at + 2, data + at + 2 + n);
    at += 2 + n;
    const MgmtReply reply = MgmtParseMessage(chunk.data(), chunk.size(), capacity);
    if (reply.Data) {
      require(reply.Status == NDIS_STATUS_SUCCESS && reply.Length <= capacity);
      require(reply.Data >= chunk.data() && reply.Data + reply.Length <= chunk.data() + chunk.size());
    }
    const NDIS_STATUS appended =
        BssEntryAppend(list.data(), ULONG(list.size()), &cursor, chunk.data(), ULONG(chunk.size()), kRates);
    require(appended == NDIS_STATUS_SUCCESS || appended == NDIS_STATUS_BUFFER_OVERFLOW ||
            appended == NDIS_STATUS_INVALID_DATA);
    if (list.size() >= 4 && cursor.Used >= 4) checkList(list, cursor);
  }
  return 0;
}
