/*
 * Drives a card the way a host would, using only the virtual register, window, memory and
 * configuration calls. The usual order is configurePci(), reset(), download(), start(), then ring
 * traffic. Each ring has two counters that only reset() clears: posted, what the host has handed
 * over, and done, what it has taken back. Sending fills a slot and rings the doorbell, and
 * collect() copies out what the radio finished and posts the receive buffers again. A doorbell for
 * a sleeping radio waits in owed until service() sees it wake.
 */
#include <cstring>
#include <fstream>
#include <iterator>

#include "card_internal.h"
#include "fake_bus.h"
#include "plat/byteorder.h"

namespace cardtest {

namespace {
// Every transmit buffer holds the largest management message; receive buffers are posted
// with the length a driver gives them (one Ethernet frame and the alignment).
constexpr uint16_t kBufferSize = MGMT_MAX_MESSAGE;
constexpr uint16_t kReceiveLength = 1514 + 4;
}  // namespace

// ---- HostScript ----

bool HostScript::configurePci() {
  uint8_t config[256];
  if (pciRead(0, config, sizeof config) != sizeof config) return false;
  uint16_t command = plat::LoadLe16(config + PCI_COMMAND_OFFSET);
  if (!(command & PCI_COMMAND_BUS_MASTER)) {
    command |= PCI_COMMAND_BUS_MASTER;
    if (pciWrite(PCI_COMMAND_OFFSET, &command, 2) != 2) return false;
    uint16_t back = 0;
    // Reads the register back, because a write that was accepted need not have set the bit.
    if (pciRead(PCI_COMMAND_OFFSET, &back, 2) != 2 || !(back & PCI_COMMAND_BUS_MASTER)) return false;
  }
  uint8_t dword[4];
  std::memcpy(dword, config + PCI_CACHE_LINE_OFFSET, 4);
  if (dword[0] == 0) dword[0] = 3;
  dword[1] = 56;
  pciWrite(PCI_CACHE_LINE_OFFSET, dword, 4);
  std::memcpy(dword, config + PCI_RADIO_CONFIG_OFFSET, 4);
  dword[0] = dword[1] = 0;
  pciWrite(PCI_RADIO_CONFIG_OFFSET, dword, 4);
  return true;
}

void HostScript::reset() {
  write(REG_INT_ENABLE, 0);
  write(REG_DOORBELL, DOORBELL_ABORT);
  // Takes the control bits out of the value first, so that the three writes below form a clean
  // pulse with the boot bit clear.
  ULONG v = read(REG_CTRL_STATUS) & ~(CTRL_STATUS_RESET | CTRL_STATUS_BOOT | CTRL_STATUS_HOLD | CTRL_STATUS_ASLEEP);
  write(REG_CTRL_STATUS, v);
  write(REG_CTRL_STATUS, v | CTRL_STATUS_RESET);
  write(REG_CTRL_STATUS, v);
  write(REG_INT_ENABLE, 0);
  write(REG_INT_ACK, read(REG_INT_IDENT));
  // The counters must match the control block, which start() zeroes, so a new start() has to
  // follow a reset.
  std::fill(std::begin(done), std::end(done), 0);
  std::fill(std::begin(posted), std::end(posted), 0);
  owed = 0;
}

bool HostScript::download(const std::vector<uint8_t>& image, const Tamper& tamper) {
  read(REG_CTRL_STATUS);
  if (image.size() <= 4) return true;
  uint32_t polls = 65535, position = 0;
  int record = 0;
  do {
    uint32_t control = plat::LoadLe32(image.data() + position);
    uint32_t length = plat::LoadLe32(image.data() + position + 4);
    const uint8_t* data = image.data() + position + 8;
    // Checked in 64 bits before any data is copied, so a huge length word cannot wrap and pass.
    if (position + 8 + uint64_t(length) > image.size()) return false;  // the image lies about its length
    for (uint32_t off = 0, piece = 0; off < length; off += FW_PIECE_SIZE, ++piece) {
      uint32_t n = std::min<uint32_t>(FW_PIECE_SIZE, length - off);
      // The offset restarts at 0 for each record, so every record is sent through the same stretch
      // of radio memory.
      write(REG_WINDOW_BASE, RADIO_MEMORY_BASE + off);
      std::memcpy(window(), data + off, n);
      if (tamper) tamper(record, piece, window());
    }
    if (length != 0) write(REG_DOORBELL, DOORBELL_DOWNLOAD);
    if (control != 0) {
      // A zero control word keeps the poll limit of the record before it, or 65535 if there was
      // none.
      polls = control & FW_CONTROL_POLLS;
      if (control & FW_CONTROL_RESET) {
        // The boot stub runs only if the boot bit is held during the reset, so this must come
        // after its last piece and doorbell and before the polling.
        ULONG v = read(REG_CTRL_STATUS) & ~(CTRL_STATUS_RESET | CTRL_STATUS_HOLD | CTRL_STATUS_ASLEEP);
        v |= CTRL_STATUS_DOWNLOAD | CTRL_STATUS_BOOT;
        write(REG_CTRL_STATUS, v);
        write(REG_CTRL_STATUS, v | CTRL_STATUS_RESET);
        write(REG_CTRL_STATUS, v);
      }
    }
    bool acked = false;
    for (uint32_t p = 0; p < polls && !acked; ++p) {
      ULONG ident = read(REG_INT_IDENT);
      if (ident & INT_IDENT_DOWNLOAD_ACK) {
        write(REG_INT_ACK, ident);
        acked = true;
      }
    }
    if (!acked) return false;
    position += 8 + length;
    ++record;
  } while (position + 4 < image.size());
  return true;
}

uint32_t HostScript::hostIndex(int q) { return plat::LoadLe32(block + 4 * q); }
uint32_t HostScript::radioIndex(int q) {
  return __atomic_load_n(reinterpret_cast<uint32_t*>(block + 24 + 4 * q), __ATOMIC_ACQUIRE);
}

void HostScript::put(int q, const Buffer& b, uint16_t length) {
  // posted counts on without wrapping, and the modulo picks the slot: in a ring of 8, count 10
  // lands in slot 2.
  uint8_t* f = block + RING_OFFSET[q] + (posted[q] % RING_SIZE[q]) * sizeof(HostFragment);
  plat::StoreLe32(f, b.bus);
  plat::StoreLe16(f + 4, length);
  plat::StoreLe16(f + 6, 0);
  ++posted[q];
  // Published last and with release order, so that a radio that sees the new index also sees the
  // finished entry.
  __atomic_store_n(reinterpret_cast<uint32_t*>(block + 4 * q), posted[q], __ATOMIC_RELEASE);
}

bool HostScript::start(bool wait) {
  // The control block and the buffers are allocated once and kept over resets.
  if (!block) {
    block = allocate(sizeof(HostControlBlock), &blockBus);
    if (!block) return false;
    for (int q = 0; q < RING_COUNT; ++q) {
      for (uint32_t i = 0; i < RING_SIZE[q]; ++i) {
        ULONG b = 0;
        uint8_t* host = allocate(kBufferSize, &b);
        if (!host) return false;
        buffers_[q].push_back({host, b});
      }
    }
  }
  std::memset(block, 0, sizeof(HostControlBlock));
  write(REG_INT_ENABLE, INT_ENABLE_ALL);
  // The card needs the address of the control block before the start doorbell makes it use it.
  write(REG_CTRL_BLOCK_BASE, blockBus);
  write(REG_DOORBELL, DOORBELL_START);
  if (!wait) return true;
  bool ready = false;
  for (int p = 0; p < 1000 && !ready; ++p) ready = (read(REG_INT_IDENT) & INT_IDENT_READY) != 0;
  if (!ready) return false;
  write(REG_INT_ACK, INT_IDENT_READY);
  refill(RING_RX_MGMT);
  refill(RING_RX_DATA);
  return true;
}

void HostScript::refill(int q) {
  bool any = false;
  // Posts until a full ring is outstanding. With nothing to post, no doorbell is rung.
  while (done[q] + RING_SIZE[q] > posted[q]) {
    put(q, buffers_[q][posted[q] % RING_SIZE[q]], kReceiveLength);
    any = true;
  }
  if (any) ring(DOORBELL_UPDATE);
}

void HostScript::ring(ULONG value) {
  if (read(REG_CTRL_STATUS) & CTRL_STATUS_ASLEEP) {
    // Doorbells owed during one sleep are merged into a single value, and the caller must run
    // service() for them to be rung.
    owed |= value;
    write(REG_DOORBELL, DOORBELL_WAKE_UP);
    return;
  }
  write(REG_DOORBELL, value);
}

void HostScript::service(bool allowSleep) {
  ULONG ident = read(REG_INT_IDENT);
  // All-ones is what a card that is gone reads as, not a set of identities.
  if (ident == 0xFFFFFFFF) return;
  // Acknowledges only the two identities handled here, so a pending update stays for collect().
  write(REG_INT_ACK, ident & (INT_IDENT_WOKE_UP | INT_IDENT_SLEEP_REQUEST));
  if ((ident & INT_IDENT_WOKE_UP) && owed) {
    ULONG o = owed;
    owed = 0;
    write(REG_DOORBELL, o);
  }
  // Comes after the owed doorbell, which would be lost if the radio were already asleep.
  if ((ident & INT_IDENT_SLEEP_REQUEST) && allowSleep) write(REG_DOORBELL, DOORBELL_SLEEP_OK);
}

bool HostScript::sendRaw(const std::vector<uint8_t>& message) {
  int q = RING_TX_MGMT;
  // The ring is full when posted is a whole ring size ahead of done. Only collect() moves done on.
  if (done[q] + RING_SIZE[q] <= posted[q] || message.size() > kBufferSize) return false;
  Buffer b = buffers_[q][posted[q] % RING_SIZE[q]];
  std::memcpy(b.host, message.data(), message.size());
  put(q, b, uint16_t(message.size()));
  ring(DOORBELL_UPDATE);
  return true;
}

bool HostScript::sendMessage(uint8_t op, uint32_t oid, const std::vector<uint8_t>& data, uint16_t tag) {
  std::vector<uint8_t> m(12 + data.size());
  m[0] = MGMT_VERSION;
  m[1] = op;
  plat::card::StoreBe32(m.data() + 2, oid);
  plat::StoreLe16(m.data() + 6, tag);
  plat::card::StoreBe32(m.data() + 8, uint32_t(data.size()));
  std::copy(data.begin(), data.end(), m.begin() + 12);
  return sendRaw(m);
}

bool HostScript::sendFrame(const std::vector<uint8_t>& frame) {
  int q = RING_TX_DATA;
  if (done[q] + RING_SIZE[q] <= posted[q] || frame.size() > kBufferSize) return false;
  Buffer b = buffers_[q][posted[q] % RING_SIZE[q]];
  std::memcpy(b.host, frame.data(), frame.size());
  put(q, b, uint16_t(frame.size()));
  ring(DOORBELL_UPDATE);
  return true;
}

void HostScript::collect() {
  if (!block) return;
  write(REG_INT_ACK, read(REG_INT_IDENT) & INT_IDENT_UPDATE);
  // Finished transmit buffers hold nothing to copy, so their slots are freed simply by taking over
  // the radio's index.
  for (int q : {RING_TX_MGMT, RING_TX_DATA}) done[q] = radioIndex(q);
  // Buffers posted again may be filled at once: go on until the radio has nothing more.
  for (bool more = true; more;) {
    more = false;
    for (int q : {RING_RX_MGMT, RING_RX_DATA}) {
      uint32_t radio = radioIndex(q);
      while (done[q] != radio) {
        // The bytes are copied out before refill() posts the buffer again, since the radio may
        // then overwrite it.
        uint8_t* f = block + RING_OFFSET[q] + (done[q] % RING_SIZE[q]) * sizeof(HostFragment);
        uint16_t length = plat::LoadLe16(f + 4);
        const Buffer& b = buffers_[q][done[q] % RING_SIZE[q]];
        (q == RING_RX_MGMT ? messages : frames).emplace_back(b.host, b.host + length);
        ++done[q];
        more = true;
      }
      refill(q);
    }
  }
}

std::vector<uint8_t> HostScript::roundTrip(uint8_t op, uint32_t oid, const std::vector<uint8_t>& data, uint16_t tag) {
  if (!sendMessage(op, oid, data, tag)) return {};
  collect();
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    Parsed p = Parse(*it);
    // The oldest match wins, so an earlier reply with the same OID still in messages is returned
    // first.
    if (p.oid == oid && p.op != MGMT_OP_TRAP) {
      auto m = *it;
      messages.erase(it);
      return m;
    }
  }
  return {};
}

std::vector<uint8_t> HostScript::setSsid(const std::vector<uint8_t>& record) {
  auto reply = roundTrip(MGMT_OP_SET, DOT11_OID_SSID, record);
  roundTrip(MGMT_OP_GET, DOT11_OID_BSSID, std::vector<uint8_t>(6, 0));
  return reply;
}

Parsed Parse(const std::vector<uint8_t>& m) {
  Parsed p;
  // Anything shorter than the 12-byte header gives an all-zero result.
  if (m.size() < 12) return p;
  p.version = m[0];
  p.op = m[1];
  p.oid = plat::card::LoadBe32(m.data() + 2);
  p.tag = plat::LoadLe16(m.data() + 6);
  // The length the message states. data holds what was actually received, so a test can compare
  // the two.
  p.length = plat::card::LoadBe32(m.data() + 8);
  p.data.assign(m.begin() + 12, m.end());
  return p;
}

std::vector<uint8_t> Word(uint32_t v) {
  std::vector<uint8_t> w(4);
  plat::StoreLe32(w.data(), v);
  return w;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace cardtest
