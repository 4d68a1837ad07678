// The card's bus face: configuration space, firmware download and start, the data window,
// the interrupt line, the power-save handshake and the fault hooks.
#include <cstring>

#include "card_fixture.h"
#include "plat/byteorder.h"

using cardtest::Word;
using plat::card::BootState;
using plat::card::ReplyFault;
using plat::radiofw::BuildImage;
using plat::radiofw::ImageKind;

namespace {

// Follows one boot from end to end and checks the state after each step: Rom after the reset,
// Firmware once the download is through, Running only after start(). configurePci() has to come
// first, because the firmware does not start without bus mastering.
TEST_F(CardTest, HostDownloadsTheBuiltInImageAndTheCardGetsReady) {
  ASSERT_TRUE(host_.configurePci());
  EXPECT_TRUE(card_.pciCommand() & PCI_COMMAND_BUS_MASTER);
  host_.reset();
  EXPECT_EQ(card_.bootState(), BootState::Rom);
  ASSERT_TRUE(host_.download(cardtest::ReadFile(std::string(KV_FIRMWARE_DIR) + "/radiofw.bin"))) << card_.lastError();
  EXPECT_EQ(card_.bootState(), BootState::Firmware);
  // One count for each record of the built-in image, the boot stub included.
  EXPECT_EQ(card_.counters().recordsAccepted, 6u);
  // start() acknowledges the ready identity itself, so the line may be down again when it returns.
  // The running count of raises still shows that it went up.
  int raisesBefore = bus_.raises;
  ASSERT_TRUE(host_.start());
  EXPECT_EQ(card_.bootState(), BootState::Running);
  EXPECT_GT(bus_.raises, raisesBefore);  // the ready identity raised the line
  EXPECT_EQ(card_.lastError(), "");
}

// Feeds the card one damaged image after another on the same fixture, with a reset between them,
// and ends with a good image to show that no refusal sticks.
TEST_F(CardTest, BrokenImagesAreRefused) {
  struct Case {
    ImageKind kind;
    const char* file;
    // An upper bound, compared with LE. It equals the index of the first record that differs from
    // the built-in image: the truncated file is damaged in record 3, so at most records 0, 1 and 2
    // count.
    uint32_t acceptedAtMost;
  };
  const Case cases[] = {
      {ImageKind::Truncated, "radiofw-truncated.bin", 3},
      {ImageKind::EmptyRecord, "radiofw-empty-record.bin", 3},
      {ImageKind::ResetInMiddle, "radiofw-reset-in-middle.bin", 2},
      {ImageKind::ControlZero, "radiofw-control-zero.bin", 0},
      {ImageKind::FourBytes, "radiofw-4-bytes.bin", 0},
  };
  ASSERT_TRUE(host_.configurePci());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    host_.reset();
    auto image = cardtest::ReadFile(std::string(KV_FIRMWARE_DIR) + "/" + c.file);
    // Ties the file on disk to the builder, so a stale generated file fails here and not as a
    // puzzling download result below.
    ASSERT_EQ(image, BuildImage(c.kind));
    bool downloaded = host_.download(image);
    // A 4-byte image writes nothing (the host counts it as written); the start then fails.
    EXPECT_EQ(downloaded, c.kind == ImageKind::FourBytes);
    // Called even after a failed download: whatever the card holds by then, it must not reach
    // Running.
    EXPECT_FALSE(host_.start());
    EXPECT_NE(card_.bootState(), BootState::Running);
    EXPECT_LE(card_.counters().recordsAccepted, c.acceptedAtMost);
  }
  // The card boots again after all that.
  host_.reset();
  ASSERT_TRUE(host_.download(image())) << card_.lastError();
  EXPECT_TRUE(host_.start());
}

