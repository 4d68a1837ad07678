// The firmware download on the simulated card, and the image selection at card creation.
#include <cstring>

#include "hostbus_fixture.h"
#include "kvtest/registry.h"
#include "plat/byteorder.h"
#include "plat/files.h"
#include "plat/radiofw.h"
#include "talvex/firmware_image.h"

using namespace hbtest;

namespace {

std::vector<uint8_t> Builtin() { return {RadioFirmwareImage(), RadioFirmwareImage() + RadioFirmwareImageLength()}; }

TEST_F(HostBusTest, BuiltInImageIsTheGeneratedOne) {
  EXPECT_EQ(RadioFirmwareImageLength(), FW_IMAGE_SIZE);
  EXPECT_EQ(Builtin(), plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin));
  EXPECT_EQ(FwCheckImage(RadioFirmwareImage(), RadioFirmwareImageLength()), FwImageError::None);
}

// The images the driver can judge by itself are refused before the radio sees a byte; the
// card refuses the others and the download fails at the record it did not acknowledge.
TEST_F(HostBusTest, BrokenImagesFailTheDownload) {
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  const struct {
    const char* file;
    bool refusedWhole;
  } cases[] = {
      {"radiofw-truncated.bin", true},        {"radiofw-4-bytes.bin", true},       {"radiofw-empty-record.bin", false},
      {"radiofw-reset-in-middle.bin", false}, {"radiofw-control-zero.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    powerUp();
    const auto image = ReadImageFile(c.file);
    ASSERT_FALSE(image.empty());
    const auto before = radio_->counters();
    EXPECT_EQ(download(image), NDIS_STATUS_FAILURE);
    EXPECT_FALSE(HostBusStateBits(t()) & HOSTBUS_STATE_FIRMWARE);
    if (c.refusedWhole) {
      EXPECT_EQ(radio_->counters().doorbells, before.doorbells);
      EXPECT_EQ(radio_->memory(RADIO_MEMORY_BASE, 64), std::vector<uint8_t>(64, 0));
    } else {
      EXPECT_NE(radio_->bootState(), plat::card::BootState::Firmware);
    }
    // Back to a fresh power-up for the next image.
    Completion stopped;
    HostBusStop(t(), Completion::Done, &stopped);
  }
  EXPECT_EQ(download({}), NDIS_STATUS_FAILURE);
}

TEST_F(HostBusTest, WithheldAcknowledgeOfRecord2LeavesRecords3To5Unwritten) {
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  powerUp();
  radio_->WithholdAck(2);
  const ULONG doorbells = radio_->counters().doorbells;
  EXPECT_EQ(download(Builtin()), NDIS_STATUS_FAILURE);
  // Records 0 to 2 reached the radio (2 without its acknowledge); one download doorbell for
  // each of them, none after.
  EXPECT_EQ(radio_->counters().recordsAccepted, 3u);
  EXPECT_EQ(radio_->counters().doorbells - doorbells, 3u);
  EXPECT_NE(radio_->bootState(), plat::card::BootState::Firmware);
  radio_->WithholdAck(-1);
}

// A record of length 0 writes nothing and rings no doorbell, but still waits for its
// acknowledge; a control word of 0 keeps the previous poll count.
TEST_F(HostBusTest, EmptyRecordRingsNoDoorbellButWaitsItsPolls) {
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  powerUp();
  const auto image = ReadImageFile("radiofw-empty-record.bin");
  const ULONG doorbells = radio_->counters().doorbells;
  EXPECT_EQ(download(image), NDIS_STATUS_FAILURE);
  // Records 0, 1 and 2 rang; the empty record did not, and nothing came after it.
  EXPECT_EQ(radio_->counters().doorbells - doorbells, 3u);
  EXPECT_EQ(radio_->counters().recordsAccepted, 3u);
}

// ---- Image selection ----

void WriteDeviceFile(const std::u16string& path, const std::vector<uint8_t>& data) {
  CreateDirectoryW(u"\\Windows", nullptr);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr));
  CloseHandle(h);
}

// A registry string as the parameter reader leaves a wide one.
struct WideName {
  std::u16string text;
  RegistryString value() {
    return RegistryString{uint16_t(text.size() * 2), uint16_t(text.size() * 2 + 2),
                          text.empty() ? nullptr : text.data()};
  }
};

TEST_F(HostBusTest, ImageSelectionTakesTheFileOrFallsBackToTheBuiltInImage) {
  const auto file = plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin);
  WriteDeviceFile(u"\\Windows\\radio.bin", file);
  const std::vector<uint8_t> pda = {1, 2, 3, 4, 5, 6, 7};
  WriteDeviceFile(u"\\Windows\\radio.pda", pda);
  const struct {
    const char16_t* fw;
    const char16_t* pda;
    bool owned;
    bool havePda;
  } cases[] = {
      {u"", u"", false, false},
      {u"radio.bin", u"", true, false},
      {u"\\Windows\\radio.bin", u"radio.pda", true, true},
      {u"absent.bin", u"absent.pda", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fw, c.fw + std::char_traits<char16_t>::length(c.fw)));
    WideName fw{c.fw}, pdaName{c.pda};
    FirmwareSelection s;
    FirmwareSelect(fw.value(), pdaName.value(), &s);
    EXPECT_EQ(bool(s.ImageOwned), c.owned);
    if (c.owned) {
      EXPECT_NE(s.Image, RadioFirmwareImage());
      EXPECT_EQ(std::vector<uint8_t>(s.Image, s.Image + s.ImageLength), file);
      EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagFirmwareFile), file.size() + (c.havePda ? pda.size() + 4 : 0));
    } else {
      EXPECT_EQ(s.Image, RadioFirmwareImage());
      EXPECT_EQ(s.ImageLength, FW_IMAGE_SIZE);
    }
    if (c.havePda) {
      ASSERT_NE(s.Pda, nullptr);
      EXPECT_EQ(s.PdaLength, pda.size() + 4);
      EXPECT_EQ(plat::LoadLe16(s.Pda), pda.size());
      EXPECT_EQ(std::vector<uint8_t>(s.Pda + 4, s.Pda + s.PdaLength), pda);
    } else {
      EXPECT_EQ(s.Pda, nullptr);
    }
    FirmwareRelease(&s);
    EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagFirmwareFile), 0u);
  }
}

TEST_F(HostBusTest, FileBufferThatCannotBeHadFallsBackToTheBuiltInImage) {
  WriteDeviceFile(u"\\Windows\\radio.bin", plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin));
  plat::ndis::SetAllocationFault([](ULONG tag, ULONG) { return tag == kTagFirmwareFile; });
  WideName fw{u"radio.bin"}, none{u""};
  FirmwareSelection s;
  FirmwareSelect(fw.value(), none.value(), &s);
  plat::ndis::SetAllocationFault({});
  EXPECT_FALSE(s.ImageOwned);
  EXPECT_EQ(s.Image, RadioFirmwareImage());
  FirmwareRelease(&s);
}

TEST_F(HostBusTest, ImageFromAFileBootsTheRadio) {
  WriteDeviceFile(u"\\Windows\\radio.bin", plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin));
  WideName fw{u"radio.bin"}, none{u""};
  FirmwareSelection s;
  FirmwareSelect(fw.value(), none.value(), &s);
  ASSERT_TRUE(s.ImageOwned);
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  powerUp();
  EXPECT_EQ(HostBusDownloadFirmware(t(), s.Image, s.ImageLength), NDIS_STATUS_SUCCESS) << radio_->lastError();
  EXPECT_EQ(radio_->bootState(), plat::card::BootState::Firmware);
  FirmwareRelease(&s);
}

}  // namespace
