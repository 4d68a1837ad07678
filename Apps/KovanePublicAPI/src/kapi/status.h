// The adapter and status operations of the public API: the adapter list and information, the
// active profile, the allowed NDIS OIDs, signal strength and quality, the network and
// access-point lists, the version lists (status_queries.cpp); and the adapter's power, the
// DHCP renewal and the connection status (adapter_control.cpp).
//
// Every count, length and index that another process wrote (adapter counts, version rows,
// scan entries) is read only within the buffer that holds it.
#pragma once

#include <span>
#include <string>

#include "kapi/frame.h"

namespace kapi {

// ---- Handlers (rows of src/identifiers.cpp) ---------------------------------------------

DWORD HandleAdapterBufferSize(KapiCall& call);
DWORD HandleAdapterEnumData(KapiCall& call);
DWORD HandleAdapterInfo(KapiCall& call);
DWORD HandleAdapterStatistics(KapiCall& call);
DWORD HandleNdisStatBufferSize(KapiCall& call);
DWORD HandleNdisStatGetData(KapiCall& call);
DWORD HandleNdisStatSetData(KapiCall& call);
DWORD HandleSignalStrength(KapiCall& call);
DWORD HandleSignalQuality(KapiCall& call);
DWORD HandleSsidListBufferSize(KapiCall& call);
DWORD HandleSsidListData(KapiCall& call);
DWORD HandleApOrPeerListBufferSize(KapiCall& call);
DWORD HandleApOrPeerListData(KapiCall& call);
DWORD HandleVersionBufferSize(KapiCall& call);
DWORD HandleVersionData(KapiCall& call);
DWORD HandleVersionExBufferSize(KapiCall& call);
DWORD HandleVersionExData(KapiCall& call);
DWORD HandleAdapterProfileSetting(KapiCall& call);

DWORD HandlePowerOff(KapiCall& call);
DWORD HandlePowerOn(KapiCall& call);
DWORD HandlePowerStatus(KapiCall& call);
DWORD HandleDhcpRenew(KapiCall& call);
DWORD HandleConnectionStatus(KapiCall& call);

// ---- Pieces with rules of their own ------------------------------------------------------

// The OIDs that NDIS_STAT_WLAN_* pass to the radio, with the size of their answers.
struct AllowedOid {
  DWORD oid;
  DWORD size;
};
std::span<const AllowedOid> AllowedOids();
// The row of an allowed OID, or NULL.
const AllowedOid* FindAllowedOid(DWORD oid);

// Sizes of the service's scan list and of its entries.
inline constexpr DWORD kScanEntrySize = 104;
inline constexpr DWORD kScanListSize = 31748;

// The signal quality (1..5) of an RSSI in dBm.
DWORD SignalQualityOf(LONG rssi);

// Converts one scan entry of the service (104 bytes, the NDIS scan-entry layout) into a
// KAPI_SSIDInformation_1 (240 bytes, cleared first). An SSID length above 32 is read as 32.
void ConvertScanEntry(const BYTE* entry, KAPI_SSIDInformation_1* info);

// Converts the entries of a scan-list answer (`answer`, as the service wrote it) into
// KAPI_SSIDInformation_1 records at `out` (room for `room` bytes): the list ends at its first
// entry whose length word is not 104 or that would reach past the answer, and no record is
// written that would not fit. Returns the number of records written.
DWORD ConvertScanList(std::span<const BYTE> answer, BYTE* out, DWORD room);

// The RSSI answered for the signal strength while the radio is not associated: the radio
// itself reports -100 dBm when it knows none.
inline constexpr LONG kNoSignalDbm = -100;

// True for the answers that mean "not associated": the service's 5223 and the radio's
// "not ready" (0xC0010011) that it stands for.
bool IsNotAssociated(DWORD status);

// ---- Address changes of the WLAN interface ------------------------------------------------

// Watches one interface of the device's IP model (by its adapter name, letter case ignored)
// for a change of its addresses. Arm() takes the interface's present state and registers
// for address-change notification; Wait() returns true as soon as a notification finds the
// interface holding an address (not 0.0.0.0) in a state other than the last one it saw, and
// false at the time-out (device clock) or when a wait fails. Changes of other interfaces
// wake it but never end the wait.
class AddressChangeWatch {
 public:
  explicit AddressChangeWatch(std::u16string adapter);
  ~AddressChangeWatch();
  AddressChangeWatch(const AddressChangeWatch&) = delete;
  AddressChangeWatch& operator=(const AddressChangeWatch&) = delete;

  // False when notification cannot be had.
  bool Arm();
  bool Wait(DWORD timeoutMs);

 private:
  std::string State() const;

  std::u16string adapter_;
  HANDLE event_ = nullptr;
  std::string last_;
};

// Device power of the WLAN adapter's power device.
inline constexpr WCHAR kWlanPowerDevice[] = u"WLP1:";
// The remembered power state: HKEY_LOCAL_MACHINE\Drivers\BuiltIn\WLAN "InitialState".
inline constexpr WCHAR kWlanPowerKey[] = u"Drivers\\BuiltIn\\WLAN";
inline constexpr WCHAR kInitialStateValue[] = u"InitialState";

// Pauses and polls of the adapter operations (device clock).
inline constexpr DWORD kPowerPollPauseMs = 3000;
inline constexpr DWORD kPowerPolls = 5;
inline constexpr DWORD kConnectionPollPauseMs = 2000;
inline constexpr DWORD kMediaPolls = 10;
inline constexpr DWORD kAssociationPolls = 15;
inline constexpr DWORD kDhcpRenewWaitMs = 25000;
inline constexpr DWORD kScanPauseMs = 4000;
inline constexpr DWORD kBssidListPauseMs = 6000;

}  // namespace kapi
