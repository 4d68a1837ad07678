// The radio card's host interface: what a host driver and the card agree on. Register map,
// doorbell values, interrupt identity bits, the shared control block with its six rings, the
// firmware image records and load headers, the management message header with its
// operations, and the card's device OIDs. Plain constants and fixed-layout records only, so
// the radio's driver and the simulated card share one definition.
//
// Every record is little-endian on the wire except the management header's OID and length,
// which are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Bus face ------------------------------------------------------------------------------

// Register offsets from the start of the card's memory range.
inline constexpr uint32_t REG_DOORBELL = 0x00;
inline constexpr uint32_t REG_INT_IDENT = 0x10;
inline constexpr uint32_t REG_INT_ACK = 0x14;
inline constexpr uint32_t REG_INT_ENABLE = 0x18;
inline constexpr uint32_t REG_CTRL_BLOCK_BASE = 0x20;
inline constexpr uint32_t REG_WINDOW_BASE = 0x30;
inline constexpr uint32_t REG_CTRL_STATUS = 0x78;
// The data window: 4096 bytes of radio memory from the address in REG_WINDOW_BASE.
inline constexpr uint32_t REG_DATA_WINDOW = 0x1000;
inline constexpr uint32_t RADIO_WINDOW_SIZE = 0x1000;
// Length of the memory range (registers and window).
inline constexpr uint32_t RADIO_MEMORY_RANGE = 0x2000;
// Radio memory seen through the window: the download buffer and the memory-access area.
inline constexpr uint32_t RADIO_MEMORY_BASE = 0x80000;
inline constexpr uint32_t RADIO_MEMORY_SIZE = 0x80000;

// Doorbell values (REG_DOORBELL).
inline constexpr uint32_t DOORBELL_START = 0x1;   // control block address is in REG_CTRL_BLOCK_BASE
inline constexpr uint32_t DOORBELL_UPDATE = 0x2;  // new ring entries
inline constexpr uint32_t DOORBELL_WAKE_UP = 0x8;
inline constexpr uint32_t DOORBELL_SLEEP_OK = 0x10;    // sleep permitted
inline constexpr uint32_t DOORBELL_ABORT = 0x20;       // written before a reset
inline constexpr uint32_t DOORBELL_DOWNLOAD = 0x2000;  // download record ready
inline constexpr uint32_t DOORBELL_HOST_ACCESS = 0x4000;
inline constexpr uint32_t DOORBELL_HOST_ACCESS_END = 0x8000;

// Interrupt identity bits (REG_INT_IDENT, REG_INT_ACK, REG_INT_ENABLE).
inline constexpr uint32_t INT_IDENT_UPDATE = 0x2;
inline constexpr uint32_t INT_IDENT_READY = 0x4;
inline constexpr uint32_t INT_IDENT_WOKE_UP = 0x8;
inline constexpr uint32_t INT_IDENT_SLEEP_REQUEST = 0x10;
inline constexpr uint32_t INT_IDENT_NO_ACTION = 0x100;
inline constexpr uint32_t INT_IDENT_DOWNLOAD_ACK = 0x2000;
inline constexpr uint32_t INT_IDENT_SPURIOUS = 0x10000000;
inline constexpr uint32_t INT_IDENT_RING_AND_POWER = 0x1E;
inline constexpr uint32_t INT_ENABLE_ALL = 0xFFFF;

// REG_CTRL_STATUS bits.
inline constexpr uint32_t CTRL_STATUS_ASLEEP = 0x200;
inline constexpr uint32_t CTRL_STATUS_HOLD = 0x00800000;
inline constexpr uint32_t CTRL_STATUS_RESET = 0x10000000;  // the reset line; a 1-to-0 edge resets
inline constexpr uint32_t CTRL_STATUS_BOOT = 0x20000000;   // held with the reset: run the boot stub
inline constexpr uint32_t CTRL_STATUS_DOWNLOAD = 0x80000000;