// Damages one byte of one piece per case, after the host copied it into the window, and expects
// the card itself to notice. The image in host memory stays intact, so each case starts from good
// data.
TEST_F(CardTest, EveryCorruptedPieceIsRefused) {
  struct Case {
    int record;
    uint32_t piece;
    uint32_t byte;
  };
  // Index of the last 64-byte piece of record 3: 54543 / 64 = 852. That piece starts at offset
  // 54528 and holds only 16 bytes, so a case on it must pick a byte below 16.
  const uint32_t lastOf3 = (54544 - 1) / 64;
  // The cases sit on edges. {0, 3, 35} is offset 3 * 64 + 35 = 227, the last byte of the 228-byte
  // stub. {1, 0, 2} falls in the 12-byte load header and {1, 0, 20} in the payload behind it.
  const Case cases[] = {{0, 0, 0},    {0, 3, 35},      {1, 0, 2},  {1, 0, 20},
                        {2, 511, 63}, {3, lastOf3, 0}, {4, 2, 11}, {5, 980, 7}};
  ASSERT_TRUE(host_.configurePci());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.record << " piece " << c.piece);
    host_.reset();
    // Shows that the chosen piece was really sent. A case naming a piece the record does not have
    // would otherwise test nothing.
    bool hit = false;
    bool ok = host_.download(image(), [&](int record, uint32_t piece, uint8_t* window) {
      if (record == c.record && piece == c.piece) {
        // XOR with a nonzero value changes the byte whatever it held before.
        window[c.byte] ^= 0x5A;
        hit = true;
      }
    });
    EXPECT_TRUE(hit);
    EXPECT_FALSE(ok);
    // A refused boot stub is gone with the reset that follows it; a refused record stops the stub.
    EXPECT_EQ(card_.bootState(), c.record == 0 ? BootState::Rom : BootState::Failed);
    // The records before the damaged one were taken, so the count equals its index: damage in
    // record 4 leaves 4, for records 0 to 3.
    EXPECT_EQ(card_.counters().recordsAccepted, uint32_t(c.record)) << card_.lastError();
    EXPECT_NE(card_.lastError(), "");
  }
}

// Does the first step of a download by hand, without HostScript::download, so that the doorbell
// and the reset can be checked separately. The stub is written twice because the first copy is
// lost on purpose.
TEST_F(CardTest, BootStubIsAcknowledgedOnlyAfterTheBootReset) {
  ASSERT_TRUE(host_.configurePci());
  host_.reset();
  // Skips the control and length words, 4 bytes each, that precede the data of the first record.
  const uint8_t* stub = image().data() + 8;
  // Four passes, at offsets 0, 64, 128 and 192. The last one copies only the remaining 36 bytes.
  for (uint32_t off = 0; off < 228; off += 64) {
    host_.write(REG_WINDOW_BASE, RADIO_MEMORY_BASE + off);
    std::memcpy(host_.window(), stub + off, std::min<uint32_t>(64, 228 - off));
  }
  // A base write carries over what the window held before. No base write follows the last piece,
  // so this doorbell is what moves it into radio memory.
  host_.write(REG_DOORBELL, DOORBELL_DOWNLOAD);
  EXPECT_EQ(host_.read(REG_INT_IDENT) & INT_IDENT_DOWNLOAD_ACK, 0u);
  // A reset pulse without the boot bit throws the stub away.
  ULONG v = host_.read(REG_CTRL_STATUS);
  // The pulse is the reset bit set and then cleared, with the other bits written back as they were
  // read.
  host_.write(REG_CTRL_STATUS, v | CTRL_STATUS_RESET);
  host_.write(REG_CTRL_STATUS, v);
  EXPECT_EQ(host_.read(REG_INT_IDENT) & INT_IDENT_DOWNLOAD_ACK, 0u);
  EXPECT_EQ(card_.bootState(), BootState::Rom);
  // Written again and reset with the boot bit held: the stub runs and acknowledges.
  for (uint32_t off = 0; off < 228; off += 64) {
    host_.write(REG_WINDOW_BASE, RADIO_MEMORY_BASE + off);
    std::memcpy(host_.window(), stub + off, std::min<uint32_t>(64, 228 - off));
  }
  host_.write(REG_DOORBELL, DOORBELL_DOWNLOAD);
  // The boot bit is written before the reset bit rises and stays set after it falls, so it is held
  // over the whole pulse. That is the only difference from the pulse above that matters here.
  v = CTRL_STATUS_DOWNLOAD | CTRL_STATUS_BOOT;
  host_.write(REG_CTRL_STATUS, v);
  host_.write(REG_CTRL_STATUS, v | CTRL_STATUS_RESET);
  host_.write(REG_CTRL_STATUS, v);
  EXPECT_NE(host_.read(REG_INT_IDENT) & INT_IDENT_DOWNLOAD_ACK, 0u);
  EXPECT_EQ(card_.bootState(), BootState::Stub);
}

