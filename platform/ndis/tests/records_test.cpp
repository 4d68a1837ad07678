// Layouts of the NDIS records and constants that other components write into their own
// records, and the string helpers.
#include <cstddef>

#include "fixture.h"
#include "plat/ndis_user.h"
#include "plat/time.h"

namespace {

// Control codes of the NDIS user device: physical-netcard device type, functions 12 and 13.
static_assert(IOCTL_NDIS_BIND_ADAPTER == CTL_CODE(0x17, 12, METHOD_OUT_DIRECT, FILE_ANY_ACCESS));
static_assert(IOCTL_NDIS_UNBIND_ADAPTER == CTL_CODE(0x17, 13, METHOD_OUT_DIRECT, FILE_ANY_ACCESS));

// The characteristics keep the platform's member order; 5.1 adds seven pointer-sized members.
static_assert(offsetof(NDIS51_MINIPORT_CHARACTERISTICS, MajorNdisVersion) == 0);
static_assert(offsetof(NDIS51_MINIPORT_CHARACTERISTICS, MinorNdisVersion) == 1);
static_assert(offsetof(NDIS51_MINIPORT_CHARACTERISTICS, CheckForHangHandler) == 8);
static_assert(offsetof(NDIS51_MINIPORT_CHARACTERISTICS, TransferDataHandler) == 8 + 12 * sizeof(void*));
static_assert(offsetof(NDIS51_MINIPORT_CHARACTERISTICS, ReturnPacketHandler) == 8 + 13 * sizeof(void*));
static_assert(offsetof(NDIS51_MINIPORT_CHARACTERISTICS, CancelSendPacketsHandler) == 8 + 22 * sizeof(void*));
static_assert(offsetof(NDIS50_PROTOCOL_CHARACTERISTICS, OpenAdapterCompleteHandler) == 8);
static_assert(offsetof(NDIS50_PROTOCOL_CHARACTERISTICS, Name) == 8 + 10 * sizeof(void*));
static_assert(offsetof(NDIS50_PROTOCOL_CHARACTERISTICS, ReceivePacketHandler) ==
              offsetof(NDIS50_PROTOCOL_CHARACTERISTICS, Name) + sizeof(NDIS_STRING));

// A request's query and set views overlay each other word for word.
static_assert(offsetof(NDIS_REQUEST, DATA.QUERY_INFORMATION.Oid) == offsetof(NDIS_REQUEST, DATA.SET_INFORMATION.Oid));
static_assert(offsetof(NDIS_REQUEST, DATA.QUERY_INFORMATION.BytesNeeded) ==
              offsetof(NDIS_REQUEST, DATA.SET_INFORMATION.BytesNeeded));
static_assert(sizeof(NDIS_REQUEST::DATA.QUERY_INFORMATION.BytesWritten) == 4);

// The packet: MiniportReserved overlays the start of MacReserved; ProtocolReserved follows
// the two reserved words.
static_assert(offsetof(NDIS_PACKET, MiniportReserved) == offsetof(NDIS_PACKET, MacReserved));
static_assert(offsetof(NDIS_PACKET, ProtocolReserved) == offsetof(NDIS_PACKET, Reserved) + 2 * sizeof(ULONG_PTR));
static_assert(sizeof(NDIS_PHYSICAL_ADDRESS) == 8);
static_assert(offsetof(LARGE_INTEGER, HighPart) == 4);

TEST(NdisRecords, StringHelpers) {
  NDIS_STRING name = NDIS_STRING_CONST("WYSRV");
  EXPECT_EQ(name.Length, 10);
  EXPECT_EQ(name.MaximumLength, 12);
  NDIS_STRING other;
  NdisInitUnicodeString(&other, u"wysrv");
  EXPECT_EQ(other.Length, 10);
  EXPECT_TRUE(NdisEqualString(&name, &other, TRUE));
  EXPECT_FALSE(NdisEqualString(&name, &other, FALSE));
  NdisInitUnicodeString(&other, nullptr);
  EXPECT_EQ(other.Length, 0);
  EXPECT_EQ(other.Buffer, nullptr);
}

TEST(NdisRecords, SystemTimeCountsFrom1601) {
  kvtest::TempDevice device;
  SYSTEMTIME st{};
  st.wYear = 1970;
  st.wMonth = 1;
  st.wDay = 1;
  ASSERT_TRUE(SetSystemTime(&st));
  LARGE_INTEGER t;
  NdisGetCurrentSystemTime(&t);
  // 1970-01-01 is 11644473600 seconds after 1601-01-01; allow the clock a second to move.
  EXPECT_GE(t.QuadPart, 116444736000000000LL);
  EXPECT_LT(t.QuadPart, 116444736000000000LL + 10000000LL);
}

}  // namespace
