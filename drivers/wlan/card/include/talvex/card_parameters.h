// The radio's registry parameters: the main table read into the card, the PCI table read
// into the transport, the adapter table read into the adapter, and the values derived from
// the main table.
#pragma once

#include <cstdint>

#include "talvex/registry_table.h"

// What the main table reads, each value in its own field.
struct CardParameters {
  uint32_t DSFreq;  // kHz
  uint32_t NetworkType;
  uint32_t RTSThresh;
  uint32_t FragThresh;
  uint32_t DisableQOS;
  uint32_t PreambleSettings;
  uint32_t ShortRetryLimit;
  uint32_t LongRetryLimit;
  uint32_t LongPreamble;
  uint32_t NonERPMode;
  uint32_t LongSlot;
  uint32_t PSMode;
  uint16_t DataRate;
  uint8_t WepReq;
  uint32_t DefaultKeyId;
  RegistryString ProfileID;  // wide
  RegistryString DefaultKeys;
  RegistryString EsarHpsSap;
  uint32_t EnableRadio;
  uint16_t PlatformID;
  uint32_t Mode11d;  // "11dMode"
  uint32_t Band;
  uint32_t BandPreference;
  uint32_t NbrFrames;
  uint32_t MinNbrFrames;
  uint32_t NbrMsgs;
  uint32_t MinNbrMsgs;
  uint32_t MsgSize;
  uint32_t OidDescSize;
  RegistryString StationName;
  RegistryString SSID;
  RegistryString FWFileName;   // wide
  RegistryString PdaFileName;  // wide
  RegistryString CountryCode;
  uint32_t ActiveScan;
  uint32_t NumAsyncDesc;
  uint32_t BSSIDListEntries;
  uint32_t ConfigProfile;
  uint32_t NitroMode;
  uint32_t NitroTime;
  uint32_t WWRMode;
  uint32_t AntennaDiversity;
  uint32_t PpePdlpEnable;
  uint32_t PpeCompressEnable;
  uint32_t PpeConcatEnable;
  uint32_t PpePiggyBackEnable;
  uint32_t PpeMcdlpEnable;
  uint32_t InhibitScanning;
  uint32_t MonitorModeFlags;
  uint32_t NonERPRTSThresh;
  uint32_t MediaFree;
  RegistryString ChannelMask;
  uint32_t DwellTime;
  uint32_t NetworkTime;
  uint32_t TXPower;
};

// "Leave the radio's default" for the 16-bit settings that have one.
constexpr uint32_t kRadioDefault = 65535;
constexpr size_t kNameBytes = 32;
constexpr size_t kKeyTextWorkBytes = 540;
// The bytes of ProfileID before the key-text work buffer's.
constexpr size_t kProfileIdSkippedBytes = 128;

// Feature bits set from the Ppe values (non-zero and not 65535).
constexpr uint32_t kFeaturePdlp = 0x1;
constexpr uint32_t kFeatureCompress = 0x2;
constexpr uint32_t kFeatureConcat = 0x4;
constexpr uint32_t kFeaturePiggyBack = 0x8;
constexpr uint32_t kFeature2Mcdlp = 0x4;

// What the card derives from the main table.
struct CardDerived {
  uint8_t PrivacyMode;         // WepReq
  uint8_t WepKeyLength;        // 13 when WepReq is 6, else 5
  uint8_t AuthenticationMode;  // 2 when WepReq is non-zero
  uint8_t DefaultKeyIndex;     // DefaultKeyId - 1
  uint8_t BssType;             // 1 infrastructure, 2 ad hoc
  uint8_t Infrastructure;      // 1 infrastructure, 0 ad hoc
  uint8_t PowerMode;           // 0 constant awake, 1 maximum, 2 fast
  uint8_t PowerModeFixed;      // PSMode 4 and 5
  uint8_t RadioEnabled;        // bit 0 of EnableRadio
  uint8_t StationNameLength;
  uint8_t StationName[kNameBytes];
  uint8_t SsidLength;
  uint8_t Ssid[kNameBytes];
  uint32_t Features;
  uint32_t Features2;
  uint8_t KeyTextWork[kKeyTextWorkBytes];
};

// Read into the transport.
struct PciParameters {
  uint8_t PciCacheLineSize;
  uint8_t PciLatencyTimer;
  uint8_t CardBusBridgeLatencyTimer;
  uint8_t CardBusBridgeCacheLineSize;
  uint32_t SlotNumber;
  uint32_t SoftReset;
};

// Read into the adapter.
struct AdapterParameters {
  uint32_t RunningWin9X;
  RegistryString VendorDesc;  // wide
  RegistryString MacIoctl;    // wide
};

extern const RegistryParamEntry kCardParameterTable[];
extern const RegistryParamEntry kPciParameterTable[];
extern const RegistryParamEntry kAdapterParameterTable[];

// Fills derived from the parameters just read.
void DeriveCardParameters(const CardParameters& p, CardDerived* derived);

// The version the miniport writes as "DriverVersion" into the adapter's configuration.
constexpr ULONG kDriverVersion = 0x0300390C;