// Compares configuration space before and after configurePci(), then cuts reads short to reach its
// failure path.
TEST_F(CardTest, ConfigurationSpaceTakesTheHostsBytesAndCanReadShort) {
  auto before = card_.pciConfig();
  EXPECT_EQ(plat::LoadLe16(before.data()), RADIO_PCI_VENDOR);
  EXPECT_EQ(plat::LoadLe16(before.data() + 2), RADIO_PCI_DEVICE);
  EXPECT_FALSE(before[PCI_COMMAND_OFFSET] & PCI_COMMAND_BUS_MASTER);
  ASSERT_TRUE(host_.configurePci());
  auto after = card_.pciConfig();
  // configurePci() writes 3 only where this byte reads 0 and keeps any other value. The 56 in the
  // next byte is written regardless.
  EXPECT_EQ(after[PCI_CACHE_LINE_OFFSET], 3);
  EXPECT_EQ(after[PCI_CACHE_LINE_OFFSET + 1], 56);
  EXPECT_EQ(after[PCI_RADIO_CONFIG_OFFSET], 0);
  EXPECT_EQ(after[PCI_RADIO_CONFIG_OFFSET + 1], 0);
  // Only the two low bytes are cleared. The host writes the whole dword, so the upper bytes
  // survive because it puts back what it read.
  EXPECT_EQ(after[PCI_RADIO_CONFIG_OFFSET + 2], before[PCI_RADIO_CONFIG_OFFSET + 2]);
  EXPECT_EQ(plat::LoadLe16(after.data()), RADIO_PCI_VENDOR);  // identity is read-only
  // The host asks for all 256 bytes and gets fewer, so configurePci() returns false before it
  // writes anything.
  card_.SetPciReadLimit(64);
  EXPECT_FALSE(host_.configurePci());
}

// Leaves out configurePci(). The download still works, as it needs only registers and the window,
// while start() polls in vain for the ready identity and the card stays in Firmware.
TEST_F(CardTest, WithoutBusMasteringTheFirmwareDoesNotStart) {
  host_.reset();
  ASSERT_TRUE(host_.download(image()));
  EXPECT_FALSE(host_.start());
  EXPECT_EQ(card_.bootState(), BootState::Firmware);
  EXPECT_NE(card_.lastError().find("bus mastering"), std::string::npos);
}