// PCI configuration space.
inline constexpr uint16_t RADIO_PCI_VENDOR = 0x1C7A;
inline constexpr uint16_t RADIO_PCI_DEVICE = 0x0B10;
inline constexpr uint32_t PCI_COMMAND_OFFSET = 4;
inline constexpr uint16_t PCI_COMMAND_MEMORY = 0x2;
inline constexpr uint16_t PCI_COMMAND_BUS_MASTER = 0x4;
inline constexpr uint32_t PCI_CACHE_LINE_OFFSET = 12;  // cache line, latency timer, header, BIST
inline constexpr uint32_t PCI_RADIO_CONFIG_OFFSET = 0x40;

// ---- Shared control block ------------------------------------------------------------------

inline constexpr int RING_RX_DATA = 0;
inline constexpr int RING_TX_DATA = 1;
inline constexpr int RING_RX_DATA_HIGH = 2;
inline constexpr int RING_TX_DATA_HIGH = 3;
inline constexpr int RING_RX_MGMT = 4;
inline constexpr int RING_TX_MGMT = 5;
inline constexpr int RING_COUNT = 6;
// Entries per ring (the two high-priority rings are unused).
inline constexpr uint32_t RING_SIZE[RING_COUNT] = {8, 32, 0, 0, 4, 4};

struct HostFragment {
  uint32_t address;  // bus address of the buffer
  uint16_t length;   // bytes; the radio writes the length of what it put into a receive buffer
  uint16_t flags;    // the host writes 0
};
static_assert(sizeof(HostFragment) == 8);

struct HostControlBlock {
  uint32_t hostIndex[RING_COUNT];   // entries the host has put on each ring
  uint32_t radioIndex[RING_COUNT];  // entries the radio has finished on each ring
  HostFragment rxData[8];
  HostFragment txData[32];
  HostFragment rxDataHigh[8];
  HostFragment txDataHigh[32];
  HostFragment rxMgmt[4];
  HostFragment txMgmt[4];
};
static_assert(sizeof(HostControlBlock) == 752);
static_assert(offsetof(HostControlBlock, radioIndex) == 24);
static_assert(offsetof(HostControlBlock, rxData) == 48);
static_assert(offsetof(HostControlBlock, txData) == 112);
static_assert(offsetof(HostControlBlock, rxDataHigh) == 368);
static_assert(offsetof(HostControlBlock, txDataHigh) == 432);
static_assert(offsetof(HostControlBlock, rxMgmt) == 688);
static_assert(offsetof(HostControlBlock, txMgmt) == 720);
// Offset of ring q's first fragment in the control block.
inline constexpr uint32_t RING_OFFSET[RING_COUNT] = {48, 112, 368, 432, 688, 720};

// ---- Firmware image ------------------------------------------------------------------------

// A record: control, length, then length data bytes written from RADIO_MEMORY_BASE.
struct FwImageRecord {
  uint32_t control;  // bits 0-23 acknowledge polls (0: keep the previous count); FW_CONTROL_RESET
  uint32_t length;
};
static_assert(sizeof(FwImageRecord) == 8);
inline constexpr uint32_t FW_CONTROL_RESET = 0x80000000;
inline constexpr uint32_t FW_CONTROL_POLLS = 0x00FFFFFF;
inline constexpr uint32_t FW_PIECE_SIZE = 64;

// First 12 bytes of every record after the boot stub.
struct FwLoadHeader {
  uint32_t destination;  // 0xFFFFFFFF: the data stays in the download buffer
  uint32_t length;       // bytes after the header
  uint32_t entry;        // 0xFFFFFFFF: no jump
};
static_assert(sizeof(FwLoadHeader) == 12);
inline constexpr uint32_t FW_NO_ADDRESS = 0xFFFFFFFF;

