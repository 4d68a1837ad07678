// The IP Helper functions of the platform over the device's IP model (see
// plat/iphlp_model.h): adapter and interface lists, address release and renewal, and
// address-change notification, with their records.
//
// Records keep their members and layout rules; pointers are the host's size. Texts of
// addresses are dotted-decimal narrow strings. Lease times are 32-bit seconds since
// 1970-01-01 UTC, the handheld's time_t.
#pragma once

#include <cstddef>

#include "plat/errors.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif

#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAX_HOSTNAME_LEN 128
#define MAX_DOMAIN_NAME_LEN 128
#define MAX_SCOPE_ID_LEN 256
#define MAX_ADAPTER_NAME 128
#define MAX_INTERFACE_NAME_LEN 256
#define MAXLEN_PHYSADDR 8
#define MAXLEN_IFDESCR 256

#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_LOOPBACK 24

#define MIB_IF_ADMIN_STATUS_UP 1
#define MIB_IF_ADMIN_STATUS_DOWN 2
#define MIB_IF_OPER_STATUS_NON_OPERATIONAL 0
#define MIB_IF_OPER_STATUS_OPERATIONAL 5

#define MIB_IPADDR_PRIMARY 0x0001

typedef struct {
  char String[4 * 4];
} IP_ADDRESS_STRING, *PIP_ADDRESS_STRING, IP_MASK_STRING, *PIP_MASK_STRING;

typedef struct _IP_ADDR_STRING {
  struct _IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;

// One adapter of GetAdaptersInfo. The list is laid out in the caller's buffer: the adapter
// records first (linked by Next), then the extra IP_ADDR_STRING entries their lists chain to.
typedef struct _IP_ADAPTER_INFO {
  struct _IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;  // the first address while one is held, else NULL
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  LONG LeaseObtained;
  LONG LeaseExpires;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

typedef struct _IP_ADAPTER_INDEX_MAP {
  ULONG Index;
  WCHAR Name[MAX_ADAPTER_NAME];
} IP_ADAPTER_INDEX_MAP, *PIP_ADAPTER_INDEX_MAP;
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260);

typedef struct _IP_INTERFACE_INFO {
  LONG NumAdapters;
  IP_ADAPTER_INDEX_MAP Adapter[1];
} IP_INTERFACE_INFO, *PIP_INTERFACE_INFO;
static_assert(offsetof(IP_INTERFACE_INFO, Adapter) == 4);

typedef struct {
  char HostName[MAX_HOSTNAME_LEN + 4];
  char DomainName[MAX_DOMAIN_NAME_LEN + 4];
  PIP_ADDR_STRING CurrentDnsServer;
  IP_ADDR_STRING DnsServerList;
  UINT NodeType;
  char ScopeId[MAX_SCOPE_ID_LEN + 4];
  UINT EnableRouting;
  UINT EnableProxy;
  UINT EnableDns;
} FIXED_INFO, *PFIXED_INFO;

typedef struct _MIB_IFROW {
  WCHAR wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];
} MIB_IFROW, *PMIB_IFROW;
static_assert(offsetof(MIB_IFROW, dwIndex) == 512);
static_assert(sizeof(MIB_IFROW) == 860);

typedef struct _MIB_IPADDRROW {
  DWORD dwAddr;  // network byte order
  DWORD dwIndex;
  DWORD dwMask;  // network byte order
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  unsigned short unused1;
  unsigned short wType;
} MIB_IPADDRROW, *PMIB_IPADDRROW;
static_assert(sizeof(MIB_IPADDRROW) == 24);

typedef struct _MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
} MIB_IPADDRTABLE, *PMIB_IPADDRTABLE;

// The adapters TCP/IP is bound to, in the order of their indexes. With a NULL or too small
// buffer: ERROR_BUFFER_OVERFLOW and the size needed in *pOutBufLen. ERROR_NO_DATA when no
// adapter is bound; ERROR_INVALID_PARAMETER without pOutBufLen.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen);

// The interfaces (index and adapter name). ERROR_INSUFFICIENT_BUFFER with the size needed,
// ERROR_NO_DATA when there is none, ERROR_INVALID_PARAMETER without dwOutBufLen.
DWORD GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, PULONG dwOutBufLen);

// Releases the DHCP lease of the interface with AdapterInfo->Index: the address becomes
// 0.0.0.0 and address-change notifications fire. ERROR_INVALID_PARAMETER for no record or
// an unknown index, ERROR_NOT_SUPPORTED for an interface without DHCP.
DWORD IpReleaseAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo);
// Asks for a lease again (the process's lease source, else the standing offer of the
// device's IP model). Success sets the address and fires address-change notifications;
// no lease answers ERROR_SEM_TIMEOUT and keeps what the interface holds. Errors as
// IpReleaseAddress.
DWORD IpRenewAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo);

// Address-change notification. With Handle, *Handle receives an auto-reset event that is
// signalled at every later change of any interface's addresses, in whichever process of
// the device the change happens, until the caller closes it. With neither argument the
// call waits for the next change. An OVERLAPPED record is not supported
// (ERROR_NOT_SUPPORTED).
DWORD NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped);

// The addresses the interfaces hold (0.0.0.0 left out); ERROR_INSUFFICIENT_BUFFER with the
// size needed; bOrder sorts by address.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE pIpAddrTable, PULONG pdwSize, BOOL bOrder);

// The device's host name (HKEY_LOCAL_MACHINE\Ident "Name") and DNS servers.
// ERROR_BUFFER_OVERFLOW with the size needed.
DWORD GetNetworkParams(PFIXED_INFO pFixedInfo, PULONG pOutBufLen);

// The interface with pIfRow->dwIndex. ERROR_INVALID_DATA for an unknown index.
DWORD GetIfEntry(PMIB_IFROW pIfRow);

DWORD GetNumberOfInterfaces(PDWORD pdwNumIf);

KV_EXPORTS_END
