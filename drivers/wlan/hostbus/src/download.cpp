// The firmware download through the window, and the image selection at card creation.
#include <cstring>

#include "hostbus_util.h"
#include "plat/byteorder.h"
#include "talvex/firmware_image.h"

namespace {

// The download's reset: the radio restarts into the boot stub just written.
void PulseBootResetLocked(HostBusTransport* t) {
  // Every other control bit keeps the value just read, so the three writes below differ only in
  // the reset bit: clear, set, clear, with download and boot set throughout.
  const ULONG v =
      (HbRead(t, REG_CTRL_STATUS) & ~(CTRL_STATUS_RESET | CTRL_STATUS_HOLD)) | CTRL_STATUS_DOWNLOAD | CTRL_STATUS_BOOT;
  HbWrite(t, REG_CTRL_STATUS, v);
  NdisStallExecution(1);
  HbWrite(t, REG_CTRL_STATUS, v | CTRL_STATUS_RESET);
  NdisStallExecution(1);
  HbWrite(t, REG_CTRL_STATUS, v);
}

// A file of the device read whole into a buffer of its own (tag "CAfw") with `front` bytes
// before the data; NULL when it cannot be had.
uint8_t* LoadFile(const RegistryString& name, ULONG front, ULONG* fileLength) {
  if (!name.Buffer || name.Length == 0) return nullptr;
  NDIS_STRING ndisName;
  ndisName.Buffer = static_cast<PWSTR>(name.Buffer);
  ndisName.Length = name.Length;
  ndisName.MaximumLength = name.Length;
  NDIS_STATUS status;
  NDIS_HANDLE file = nullptr;
  UINT length = 0;
  NDIS_PHYSICAL_ADDRESS highest = NDIS_PHYSICAL_ADDRESS_CONST(-1, -1);
  NdisOpenFile(&status, &file, &length, &ndisName, highest);
  if (status != NDIS_STATUS_SUCCESS) return nullptr;
  PVOID mapped = nullptr;
  NdisMapFile(&status, &mapped, file);
  uint8_t* buffer = nullptr;
  if (status == NDIS_STATUS_SUCCESS && mapped) {
    PVOID memory = nullptr;
    if (NdisAllocateMemoryWithTag(&memory, length + front, kTagFirmwareFile) == NDIS_STATUS_SUCCESS) {
      buffer = static_cast<uint8_t*>(memory);
      std::memset(buffer, 0, front);
      std::memcpy(buffer + front, mapped, length);
      *fileLength = length;
    }
    // The data now lies in the private copy, so the mapping and the file can go. A failed mapping
    // or allocation also ends up at the close below, with buffer still null and *fileLength
    // untouched.
    NdisUnmapFile(file);
  }
  NdisCloseFile(file);
  return buffer;
}

}  // namespace

NDIS_STATUS HostBusDownloadFirmware(HostBusTransport* t, const uint8_t* image, ULONG length) {
  // The whole image is checked before the radio sees any of it.
  if (FwCheckImage(image, length) != FwImageError::None) return NDIS_STATUS_FAILURE;

  // Held until the last record is acknowledged, stalls included, so no other register sequence
  // under this lock can move the window between two pieces.
  NdisAcquireSpinLock(&t->Lock);
  HbRead(t, REG_CTRL_STATUS);
  NDIS_STATUS result = NDIS_STATUS_SUCCESS;
  // Each poll stalls 1 microsecond, so this limit is at least 65 ms. A record with a nonzero
  // control word replaces it, and the new limit stays for later records whose control word is 0.
  ULONG polls = 65535;
  ULONG position = 0;
  do {
    const ULONG control = plat::LoadLe32(image + position);
    const ULONG recordLength = plat::LoadLe32(image + position + 4);
    const uint8_t* data = image + position + sizeof(FwImageRecord);
    // The offset restarts at 0 for each record, so every record is written from RADIO_MEMORY_BASE
    // again, over the one before; its acknowledge must come first. A record of FW_PIECE_SIZE + 4
    // bytes takes two passes, the second copying 4 bytes.
    for (ULONG offset = 0; offset < recordLength; offset += FW_PIECE_SIZE) {
      const ULONG n = recordLength - offset < FW_PIECE_SIZE ? recordLength - offset : FW_PIECE_SIZE;
      HbWrite(t, REG_WINDOW_BASE, RADIO_MEMORY_BASE + offset);
      NdisStallExecution(10);
      std::memcpy(HbWindow(t), data + offset, n);
      NdisStallExecution(10);
    }
    if (recordLength != 0) {
      HbWrite(t, REG_DOORBELL, DOORBELL_DOWNLOAD);
      NdisStallExecution(1);
    }
    if (control != 0) {
      polls = control & FW_CONTROL_POLLS;
      if (control & FW_CONTROL_RESET) {
        PulseBootResetLocked(t);
        // 1000 stalls of 50 microseconds give the radio 50 ms after the pulse before polling
        // starts.
        HbStall(1000, 50);
      }
    }
    bool acknowledged = false;
    // A record without data rings no doorbell but still has to be acknowledged here.
    for (ULONG p = 0; p < polls && !acknowledged; ++p) {
      NdisStallExecution(1);
      const ULONG ident = HbRead(t, REG_INT_IDENT);
      if (ident & INT_IDENT_DOWNLOAD_ACK) {
        HbWrite(t, REG_INT_ACK, ident);
        acknowledged = true;
      }
    }
    if (!acknowledged) {
      result = NDIS_STATUS_FAILURE;
      break;
    }
    // A tail of 4 bytes or fewer is not taken as a record: with length 104 and position 100, 104 <
    // 104 ends the loop.
    position += sizeof(FwImageRecord) + recordLength;
  } while (position + 4 < length);
  if (result == NDIS_STATUS_SUCCESS) t->State |= HOSTBUS_STATE_FIRMWARE;
  NdisReleaseSpinLock(&t->Lock);
  return result;
}

void FirmwareSelect(const RegistryString& fwFileName, const RegistryString& pdaFileName, FirmwareSelection* out) {
  std::memset(out, 0, sizeof *out);
  ULONG length = 0;
  if (uint8_t* image = LoadFile(fwFileName, 0, &length)) {
    out->Image = image;
    out->ImageLength = length;
    out->ImageOwned = TRUE;
  } else {
    out->Image = RadioFirmwareImage();
    out->ImageLength = RadioFirmwareImageLength();
  }
  length = 0;
  if (uint8_t* pda = LoadFile(pdaFileName, 4, &length)) {
    if (length > 0xFFFF) {
      // The length word in front cannot describe the file: it is not kept.
      NdisFreeMemory(pda, length + 4, 0);
    } else {
      plat::StoreLe16(pda, uint16_t(length));
      // A file of 100 bytes gives a first u16 of 100 and a PdaLength of 104; bytes 2 and 3 stay
      // zero from LoadFile.
      out->Pda = pda;
      out->PdaLength = length + 4;
    }
  }
}

void FirmwareRelease(FirmwareSelection* selection) {
  // The built-in image is constant data and must not reach NdisFreeMemory. Clearing the selection
  // afterwards makes a second release find nothing to free.
  if (selection->ImageOwned && selection->Image)
    NdisFreeMemory(const_cast<uint8_t*>(selection->Image), selection->ImageLength, 0);
  if (selection->Pda) NdisFreeMemory(selection->Pda, selection->PdaLength, 0);
  std::memset(selection, 0, sizeof *selection);
}
