// The kit's network layer: how the kit reaches the adapters it authenticates on. The layer
// over the protocol driver "AEG0:" (acNdisNetworkLayer) is the one the device uses; a test
// may hand acInitialize another. Every operation is called from the kit's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/ackit.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::kit {

using Bytes = std::vector<uint8_t>;

// What a binding reports to the port that opened it (called on NDIS threads; the port
// only queues the work for its own thread).
class BindingSink {
 public:
  virtual ~BindingSink() = default;
  virtual void onFrame(const Bytes& frame) = 0;  // a received Ethernet frame (header and data)
  // A status the adapter indicated, with its buffer (the record of a media-specific
  // indication; empty for the others).
  virtual void onStatus(uint32_t ndisStatus, const Bytes& data) = 0;
  virtual void onUnbind() = 0;  // the adapter went away; the binding is dead
};

// An open adapter. Results are NDIS statuses (0 success).
class Binding {
 public:
  virtual ~Binding() = default;
  virtual uint32_t send(const Bytes& frame) = 0;
  virtual uint32_t query(uint32_t oid, Bytes* answer, uint32_t capacity) = 0;
  virtual uint32_t set(uint32_t oid, const Bytes& data) = 0;
};

class NetworkLayer {
 public:
  virtual ~NetworkLayer() = default;
  // The adapters bound now, names as NDIS gave them (UTF-8), in binding order.
  virtual std::vector<std::string> adapters() = 0;
  // Whether adapters can come at all (the layer's driver runs in this process).
  virtual bool running() { return true; }
  // Called (on any thread) whenever the list changes; empty to remove.
  virtual void setAdapterListener(std::function<void()> listener) = 0;
  // Attaches a sink to an adapter (name compared without regard to ASCII case). The
  // binding lives until detach; null when the adapter is not bound or has a sink already.
  virtual std::shared_ptr<Binding> attach(const std::string& adapter, BindingSink* sink) = 0;
  // Detaches the sink; no sink call runs after this returns.
  virtual void detach(const std::shared_ptr<Binding>& binding) = 0;
};

}  // namespace plat::kit

KV_EXPORTS_END

// The table acInitialize takes: a network layer.
struct AC_NETWORK_LAYER {
  plat::kit::NetworkLayer* layer;
};