// The window is plain host memory, so the card cannot see a store into it. Data moves at register
// writes: a base write or a doorbell takes the window's bytes into radio memory, and a base write
// then shows the new place.
TEST_F(CardTest, WindowFollowsRadioMemoryAtEveryBaseAndDoorbellWrite) {
  boot();
  card_.writeMemory(0x90000, {1, 2, 3, 4});
  // The base is set 2 bytes below the data, so 0x90000 appears at window byte 2 and 0x90003 at
  // byte 5.
  host_.write(REG_WINDOW_BASE, 0x90000 - 2);
  EXPECT_EQ(host_.window()[2], 1);
  EXPECT_EQ(host_.window()[5], 4);
  host_.window()[100] = 0xAB;  // a host write through the window
  host_.write(REG_DOORBELL, DOORBELL_HOST_ACCESS_END);
  EXPECT_EQ(card_.memory(0x90000 - 2 + 100, 1), std::vector<uint8_t>{0xAB});
  host_.window()[200] = 0xCD;
  // The bytes must be stored under the old base before the new one applies: byte 200 belongs at
  // 0x8FFFE + 200 = 0x900C6, not at 0xA0000 + 200.
  host_.write(REG_WINDOW_BASE, 0xA0000);
  EXPECT_EQ(card_.memory(0x90000 - 2 + 200, 1), std::vector<uint8_t>{0xCD});
  // The 0xAB written at this index earlier stayed with the old base, and the window now shows the
  // untouched memory at 0xA0000.
  EXPECT_EQ(host_.window()[100], 0);
}

// The line is up while an enabled identity is pending. A sleep request serves as the identity,
// since the test can raise it at will.
TEST_F(CardTest, InterruptLineFollowsIdentityEnableAndSleep) {
  boot();
  EXPECT_FALSE(card_.interruptLine());
  card_.RequestSleep();
  EXPECT_TRUE(card_.interruptLine());
  // Masking lowers the line but leaves the identity pending, which is why enabling it again raises
  // the line without a new request.
  host_.write(REG_INT_ENABLE, 0);
  EXPECT_FALSE(card_.interruptLine());
  host_.write(REG_INT_ENABLE, INT_ENABLE_ALL);
  EXPECT_TRUE(card_.interruptLine());
  host_.write(REG_INT_ACK, INT_IDENT_SLEEP_REQUEST);
  EXPECT_FALSE(card_.interruptLine());
  EXPECT_EQ(host_.read(REG_INT_IDENT), 0u);
}

// Goes through the handshake in both directions. Sleep needs a request from the radio and
// permission from the host, and a doorbell that comes at the wrong moment is counted as lost, not
// kept for later.
TEST_F(CardTest, SleepHandshakeLosesDoorbellsRungWhileAsleep) {
  boot();
  // Permission the radio did not ask for is ignored.
  auto lost = card_.counters().lostDoorbells;
  host_.write(REG_DOORBELL, DOORBELL_SLEEP_OK);
  EXPECT_FALSE(card_.asleep());
  EXPECT_EQ(card_.counters().lostDoorbells, lost + 1);

  card_.RequestSleep();
  EXPECT_TRUE(host_.read(REG_INT_IDENT) & INT_IDENT_SLEEP_REQUEST);
  // Acknowledges the request and rings the sleep permission.
  host_.service(true);
  EXPECT_TRUE(card_.asleep());
  EXPECT_TRUE(host_.read(REG_CTRL_STATUS) & CTRL_STATUS_ASLEEP);
  // Asleep: no line whatever is pending, and a plain update doorbell is lost.
  card_.RaiseIdentity(INT_IDENT_NO_ACTION);
  EXPECT_FALSE(card_.interruptLine());
  lost = card_.counters().lostDoorbells;
  // Written straight to the register, because HostScript::ring() would notice the sleeping radio
  // and wake it first.
  host_.write(REG_DOORBELL, DOORBELL_UPDATE);
  EXPECT_EQ(card_.counters().lostDoorbells, lost + 1);

  // A get sent while asleep: the host wakes the radio, owes the update, and the reply
  // arrives once the owed doorbell is rung after the wake-up identity.
  ASSERT_TRUE(host_.sendMessage(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6)));
  // The send found the radio asleep, so ring() rang only the wake-up doorbell and noted the update
  // in owed.
  EXPECT_FALSE(card_.asleep());
  EXPECT_TRUE(host_.read(REG_INT_IDENT) & INT_IDENT_WOKE_UP);
  EXPECT_EQ(host_.owed, DOORBELL_UPDATE);
  host_.collect();
  EXPECT_TRUE(host_.messages.empty());
  // Sees the wake-up identity and rings the owed update. Passing false withholds sleep permission.
  host_.service(false);
  host_.collect();
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(cardtest::Parse(host_.messages[0]).oid, DOT11_OID_MAC_ADDRESS);

  // Host access wakes it and holds it awake: sleep permission is refused meanwhile.
  card_.RequestSleep();
  host_.service(true);
  ASSERT_TRUE(card_.asleep());
  host_.write(REG_DOORBELL, DOORBELL_HOST_ACCESS);
  EXPECT_FALSE(host_.read(REG_CTRL_STATUS) & CTRL_STATUS_ASLEEP);
  card_.RequestSleep();
  host_.service(true);
  EXPECT_FALSE(card_.asleep());
  // Ends the hold. The same request and permission now put the radio to sleep, so the refusal
  // above came from host access alone.
  host_.write(REG_DOORBELL, DOORBELL_HOST_ACCESS_END);
  card_.RequestSleep();
  host_.service(true);
  EXPECT_TRUE(card_.asleep());
}