// The built-in image: six records.
inline constexpr uint32_t FW_IMAGE_SIZE = 248796;
inline constexpr int FW_RECORD_COUNT = 6;
struct FwRecordLayout {
  uint32_t offset;  // of the record in the image
  uint32_t control;
  uint32_t length;
  uint32_t destination;  // load header (not for the boot stub)
  uint32_t entry;
};
inline constexpr FwRecordLayout FW_BUILTIN_LAYOUT[FW_RECORD_COUNT] = {
    {0, 0x80002000, 228, FW_NO_ADDRESS, FW_NO_ADDRESS},   {236, 0x00002000, 65536, 0x8000, FW_NO_ADDRESS},
    {65780, 0x00002000, 65536, 0x17FF4, FW_NO_ADDRESS},   {131324, 0x00002000, 54544, 0x27FE8, FW_NO_ADDRESS},
    {185876, 0x00002000, 140, 0xA0002000, FW_NO_ADDRESS}, {186024, 0x00002000, 62764, FW_NO_ADDRESS, 0x8000},
};
static_assert(FW_BUILTIN_LAYOUT[5].offset + 8 + FW_BUILTIN_LAYOUT[5].length == FW_IMAGE_SIZE);

// ---- Management messages -------------------------------------------------------------------

// 12 bytes, then the data. The OID and the length are big-endian; the two bytes at offset 6
// carry the host's sequence tag, which the radio repeats in its reply (0 in a trap).
struct MgmtHeader {
  uint8_t version;    // MGMT_VERSION
  uint8_t operation;  // MGMT_OP_*
  uint8_t oid[4];     // big-endian
  uint8_t tag[2];
  uint8_t length[4];  // big-endian
};
static_assert(sizeof(MgmtHeader) == 12);
inline constexpr uint8_t MGMT_VERSION = 1;
inline constexpr uint8_t MGMT_OP_GET = 0;
inline constexpr uint8_t MGMT_OP_SET = 1;
inline constexpr uint8_t MGMT_OP_ERROR = 3;
inline constexpr uint8_t MGMT_OP_TRAP = 4;
// Largest message the radio takes or sends (header and data).
inline constexpr uint32_t MGMT_MAX_MESSAGE = 4096 + 12;

