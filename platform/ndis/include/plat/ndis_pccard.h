// PC Card sockets of the device host: when a card arrives, the wrapper finds its miniport
// through the registry keys that the driver's installation writes and creates the adapter.
//
//   HKLM\Drivers\PCMCIA\<socket key>   Dll "NDIS.DLL", Miniport M      (the card's socket key
//                                       name is its plug-and-play identity)
//   HKLM\Comm\M                         ImagePath: the miniport module (LoadLibraryW name)
//   HKLM\Comm\M\Linkage                 Route: multi-string, the first entry R names the instance
//   HKLM\Comm\R, Comm\R\Parms           the instance's template
//
// The adapter instance is "PCCARD\R"; its configuration is HKLM\Comm\PCCARD\R\Parms, filled
// from the template at every arrival (values of the template replace those of the same name;
// values the instance has of its own, such as the TCP/IP settings, stay). The module is loaded
// when the first of its cards arrives and unloaded when the last one leaves, as the platform
// unloads a miniport whose cards are gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/ndis_host.h"

KV_EXPORTS_BEGIN

namespace plat::ndis {

struct PcCardSocket {
  ULONG socket = 0;
  std::u16string socketKey;  // the card's plug-and-play identity
  std::u16string adapter;    // "PCCARD\R", empty when no adapter was made
  std::string problem;       // why there is none
};

// A card arrived in a socket. Returns the adapter's Initialize status, or
// NDIS_STATUS_ADAPTER_NOT_FOUND with the reason in the socket's problem when the registry
// names no miniport for it (the card then sits in the socket without a driver),
// NDIS_STATUS_FILE_NOT_FOUND when the module does not load, NDIS_STATUS_RESOURCE_CONFLICT
// when the socket holds a card already.
NDIS_STATUS PcCardInserted(ULONG socket, const std::u16string& socketKey, std::shared_ptr<CardModel> card);
// The card left the socket: its adapter is removed (a surprise removal tells the miniport
// first) and the miniport is unloaded when no card of it is left. False when the socket was
// empty.
bool PcCardRemoved(ULONG socket, bool surprise);
// The occupied sockets.
std::vector<PcCardSocket> PcCardSockets();

}  // namespace plat::ndis

KV_EXPORTS_END