// After an abort the host can still fill its ring, since sendMessage() checks only for room there,
// but the card answers nothing until it is reset.
TEST_F(CardTest, AbortStopsTheRingsUntilAReset) {
  boot();
  host_.write(REG_DOORBELL, DOORBELL_ABORT);
  EXPECT_EQ(card_.bootState(), BootState::Aborted);
  ASSERT_TRUE(host_.sendMessage(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6)));
  host_.collect();
  EXPECT_TRUE(host_.messages.empty());
  host_.reset();
  EXPECT_EQ(card_.bootState(), BootState::Rom);
}

// The card resolves the control block and each ring entry's buffer once and keeps them while
// the host's shared memory stays as it was; once a block is freed it looks again, and finds
// nothing there instead of writing into the freed memory.
TEST_F(CardTest, RingMemoryIsResolvedOnceAndAgainAfterTheHostFreesSharedMemory) {
  boot();
  ASSERT_EQ(cardtest::Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6))).op,
            MGMT_OP_GET);
  // Taken after the first exchange, by which time the control block has been resolved, so the
  // bound below needs to allow only for ring buffers.
  const int before = bus_.resolves.load();
  // Goes round the receive ring three times. Resolving buffers anew on each pass would push the
  // count over the bound.
  for (int i = 0; i < 3 * int(RING_SIZE[RING_RX_MGMT]); ++i)
    ASSERT_EQ(cardtest::Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6))).op,
              MGMT_OP_GET)
        << i;
  // Every buffer of both management rings at most once (the first pass resolved some already).
  EXPECT_LE(bus_.resolves.load() - before, int(RING_SIZE[RING_TX_MGMT] + RING_SIZE[RING_RX_MGMT]));

  struct Case {
    const char* name;
    bool controlBlock;  // else the receive buffer the next message goes to
    const char* error;
  };
  // The control block has to come last: once it is freed, the card can reach neither ring and the
  // receive buffer case could not run.
  for (const Case& c : {Case{"receive buffer", false, "receive buffer unreachable"},
                        Case{"control block", true, "control block not reachable"}}) {
    SCOPED_TRACE(c.name);
    const int q = RING_RX_MGMT;
    // The slot the next message will use. The counters run on without wrapping to the ring size,
    // hence the modulo, and the entry starts with the buffer's bus address.
    const uint8_t* entry = host_.block + RING_OFFSET[q] + (host_.done[q] % RING_SIZE[q]) * sizeof(HostFragment);
    bus_.free(c.controlBlock ? host_.blockBus : plat::LoadLe32(entry));
    const uint32_t errors = card_.counters().ringErrors;
    // With the control block freed, sendMessage() would write into released memory through
    // host_.block, so this case rings the doorbell directly.
    if (c.controlBlock)
      host_.write(REG_DOORBELL, DOORBELL_UPDATE);
    else
      ASSERT_TRUE(host_.sendMessage(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6)));
    EXPECT_GT(card_.counters().ringErrors, errors);
    EXPECT_NE(card_.lastError().find(c.error), std::string::npos) << card_.lastError();
  }
}

