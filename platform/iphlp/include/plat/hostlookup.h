// The device's host-name lookup: the IPv4 address of a name, asked of the device's own DNS
// servers (those of its IP model, as GetNetworkParams lists them), never of the host's
// resolvers; bounded on the device clock and abandoned at once when the caller's event is set.
//
// A dotted address (what inet_addr reads, "255.255.255.255" among them) is answered as it is
// and "localhost" (any case) as 127.0.0.1, without a query. Any other name goes as one DNS
// query for its A record to each server in turn over UDP, each waiting its share of the time
// left; a server that answers that the name does not exist ends the lookup. Like ICMP echo,
// only loopback servers (127.0.0.0/8) are asked unless the device setting "DnsOutside" is 1,
// which only tests running inside network namespaces of their own set; a server that may not
// be asked is passed over without a packet.
//
// Every wait is a platform wait: the bound runs on the device clock, the cancel event ends it,
// and a termination of the calling thread takes effect there.
#pragma once

#include "plat/icmpapi.h"
#include "plat/types.h"

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif
#define WSAHOST_NOT_FOUND 11001L  // the servers know no such host, or the text is no host name
#define WSATRY_AGAIN 11002L       // no server answered in time (or none could be asked)

KV_EXPORTS_BEGIN

namespace plat::iphlp {

// Looks up the IPv4 address (network order) of a host name. `cancel`: an event whose setting
// ends the lookup (NULL: none; an auto-reset event is consumed when it ends it); `timeoutMs`:
// the bound on the device clock for all the servers together. ERROR_SUCCESS with *address;
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, ERROR_CANCELLED, or ERROR_INVALID_PARAMETER for a missing
// name or output.
DWORD LookupHostAddress(const char* name, HANDLE cancel, DWORD timeoutMs, IPAddr* address);

}  // namespace plat::iphlp

KV_EXPORTS_END