// Device OIDs.
inline constexpr uint32_t DOT11_OID_MAC_ADDRESS = 0x00000000;
inline constexpr uint32_t DOT11_OID_LINK_STATE = 0x00000001;
inline constexpr uint32_t DOT11_OID_VERSION_SELECT = 0x00000007;
inline constexpr uint32_t DOT11_OID_VERSION_TEXT = 0x00000008;
inline constexpr uint32_t DOT11_OID_RADIO_DISABLE = 0x0000000B;
inline constexpr uint32_t DOT11_OID_RADIO_SWITCH = 0x0000000C;
inline constexpr uint32_t DOT11_OID_RADIO_OFF = DOT11_OID_RADIO_SWITCH;  // as a trap
inline constexpr uint32_t DOT11_OID_DEVICE_VALUE_15 = 0x0000000F;
inline constexpr uint32_t DOT11_OID_RAW_TUNNEL = 0x02000000;
inline constexpr uint32_t DOT11_OID_BSS_TYPE = 0x10000000;
inline constexpr uint32_t DOT11_OID_BSSID = 0x10000001;
inline constexpr uint32_t DOT11_OID_SSID = 0x10000002;
inline constexpr uint32_t DOT11_OID_ASSOCIATION_STATE = 0x10000003;
inline constexpr uint32_t DOT11_OID_BEACON_PERIOD = 0x11000001;
inline constexpr uint32_t DOT11_OID_ATIM_WINDOW = 0x11000003;
inline constexpr uint32_t DOT11_OID_PRIVACY_INVOKED = 0x12000001;
inline constexpr uint32_t DOT11_OID_EXCLUDE_UNENCRYPTED = 0x12000002;
inline constexpr uint32_t DOT11_OID_DEFAULT_KEY_ID = 0x12000003;
inline constexpr uint32_t DOT11_OID_DEFAULT_KEY = 0x12000004;  // + key index 0-3
inline constexpr uint32_t DOT11_OID_STA_KEY = 0x12000008;
inline constexpr uint32_t DOT11_OID_STA_KEY_RSC = 0x1200000A;
inline constexpr uint32_t DOT11_OID_AUTH_MODE = 0x1200000B;
inline constexpr uint32_t DOT11_OID_MIXED_CELL = 0x12000012;
inline constexpr uint32_t DOT11_OID_PRIVACY_FLAG = 0x12000051;
inline constexpr uint32_t DOT11_OID_RTS_THRESHOLD = 0x13000000;
inline constexpr uint32_t DOT11_OID_FRAG_THRESHOLD = 0x13000001;
inline constexpr uint32_t DOT11_OID_SHORT_RETRY_LIMIT = 0x13000002;
inline constexpr uint32_t DOT11_OID_LONG_RETRY_LIMIT = 0x13000003;
inline constexpr uint32_t DOT11_OID_MEDIA_FREE = 0x13000100;
inline constexpr uint32_t DOT11_OID_SCAN_FREQUENCIES = 0x13000101;
inline constexpr uint32_t DOT11_OID_MANDATORY_BSSID = 0x13000102;
inline constexpr uint32_t DOT11_OID_DWELL_PARAM = 0x13000103;
inline constexpr uint32_t DOT11_OID_POWER_MODE = 0x14000000;
inline constexpr uint32_t DOT11_OID_BAND_PREFERENCE = 0x14000003;
inline constexpr uint32_t DOT11_OID_PRIVACY_LIST = 0x14000004;
inline constexpr uint32_t DOT11_OID_ROGUE_REPORT = 0x14000005;
inline constexpr uint32_t DOT11_OID_PRIVACY_ENTRY = 0x14000006;
inline constexpr uint32_t DOT11_OID_MEDIA_STREAM_MODE = 0x1400000A;
inline constexpr uint32_t DOT11_OID_FAST_ROAM = 0x150007E0;
inline constexpr uint32_t DOT11_OID_MIC_FAILURE = 0x150007E1;
inline constexpr uint32_t DOT11_OID_ROAM_START = 0x150007E4;
inline constexpr uint32_t DOT11_OID_ROAM_STOP = 0x150007E5;
inline constexpr uint32_t DOT11_OID_STATISTICS_TRAP = 0x16000101;
inline constexpr uint32_t DOT11_OID_ANTENNA_DIVERSITY = 0x17000006;
inline constexpr uint32_t DOT11_OID_PREAMBLE = 0x17000009;
inline constexpr uint32_t DOT11_OID_TX_POWER = 0x1700000F;
inline constexpr uint32_t DOT11_OID_SUPPORTED_RATES = 0x17000010;
inline constexpr uint32_t DOT11_OID_CHANNEL_FREQUENCY = 0x17000011;
inline constexpr uint32_t DOT11_OID_PHY_READING = 0x17000013;
inline constexpr uint32_t DOT11_OID_NONERP_PROTECTION = 0x17000016;
inline constexpr uint32_t DOT11_OID_SHORT_SLOT = 0x17000017;
inline constexpr uint32_t DOT11_OID_CONFIG_PROFILE = 0x17000019;
inline constexpr uint32_t DOT11_OID_BAND_CAPABILITY = 0x17000021;
inline constexpr uint32_t DOT11_OID_NONERP_RTS_THRESHOLD = 0x17000023;
inline constexpr uint32_t DOT11_OID_TX_POWER_PLUS = 0x17000100;
inline constexpr uint32_t DOT11_OID_DEAUTHENTICATE = 0x18000000;
inline constexpr uint32_t DOT11_OID_AUTHENTICATE = 0x18000001;
inline constexpr uint32_t DOT11_OID_DISASSOCIATE = 0x18000002;
inline constexpr uint32_t DOT11_OID_ASSOCIATE = 0x18000003;
inline constexpr uint32_t DOT11_OID_SCAN = 0x18000004;
inline constexpr uint32_t DOT11_OID_REASSOCIATE = 0x1800000B;
inline constexpr uint32_t DOT11_OID_PMKID_CANDIDATES = 0x18000010;
inline constexpr uint32_t DOT11_OID_AUTH_ALGORITHMS = 0x19000005;
inline constexpr uint32_t DOT11_OID_RADIO_COUNTER_1 = 0x1A000001;  // three counters read together
inline constexpr uint32_t DOT11_OID_RADIO_COUNTER_2 = 0x1A000002;
inline constexpr uint32_t DOT11_OID_RADIO_COUNTER_3 = 0x1A000003;
inline constexpr uint32_t DOT11_OID_NITRO = 0x1B000008;
inline constexpr uint32_t DOT11_OID_QOS_DISABLE = 0x1B00000F;
inline constexpr uint32_t DOT11_OID_BSS_RECORD = 0x1C000042;
inline constexpr uint32_t DOT11_OID_BSS_LIST = 0x1C000044;
inline constexpr uint32_t DOT11_OID_DATA_RATE_INDEX = 0x1D000004;
inline constexpr uint32_t DOT11_OID_BAND = 0x1F000000;
inline constexpr uint32_t DOT11_OID_COUNTRY_LIST = 0x1F000001;
inline constexpr uint32_t DOT11_OID_COUNTRY_CODE = 0x1F000002;
inline constexpr uint32_t DOT11_OID_REGULATORY_INFO = 0x1F000003;
inline constexpr uint32_t DOT11_OID_80211D_MODE = 0x1F000004;
inline constexpr uint32_t DOT11_OID_WWR_MODE = 0x1F000005;
inline constexpr uint32_t DOT11_OID_COUNTRY_REPORT = 0x1F000007;
inline constexpr uint32_t DOT11_OID_REGULATORY_MODE = 0x1F000009;
inline constexpr uint32_t DOT11_OID_ROGUE_RESET = 0xA0000000;
inline constexpr uint32_t DOT11_OID_OPTION_BITS_A = 0xA1000000;
inline constexpr uint32_t DOT11_OID_OPTION_BITS_B = 0xA1000002;