// Sets each fault hook, checks what the host sees, and removes the fault before the next block.
// The first two blocks break the boot itself, so boot() comes after them and the others share the
// running card.
TEST_F(CardTest, FaultHooksAreObservable) {
  ASSERT_TRUE(host_.configurePci());
  {
    SCOPED_TRACE("withheld acknowledge");
    host_.reset();
    // The number is a record index. Records 0 to 2 are taken, and the host gives up when its polls
    // for the third acknowledge run out.
    card_.WithholdAck(2);
    EXPECT_FALSE(host_.download(image()));
    EXPECT_EQ(card_.counters().recordsAccepted, 3u);  // taken, not acknowledged
    card_.WithholdAck(-1);
  }
  {
    SCOPED_TRACE("never ready");
    host_.reset();
    card_.SetNeverReady(true);
    ASSERT_TRUE(host_.download(image()));
    EXPECT_FALSE(host_.start());
    card_.SetNeverReady(false);
  }
  boot();
  {
    SCOPED_TRACE("dropped reply");
    card_.FaultNextReply(ReplyFault::Drop, DOT11_OID_MAC_ADDRESS);
    EXPECT_TRUE(host_.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6)).empty());
    // The fault covers one reply only, so the same request sent again is answered.
    EXPECT_FALSE(host_.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6)).empty());
  }
  {
    SCOPED_TRACE("delayed reply");
    // The OID given is ~0u, and the reply to a link state request is held all the same, for 3000
    // ms of the device clock.
    card_.FaultNextReply(ReplyFault::Delay, ~0u, 3000);
    EXPECT_TRUE(host_.roundTrip(MGMT_OP_GET, DOT11_OID_LINK_STATE, Word(0)).empty());
    // One millisecond short of the delay, then exactly on it, to pin down the boundary.
    plat::clock::Advance(2999);
    card_.Service();
    host_.collect();
    EXPECT_TRUE(host_.messages.empty());
    plat::clock::Advance(1);
    card_.Service();
    host_.collect();
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(cardtest::Parse(host_.messages[0]).oid, DOT11_OID_LINK_STATE);
    // collect() appends and roundTrip() searches from the oldest message, so a reply left here
    // could be mistaken for a later one.
    host_.messages.clear();
  }
  {
    SCOPED_TRACE("corrupted reply");
    card_.FaultNextReply(ReplyFault::Corrupt);
    // The reply is still found by its OID, so the corruption shows in the version byte and not as
    // a missing reply.
    EXPECT_EQ(cardtest::Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6))).version,
              MGMT_VERSION + 1);
  }
  {
    SCOPED_TRACE("refused value");
    card_.RefuseValue(DOT11_OID_RTS_THRESHOLD, true);
    // roundTrip() matches the OID and skips only traps, so a refusal comes back like any reply and
    // the op tells the two apart.
    EXPECT_EQ(cardtest::Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_RTS_THRESHOLD, Word(500))).op, MGMT_OP_ERROR);
    card_.RefuseValue(DOT11_OID_RTS_THRESHOLD, false);
    EXPECT_EQ(cardtest::Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_RTS_THRESHOLD, Word(500))).op, MGMT_OP_SET);
  }
  {
    SCOPED_TRACE("trap on demand");
    card_.SendTrap(DOT11_OID_MIC_FAILURE, {0x02, 0x4B, 0x56, 0, 0, 1});
    host_.collect();
    auto mic = traps(DOT11_OID_MIC_FAILURE);
    ASSERT_EQ(mic.size(), 1u);
    EXPECT_EQ(mic[0].data.size(), 6u);
    EXPECT_EQ(mic[0].tag, 0);
  }
  {
    SCOPED_TRACE("unexpected identity");
    card_.RaiseIdentity(0x80);
    EXPECT_EQ(host_.read(REG_INT_IDENT) & 0x80, 0x80u);
    EXPECT_TRUE(card_.interruptLine());
    host_.write(REG_INT_ACK, 0x80);
  }
  {
    SCOPED_TRACE("card gone");
    card_.SetGone(true);
    EXPECT_FALSE(card_.interruptLine());
    for (ULONG reg : {REG_INT_IDENT, REG_INT_ENABLE, REG_CTRL_STATUS, REG_WINDOW_BASE})
      EXPECT_EQ(host_.read(reg), 0xFFFFFFFFu);
    uint8_t config[4];
    EXPECT_EQ(host_.pciRead(0, config, 4), 4u);
    EXPECT_EQ(plat::LoadLe32(config), 0xFFFFFFFFu);
    card_.SetGone(false);
    // All-ones would show the asleep bit as set, so a clear bit means that the real register
    // answers again.
    EXPECT_EQ(host_.read(REG_CTRL_STATUS) & CTRL_STATUS_ASLEEP, 0u);
  }
}

