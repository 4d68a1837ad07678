// Radio readings and conversions: what the getters of the radio's values compute.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"
#include "talvex/oid_engine.h"

// The current channel, answered through the writer (a value writer: the channel number).
NDIS_STATUS QueryChannel(CardContext* card, OidAnswerWriter writer, void* context);