// Record sizes of the device OIDs.
inline constexpr uint32_t DOT11_SSID_RECORD_SIZE = 36;         // u8 length, 32 bytes, 3 zero bytes
inline constexpr uint32_t DOT11_DEFAULT_KEY_RECORD_SIZE = 20;  // u8 0, u8 length, 16 bytes, 2 zero bytes
inline constexpr uint32_t DOT11_STA_KEY_RECORD_SIZE = 44;
inline constexpr uint32_t DOT11_STA_KEY_RSC_RECORD_SIZE = 64;
inline constexpr uint32_t DOT11_SCAN_FREQUENCIES_SIZE = 164;  // two counts, 39 frequencies in MHz
inline constexpr uint32_t DOT11_SCAN_FREQUENCIES_MAX = 39;
inline constexpr uint32_t DOT11_BSS_LIST_REWIND_SIZE = 66;
inline constexpr uint32_t DOT11_BSS_RECORD_FIXED = 64;  // then the information elements
inline constexpr uint32_t DOT11_BSS_LIST_ENTRY_MAX = 578;
inline constexpr uint32_t DOT11_BSS_RECORD_QUERY_SIZE = 60;
inline constexpr uint32_t DOT11_REGULATORY_BLOCK_SIZE = 260;  // country code, 64 channel entries
inline constexpr uint32_t DOT11_ROGUE_RECORD_SIZE = 12;
inline constexpr uint32_t DOT11_STATISTICS_SIZE = 1536;  // the host's block
// What the radio sends: every counter the host reads, small enough for a receive buffer of
// one Ethernet frame (1514 bytes and the alignment) with the header.
inline constexpr uint32_t DOT11_STATISTICS_TRAP_SIZE = 1152;
inline constexpr uint32_t DOT11_LINK_TRAP_FIXED = 48;  // then the BSS description

// BSS record offsets (little-endian).
inline constexpr uint32_t BSS_REC_BSSID = 0;
inline constexpr uint32_t BSS_REC_RSSI = 13;
inline constexpr uint32_t BSS_REC_SSID_LENGTH = 14;
inline constexpr uint32_t BSS_REC_SSID = 15;
inline constexpr uint32_t BSS_REC_FREQUENCY = 48;
inline constexpr uint32_t BSS_REC_ATIM = 51;
inline constexpr uint32_t BSS_REC_BEACON = 52;
inline constexpr uint32_t BSS_REC_CAPABILITY = 54;
inline constexpr uint32_t BSS_REC_RATES = 56;
inline constexpr uint32_t BSS_REC_BASIC_RATES = 58;
inline constexpr uint32_t BSS_REC_EXT_RATES = 60;
inline constexpr uint32_t BSS_REC_IE_LENGTH = 62;