// The clock moves only when the test advances it, and Service() then does what has become due. The
// reports fall at 5000 and 10000 ms, with a check at 4999 that none came early.
TEST_F(CardTest, StatisticsArriveEveryFiveSecondsOnTheDeviceClock) {
  boot();
  plat::clock::Advance(4999);
  card_.Service();
  host_.collect();
  EXPECT_TRUE(traps(DOT11_OID_STATISTICS_TRAP).empty());
  plat::clock::Advance(1);
  card_.Service();
  plat::clock::Advance(5000);
  card_.Service();
  host_.collect();
  auto stats = traps(DOT11_OID_STATISTICS_TRAP);
  ASSERT_EQ(stats.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(stats[i].data.size(), DOT11_STATISTICS_TRAP_SIZE);
    EXPECT_LE(stats[i].data.size(), DOT11_STATISTICS_SIZE);
    // The radio numbers its reports from 1, so a lost or repeated one would show.
    EXPECT_EQ(plat::LoadLe32(stats[i].data.data() + STATS_REPORT_NUMBER), i + 1);
  }
}

}  // namespace

namespace {

// The radio asks to sleep only after the power mode is set, and only after 1000 ms without
// traffic. The first 3000 ms show that idleness alone is not enough.
TEST_F(CardTest, RadioInPowerSaveAsksToSleepWhenIdleAndWakesForWhatItHas) {
  boot();
  plat::clock::Advance(3000);
  card_.Service();
  EXPECT_FALSE(host_.read(REG_INT_IDENT) & INT_IDENT_SLEEP_REQUEST);  // constantly awake
  ASSERT_EQ(cardtest::Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_POWER_MODE, Word(2))).op, MGMT_OP_SET);
  // The idle time runs from the exchange that set the mode: no request at 999 ms, one at 1000.
  plat::clock::Advance(999);
  card_.Service();
  EXPECT_FALSE(host_.read(REG_INT_IDENT) & INT_IDENT_SLEEP_REQUEST);
  plat::clock::Advance(1);
  card_.Service();
  ASSERT_TRUE(host_.read(REG_INT_IDENT) & INT_IDENT_SLEEP_REQUEST);
  host_.service(true);
  ASSERT_TRUE(card_.asleep());
  // A trap for the host wakes the radio, which says so and hands it over.
  card_.SendTrap(DOT11_OID_COUNTRY_REPORT, {'U', 'S', ' ', 0});
  EXPECT_FALSE(card_.asleep());
  EXPECT_TRUE(host_.read(REG_INT_IDENT) & INT_IDENT_WOKE_UP);
  host_.collect();
  EXPECT_EQ(traps(DOT11_OID_COUNTRY_REPORT).size(), 1u);
  EXPECT_EQ(card_.counters().sleeps, 1u);
}

}  // namespace
