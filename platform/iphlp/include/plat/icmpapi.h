// IP Helper's ICMP echo: IcmpCreateFile, IcmpSendEcho, IcmpCloseHandle and their records.
//
// The simulated device has no IP data path of its own, so an echo goes out through the
// host's own sockets, wherever the host (or the network namespace the program runs in) can
// reach. Destinations: loopback addresses (127.0.0.0/8) always; any other address only while
// the device setting "IcmpOutside" is 1 - without it the echo is answered as unreachable
// (IP_DEST_HOST_UNREACHABLE) and no packet is sent. Only tests that run inside network
// namespaces of their own set it.
//
// A handle holds one socket: a datagram ICMP socket when the system's ping group admits the
// user, else a raw ICMP socket. Replies are matched by identifier, sequence and payload; a
// router's time-exceeded or unreachable answer is one reply carrying the router's address.
// The wait for the answer is a kernel wait on the device clock: the time-out runs on the
// device clock, and a pending termination of the thread takes effect there.
#pragma once

#include <cstddef>

#include "plat/types.h"

KV_EXPORTS_BEGIN

typedef ULONG IPAddr;  // network byte order

// Statuses of a reply (and last errors of a failed IcmpSendEcho).
#define IP_STATUS_BASE 11000
#define IP_SUCCESS 0
#define IP_BUF_TOO_SMALL (IP_STATUS_BASE + 1)
#define IP_DEST_NET_UNREACHABLE (IP_STATUS_BASE + 2)
#define IP_DEST_HOST_UNREACHABLE (IP_STATUS_BASE + 3)
#define IP_DEST_PROT_UNREACHABLE (IP_STATUS_BASE + 4)
#define IP_DEST_PORT_UNREACHABLE (IP_STATUS_BASE + 5)
#define IP_NO_RESOURCES (IP_STATUS_BASE + 6)
#define IP_BAD_OPTION (IP_STATUS_BASE + 7)
#define IP_HW_ERROR (IP_STATUS_BASE + 8)
#define IP_PACKET_TOO_BIG (IP_STATUS_BASE + 9)
#define IP_REQ_TIMED_OUT (IP_STATUS_BASE + 10)
#define IP_BAD_REQ (IP_STATUS_BASE + 11)
#define IP_BAD_ROUTE (IP_STATUS_BASE + 12)
#define IP_TTL_EXPIRED_TRANSIT (IP_STATUS_BASE + 13)
#define IP_TTL_EXPIRED_REASSEM (IP_STATUS_BASE + 14)
#define IP_PARAM_PROBLEM (IP_STATUS_BASE + 15)
#define IP_SOURCE_QUENCH (IP_STATUS_BASE + 16)
#define IP_OPTION_TOO_BIG (IP_STATUS_BASE + 17)
#define IP_BAD_DESTINATION (IP_STATUS_BASE + 18)
#define IP_GENERAL_FAILURE (IP_STATUS_BASE + 50)

// Flags of IP_OPTION_INFORMATION.
#define IP_FLAG_DF 0x2  // do not fragment

#define MAX_OPT_SIZE 40

typedef struct ip_option_information {
  UCHAR Ttl;
  UCHAR Tos;
  UCHAR Flags;
  UCHAR OptionsSize;
  UCHAR* OptionsData;
} IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;
static_assert(offsetof(IP_OPTION_INFORMATION, OptionsData) == 8);

// One reply in the caller's reply buffer. Pointers are the host's size, so the record is 40
// bytes here (28 on the handheld): a reply buffer needs sizeof(ICMP_ECHO_REPLY) plus the
// payload's size.
typedef struct icmp_echo_reply {
  IPAddr Address;        // who answered: the destination, or a router on the way
  ULONG Status;          // IP_SUCCESS or one of the statuses above
  ULONG RoundTripTime;   // ms on the device clock
  USHORT DataSize;       // bytes of Data
  USHORT Reserved;
  PVOID Data;            // the echoed payload, in the reply buffer after the record
  IP_OPTION_INFORMATION Options;  // Ttl of the answer when known
} ICMP_ECHO_REPLY, *PICMP_ECHO_REPLY;
static_assert(offsetof(ICMP_ECHO_REPLY, Status) == 4);
static_assert(offsetof(ICMP_ECHO_REPLY, RoundTripTime) == 8);
static_assert(offsetof(ICMP_ECHO_REPLY, DataSize) == 12);
static_assert(offsetof(ICMP_ECHO_REPLY, Data) == 16);
static_assert(offsetof(ICMP_ECHO_REPLY, Options) == 24);
static_assert(sizeof(ICMP_ECHO_REPLY) == 40);

// The largest payload an echo carries.
#define ICMP_MAX_REQUEST_SIZE 65500

// A new ICMP handle, or INVALID_HANDLE_VALUE with the last error (ERROR_ACCESS_DENIED when
// the system grants neither a datagram nor a raw ICMP socket, ERROR_NOT_ENOUGH_MEMORY).
HANDLE IcmpCreateFile();

// Closes an ICMP handle (CloseHandle does the same). FALSE with ERROR_INVALID_HANDLE for a
// value that is not one.
BOOL IcmpCloseHandle(HANDLE IcmpHandle);

// Sends one echo request with RequestSize bytes of RequestData (the IP options' TTL, TOS, the
// DF flag and option bytes when RequestOptions is given, else the system's TTL) and waits up
// to Timeout ms of the device clock for its answer. Returns the number of replies written
// into ReplyBuffer: 1 when an answer came (its Status says which: IP_SUCCESS for the echo
// reply, IP_TTL_EXPIRED_TRANSIT or an unreachable status from a router, with the router's
// address); 0 otherwise, with the last error and, when the buffer holds a record, its
// Status: IP_REQ_TIMED_OUT, IP_DEST_HOST_UNREACHABLE for a destination that is not allowed
// (nothing sent) or one the host has no route to, IP_BUF_TOO_SMALL when ReplySize is below
// sizeof(ICMP_ECHO_REPLY) + RequestSize, ERROR_INVALID_PARAMETER for a TTL of 0, a missing
// buffer or a payload above ICMP_MAX_REQUEST_SIZE, ERROR_INVALID_HANDLE.
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout);

KV_EXPORTS_END