// Link-state trap (data offsets).
inline constexpr uint32_t LINK_TRAP_RATE = 0;
inline constexpr uint32_t LINK_TRAP_NETWORK_TIME = 16;  // word 4
inline constexpr uint32_t LINK_TRAP_FLAGS = 36;

// Association traps (data offsets).
inline constexpr uint32_t ASSOC_TRAP_PEER = 0;
inline constexpr uint32_t ASSOC_TRAP_KIND = 10;  // 3 request, 5 response
inline constexpr uint32_t ASSOC_TRAP_STATUS = 16;
inline constexpr uint32_t ASSOC_TRAP_BODY_LENGTH = 18;
inline constexpr uint32_t ASSOC_TRAP_BODY = 20;

// MIC-failure trap (data offsets): the peer's address, then the key the failure was found
// under (0 pairwise, 1 group).
inline constexpr uint32_t MIC_TRAP_PEER = 0;
inline constexpr uint32_t MIC_TRAP_KEY_KIND = 6;
inline constexpr uint32_t MIC_TRAP_SIZE = 8;

// Statistics trap (data offsets of the counters the host reads).
inline constexpr uint32_t STATS_WORD =
    0;  // signal of the joined access point in dBm (signed; the noise floor when not joined)
inline constexpr uint32_t STATS_RATE = 8;             // word 2: the rate it sends at, 500 kbit/s units (0: no link)
inline constexpr uint32_t STATS_MISSED_BEACONS = 12;  // word 3: beacons of its networks it did not hear
inline constexpr uint32_t STATS_FAILED = 64;          // frames it was given and could not send
inline constexpr uint32_t STATS_TX_SINGLE = 96;       // word 24: frames sent at the first attempt
inline constexpr uint32_t STATS_TX_RETRIED = 100;     // word 25: frames sent after one or more retries
// Associations and reassociations that succeeded since the MIB's reset: word 68.
inline constexpr uint32_t STATS_ASSOCIATIONS = 272;
inline constexpr uint32_t STATS_FRAME_DUPLICATE = 228;
inline constexpr uint32_t STATS_NETWORK_TIME = 248;
// The radio's reassociations within its network (its roams) since the MIB's reset: word 73
// of the block.
inline constexpr uint32_t STATS_REASSOCIATIONS = 292;
inline constexpr uint32_t STATS_REPORT_NUMBER = 812;
inline constexpr uint32_t STATS_TX_POWER = 888;  // dBm the radio sends with (its quarter-dBm setting / 4)
inline constexpr uint32_t STATS_COUNTRY = 896;   // the 4-byte country code in use
inline constexpr uint32_t STATS_TX_FRAGMENTS = 908;
inline constexpr uint32_t STATS_MULTICAST_TX = 912;
inline constexpr uint32_t STATS_RETRY = 916;
inline constexpr uint32_t STATS_MULTIPLE_RETRY = 920;
inline constexpr uint32_t STATS_ACK_FAILURE = 924;
inline constexpr uint32_t STATS_RX_FRAGMENTS = 928;
inline constexpr uint32_t STATS_MULTICAST_RX = 932;
inline constexpr uint32_t STATS_RX_NO_BUFFER = 936;
inline constexpr uint32_t STATS_RX_ERROR = 940;
inline constexpr uint32_t STATS_FCS_ERROR = 1076;
inline constexpr uint32_t STATS_RTS_SUCCESS = 1088;
inline constexpr uint32_t STATS_RTS_FAILURE = 1092;
inline constexpr uint32_t STATS_NOISE = 1104;  // noise level in dBm (signed)
// Interval of the statistics reports in milliseconds.
inline constexpr uint32_t STATS_REPORT_INTERVAL_MS = 5000;
