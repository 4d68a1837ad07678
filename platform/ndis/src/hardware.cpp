// The card's hardware as a driver sees it: resources, memory and port ranges with register
// access routed to the card model, shared memory with 32-bit bus addresses, map registers
// and PCI configuration space; and the bus a card model talks back through.
//
// Mapped memory ranges are host memory the wrapper allocates (page-aligned, zeroed): plain
// loads and copies of the driver use it and the card sees it through CardBus::MappedView,
// while READ_REGISTER_* and WRITE_REGISTER_* at addresses inside it go to the card's
// registers. Port ranges are reserved address space that cannot be touched directly.
// Shared memory gets bus addresses from one 32-bit bus space per process (first fit,
// page granular, from 0x00100000), so the card model can turn a bus address back into
// host memory.
#include <sys/mman.h>

#include <cstdlib>
#include <shared_mutex>

#include "internal.h"
#include "plat/ceddk.h"

namespace plat::ndis::detail {

void SetAdapterInterruptLine(const std::shared_ptr<Adapter>& adapter, bool raised);

namespace {

constexpr ULONG kPage = 4096;
constexpr ULONG kBusStart = 0x00100000u;
constexpr ULONG kBusEnd = 0xFFF00000u;

// Rounds a byte count up to whole pages: 1 and 4096 both give 4096, 4097 gives 8192.
ULONG roundPages(ULONGLONG n) { return static_cast<ULONG>((n + kPage - 1) / kPage * kPage); }

// Keyed in mappings() by the host address given to the driver. The length is the one asked for,
// not the page-rounded one, so the unused tail of the last page doesn't count as registers.
struct IoMapping {
  ULONG length;
  ULONGLONG physical;
  // Compared to find an adapter's entries and not dereferenced, so it doesn't keep the adapter
  // alive. The shared card pointer below does keep the card model alive while the mapping exists.
  Adapter* owner;
  std::shared_ptr<CardModel> card;
  void* memory;
};

// count bounds the lookups, while reserved is the page-rounded size that munmap needs later.
struct PortRange {
  ULONG count;
  ULONG firstPort;
  size_t reserved;
  Adapter* owner;
  std::shared_ptr<CardModel> card;
};

// Guards both mappings() and ports(). Register and port accesses take it shared and so don't block
// one another; adding or removing a range takes it exclusively.
std::shared_mutex g_ioMu;
// Moved on at every change of the mappings (under g_ioMu held exclusively).
std::atomic<uint64_t> g_mappingGeneration{1};
std::map<uintptr_t, IoMapping>& mappings() {
  static auto* m = new std::map<uintptr_t, IoMapping>;
  return *m;
}
std::map<uintptr_t, PortRange>& ports() {
  static auto* m = new std::map<uintptr_t, PortRange>;
  return *m;
}

struct SharedBlock {
  void* host;
  ULONG length;     // as asked
  ULONG allocated;  // whole pages
  Adapter* owner;
};

// Guards sharedBlocks() and freeBus() together, so a range of bus addresses is not seen as both
// free and in use.
std::mutex g_busMu;
// Counts the shared blocks freed (under g_busMu), so a bus's last resolved block is known to
// be current without the lock.
std::atomic<uint64_t> g_busGeneration{0};
std::map<ULONG, SharedBlock>& sharedBlocks() {
  static auto* m = new std::map<ULONG, SharedBlock>;
  return *m;
}
// Free bus ranges as start to length. They don't overlap, and neighbours that touch are merged by
// releaseBus. It begins as one range of 0xFFE00000 bytes starting at 0x00100000.
std::map<ULONG, ULONG>& freeBus() {
  static auto* m = new std::map<ULONG, ULONG>{{kBusStart, kBusEnd - kBusStart}};
  return *m;
}

// Takes the lowest free range that is large enough and puts the rest back. On a fresh space a
// request for 0x2000 returns 0x00100000 and leaves 0xFFDFE000 bytes free from 0x00102000. The
// caller holds g_busMu and passes whole pages, which keeps the starts page-aligned.
std::optional<ULONG> allocateBus(ULONG size) {
  for (auto it = freeBus().begin(); it != freeBus().end(); ++it) {
    if (it->second < size) continue;
    // Copied out first, because the erase below invalidates the iterator.
    ULONG start = it->first, left = it->second - size;
    freeBus().erase(it);
    if (left) freeBus()[start + size] = left;
    return start;
  }
  return std::nullopt;
}

// Gives a range back and merges it with free neighbours on either side; without that the space
// would break into pieces too small for large blocks. With 0x1000 bytes free at 0x100000 and
// another free range at 0x103000, releasing 0x2000 bytes at 0x101000 leaves a single range from
// 0x100000. The caller holds g_busMu.
void releaseBus(ULONG start, ULONG size) {
  auto next = freeBus().lower_bound(start);
  if (next != freeBus().end() && start + size == next->first) {
    size += next->second;
    next = freeBus().erase(next);
  }
  // Whether or not an entry was erased above, next is now the first free range after the released
  // one, so the entry before it is the only possible left neighbour.
  if (next != freeBus().begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += size;
      return;
    }
  }
  freeBus()[start] = size;
}

template <class Map>
typename Map::iterator containing(Map& m, uintptr_t address, size_t width,
                                  size_t (*length)(const typename Map::mapped_type&)) {
  // upper_bound gives the first range that starts after address; the one before it is the only
  // candidate, since ranges don't overlap. The full width has to fit: a 4-byte access at offset
  // 0xFE of a range 0x100 long is not found, a 2-byte one is.
  auto it = m.upper_bound(address);
  if (it == m.begin()) return m.end();
  --it;
  if (address + width > it->first + length(it->second)) return m.end();
  return it;
}
size_t mappingLength(const IoMapping& m) { return m.length; }
size_t portLength(const PortRange& p) { return p.count; }

// The mapping a thread's last register access found, with the generation of the mappings then:
// while that is unchanged, the thread's next access to the same mapping needs no lock.
struct CachedMapping {
  // Zero can't match, because g_mappingGeneration starts at 1, so a thread's first access takes
  // the locked path.
  uint64_t generation = 0;
  uintptr_t base = 0;
  ULONG length = 0;
  ULONGLONG physical = 0;
  // Weak, so that an idle thread's cache doesn't keep a card model alive after its mappings are
  // gone.
  std::weak_ptr<CardModel> card;
};
thread_local CachedMapping tl_mapping;

// A register access: the card and the physical address, when address lies in a mapping.
bool registerTarget(const volatile void* address, size_t width, std::shared_ptr<CardModel>* card, ULONGLONG* physical) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  CachedMapping& cached = tl_mapping;
  // The lower bound is tested first so that the subtraction can't wrap for an address below the
  // base.
  if (cached.generation == g_mappingGeneration.load(std::memory_order_acquire) && a >= cached.base &&
      a - cached.base + width <= cached.length) {
    // If the card model is gone, the cached entry is of no use and the search goes on under the
    // lock.
    if ((*card = cached.card.lock())) {
      *physical = cached.physical + (a - cached.base);
      return true;
    }
  }
  std::shared_lock<std::shared_mutex> lock(g_ioMu);
  auto it = containing(mappings(), a, width, mappingLength);
  if (it == mappings().end()) return false;
  *card = it->second.card;
  *physical = it->second.physical + (a - it->first);
  // Relaxed order is enough here: the generation changes only with g_ioMu held exclusively, and
  // the shared lock is held, so the number stored belongs to the mapping just found.
  cached.generation = g_mappingGeneration.load(std::memory_order_relaxed);
  cached.base = it->first;
  cached.length = it->second.length;
  cached.physical = it->second.physical;
  cached.card = it->second.card;
  return true;
}

// Turns the address inside a reserved range back into a port number. For a range registered from
// port 0x300, the base plus 4 gives port 0x304. Unlike registerTarget it keeps no cache and takes
// the shared lock for each access.
bool portTarget(uintptr_t address, size_t width, std::shared_ptr<CardModel>* card, ULONG* port) {
  std::shared_lock<std::shared_mutex> lock(g_ioMu);
  auto it = containing(ports(), address, width, portLength);
  if (it == ports().end()) return false;
  *card = it->second.card;
  *port = it->second.firstPort + static_cast<ULONG>(address - it->first);
  return true;
}

// An address outside the mappings is read as ordinary memory, so the register macros also work on
// shared memory or a driver's own variables. The lookup has released g_ioMu before the card is
// called, so the card may call MappedView from its handler. The local shared pointer keeps the
// card alive through the call.
ULONG readRegister(const volatile void* address, UINT width) {
  std::shared_ptr<CardModel> card;
  ULONGLONG physical;
  if (registerTarget(address, width, &card, &physical)) return card->ReadRegister(physical, width);
  switch (width) {
    case 1:
      return *static_cast<const volatile UCHAR*>(address);
    case 2:
      return *static_cast<const volatile USHORT*>(address);
    default:
      return *static_cast<const volatile ULONG*>(address);
  }
}

// The counterpart of readRegister, with the same lookup and the same fallback to a plain store.
// The card gets value together with the width, while the fallback cuts it to 1 or 2 bytes itself.
void writeRegister(volatile void* address, UINT width, ULONG value) {
  std::shared_ptr<CardModel> card;
  ULONGLONG physical;
  if (registerTarget(address, width, &card, &physical)) {
    card->WriteRegister(physical, width, value);
    return;
  }
  switch (width) {
    case 1:
      *static_cast<volatile UCHAR*>(address) = static_cast<UCHAR>(value);
      break;
    case 2:
      *static_cast<volatile USHORT*>(address) = static_cast<USHORT>(value);
      break;
    default:
      *static_cast<volatile ULONG*>(address) = value;
      break;
  }
}

// There is no fallback to memory as in readRegister: the address is only a key into ports(). An
// unknown address reads as all ones, which the narrower callers cut to 0xFF or 0xFFFF.
ULONG readPort(uintptr_t address, UINT width) {
  std::shared_ptr<CardModel> card;
  ULONG port;
  if (!portTarget(address, width, &card, &port)) {
    Diag("READ_PORT: an address outside every registered port range");
    return 0xFFFFFFFFu;
  }
  return card->ReadPort(port, width);
}

void writePort(uintptr_t address, UINT width, ULONG value) {
  std::shared_ptr<CardModel> card;
  ULONG port;
  if (!portTarget(address, width, &card, &port)) {
    Diag("WRITE_PORT: an address outside every registered port range");
    return;
  }
  card->WritePort(port, width, value);
}

// Null means either that the handle was refused or that the adapter has no card; callers treat
// both alike. adapterOut is set in either case, so it may hold an adapter although the result is
// null.
std::shared_ptr<CardModel> cardOf(NDIS_HANDLE handle, const char* caller,
                                  std::shared_ptr<Adapter>* adapterOut = nullptr) {
  auto adapter = AdapterFromHandle(handle, caller);
  if (adapterOut) *adapterOut = adapter;
  if (!adapter) return nullptr;
  return adapter->card;
}

// The bus handed to a card model.
class AdapterBus : public CardBus {
 public:
  // The adapter holds its bus by a shared pointer, so the bus holds the adapter weakly to avoid a
  // cycle that would keep both alive. The raw pointer serves only to match mapping owners.
  explicit AdapterBus(std::weak_ptr<Adapter> adapter, Adapter* raw) : adapter_(std::move(adapter)), raw_(raw) {}

  void SetInterruptLine(bool raised) override {
    if (detached_) return;
    if (auto a = adapter_.lock()) SetAdapterInterruptLine(a, raised);
  }

  // The card resolves the same blocks again and again (the control block, each frame's
  // buffer): the blocks found last are kept, one per page slot, while no shared block has
  // been freed since.
  void* ResolveBusAddress(ULONG busAddress, ULONG length) override {
    // Summed in 64 bits, so a block near the top of the 32-bit space can't wrap round and pass the
    // bounds tests.
    const ULONGLONG end = static_cast<ULONGLONG>(busAddress) + length;
    const uint64_t generation = g_busGeneration.load(std::memory_order_acquire);
    // The slot is the page number modulo 64: 0x00100000 is page 256 and uses slot 0, 0x00101000
    // uses slot 1, and 0x00140000 shares slot 0 with the first. A clash only costs the locked
    // lookup below. The reference is formed here, but the slot's contents are touched only under
    // lastLock_.
    Last& slot = last_[(busAddress >> 12) % kLastSlots];
    {
      std::lock_guard<TinyLock> lock(lastLock_);
      // The test of host is what rejects a slot not yet filled, because both its generation and
      // g_busGeneration start at 0.
      if (slot.host && slot.generation == generation && busAddress >= slot.base &&
          end <= static_cast<ULONGLONG>(slot.base) + slot.length)
        return static_cast<BYTE*>(slot.host) + (busAddress - slot.base);
    }
    std::lock_guard<std::mutex> lock(g_busMu);
    auto it = sharedBlocks().upper_bound(busAddress);
    if (it == sharedBlocks().begin()) return nullptr;
    --it;
    // Checked against the length the driver asked for, so the padding up to the page end doesn't
    // resolve. The range must lie in a single block, even if another one follows directly on the
    // bus.
    if (end > static_cast<ULONGLONG>(it->first) + it->second.length) return nullptr;
    {
      std::lock_guard<TinyLock> last(lastLock_);
      // The generation is read again under g_busMu, where no block can be freed, so it fits the
      // block found; the value read at the top may be older. The lock order is g_busMu, then
      // lastLock_; the fast path has dropped lastLock_ by now.
      slot = Last{g_busGeneration.load(std::memory_order_acquire), it->first, it->second.length, it->second.host};
    }
    return static_cast<BYTE*>(it->second.host) + (busAddress - it->first);
  }

  // An unchanged value means that no shared block was freed in between, so host pointers resolved
  // earlier still hold. New allocations don't change it.
  uint64_t SharedMemoryGeneration() override { return g_busGeneration.load(std::memory_order_acquire); }

  // Searches one by one, because the map is ordered by host address and not by physical address.
  // Only this adapter's mappings count, and the range asked for must fit within one of them;
  // otherwise the result is null. The pointer lasts only as long as the driver keeps the mapping.
  void* MappedView(ULONGLONG physicalAddress, ULONG length) override {
    std::shared_lock<std::shared_mutex> lock(g_ioMu);
    for (auto& [base, m] : mappings()) {
      if (m.owner != raw_) continue;
      if (physicalAddress >= m.physical && physicalAddress + length <= m.physical + m.length)
        return static_cast<BYTE*>(m.memory) + (physicalAddress - m.physical);
    }
    return nullptr;
  }

  // Stops interrupt line changes from reaching the adapter. Address lookups don't consult the
  // flag.
  void detach() { detached_ = true; }

 private:
  std::weak_ptr<Adapter> adapter_;
  Adapter* raw_;
  std::atomic<bool> detached_{false};
  struct Last {
    uint64_t generation = 0;
    ULONG base = 0;
    ULONG length = 0;
    void* host = nullptr;
  };
  static constexpr size_t kLastSlots = 64;
  TinyLock lastLock_;
  Last last_[kLastSlots];
};

}  // namespace

std::shared_ptr<CardBus> MakeAdapterBus(const std::shared_ptr<Adapter>& adapter) {
  return std::make_shared<AdapterBus>(adapter, adapter.get());
}

// The cast is unchecked, so bus must come from MakeAdapterBus and must not be null.
void DetachAdapterBus(const std::shared_ptr<CardBus>& bus) { static_cast<AdapterBus*>(bus.get())->detach(); }

// Takes back what the driver left behind, matching entries by owner. Entries leave the tables
// under the lock, while the memory is released and the diagnostics are written after it is
// dropped. The three locks are taken one after another, never nested.
void ReleaseAdapterHardware(const std::shared_ptr<Adapter>& adapter) {
  std::string name = plat::ToUtf8(adapter->name);
  Adapter* raw = adapter.get();
  std::vector<void*> memories;
  std::vector<std::pair<void*, size_t>> reservations;
  {
    std::unique_lock<std::shared_mutex> lock(g_ioMu);
    for (auto it = mappings().begin(); it != mappings().end();) {
      if (it->second.owner == raw) {
        memories.push_back(it->second.memory);
        it = mappings().erase(it);
        // Moved on before the memory is freed below, so no thread's cached mapping can match a
        // later allocation at the same address.
        g_mappingGeneration.fetch_add(1, std::memory_order_release);
      } else {
        ++it;
      }
    }
    for (auto it = ports().begin(); it != ports().end();) {
      if (it->second.owner == raw) {
        reservations.emplace_back(reinterpret_cast<void*>(it->first), it->second.reserved);
        it = ports().erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!memories.empty()) Diag(name + ": " + std::to_string(memories.size()) + " I/O mappings left mapped");
  for (void* m : memories) std::free(m);
  if (!reservations.empty()) Diag(name + ": " + std::to_string(reservations.size()) + " port ranges left registered");
  for (auto& [p, n] : reservations) munmap(p, n);
  std::vector<void*> blocks;
  {
    std::lock_guard<std::mutex> lock(g_busMu);
    for (auto it = sharedBlocks().begin(); it != sharedBlocks().end();) {
      if (it->second.owner == raw) {
        blocks.push_back(it->second.host);
        // Must come before the erase, which destroys the start and size it reads.
        releaseBus(it->first, it->second.allocated);
        it = sharedBlocks().erase(it);
        g_busGeneration.fetch_add(1, std::memory_order_release);
      } else {
        ++it;
      }
    }
  }
  if (!blocks.empty()) Diag(name + ": " + std::to_string(blocks.size()) + " shared memory blocks left allocated");
  for (void* b : blocks) std::free(b);
  // Clearing the assigned resources frees the lists handed out by NdisMPciAssignResources, so a
  // driver's pointer to one is good only until here.
  std::lock_guard<std::mutex> lock(adapter->mu);
  if (adapter->mapRegisters) Diag(name + ": map registers left allocated");
  adapter->mapRegisters = false;
  adapter->assignedResources.clear();
}

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

namespace plat::ndis {

// Adds up the lengths asked for, not the pages used: a 100-byte block counts as 100, although it
// takes 4096 bytes of bus space.
size_t SharedMemoryInUse() {
  std::lock_guard<std::mutex> lock(g_busMu);
  size_t total = 0;
  for (auto& [bus, block] : sharedBlocks()) total += block.length;
  return total;
}

}  // namespace plat::ndis

VOID NdisMQueryAdapterResources(PNDIS_STATUS Status, NDIS_HANDLE WrapperConfigurationContext,
                                PNDIS_RESOURCE_LIST ResourceList, PUINT BufferSize) {
  // Without Status nothing can be reported, so nothing is done. Otherwise failure is set in
  // advance and the early returns below need not set it.
  if (Status == nullptr) return;
  *Status = NDIS_STATUS_FAILURE;
  auto context = Handles().find<ConfigContext>(WrapperConfigurationContext, Kind::ConfigContext);
  auto adapter = context ? context->adapter.lock() : nullptr;
  if (!adapter || !adapter->card || BufferSize == nullptr) return;
  auto descriptors = adapter->card->Resources();
  // Room for at least one descriptor is required even when the card has none, so zero and one
  // descriptors need the same size.
  size_t need = offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) +
                std::max<size_t>(descriptors.size(), 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  // A driver can call first with no buffer or a small one, read the needed size from BufferSize,
  // and call again. The list itself is untouched on this path.
  if (ResourceList == nullptr || *BufferSize < need) {
    *BufferSize = static_cast<UINT>(need);
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  ResourceList->Version = 1;
  ResourceList->Revision = 1;
  ResourceList->Count = static_cast<ULONG>(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) ResourceList->PartialDescriptors[i] = descriptors[i];
  *BufferSize = static_cast<UINT>(need);
  *Status = NDIS_STATUS_SUCCESS;
}

// Returns the card's resources in a list that the adapter owns: the driver must not free it, and
// it stays valid until ReleaseAdapterHardware. Each successful call makes a new list and keeps the
// earlier ones.
NDIS_STATUS NdisMPciAssignResources(NDIS_HANDLE MiniportHandle, ULONG SlotNumber,
                                    PNDIS_RESOURCE_LIST* AssignedResources) {
  (void)SlotNumber;
  if (AssignedResources) *AssignedResources = nullptr;
  std::shared_ptr<Adapter> adapter;
  auto card = cardOf(MiniportHandle, "NdisMPciAssignResources", &adapter);
  if (!card || AssignedResources == nullptr) return NDIS_STATUS_FAILURE;
  auto descriptors = card->Resources();
  size_t size = offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) +
                std::max<size_t>(descriptors.size(), 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  auto* list = static_cast<PNDIS_RESOURCE_LIST>(std::calloc(1, size));
  if (list == nullptr) return NDIS_STATUS_RESOURCES;
  list->Version = 1;
  list->Revision = 1;
  list->Count = static_cast<ULONG>(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) list->PartialDescriptors[i] = descriptors[i];
  std::lock_guard<std::mutex> lock(adapter->mu);
  // The deleter has to be std::free to match the calloc above.
  adapter->assignedResources.emplace_back(list, std::free);
  *AssignedResources = list;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMRegisterIoPortRange(PVOID* PortOffset, NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort,
                                     UINT NumberOfPorts) {
  if (PortOffset) *PortOffset = nullptr;
  std::shared_ptr<Adapter> adapter;
  auto card = cardOf(MiniportAdapterHandle, "NdisMRegisterIoPortRange", &adapter);
  if (!card || PortOffset == nullptr || NumberOfPorts == 0) return NDIS_STATUS_RESOURCE_CONFLICT;
  size_t reserved = roundPages(NumberOfPorts);
  // Reserving pages yields addresses that nothing else in the process uses, so they can serve as
  // unique keys. With no access rights, a driver that dereferences one faults instead of silently
  // reading memory.
  void* base = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return NDIS_STATUS_RESOURCES;
  {
    std::unique_lock<std::shared_mutex> lock(g_ioMu);
    ports()[reinterpret_cast<uintptr_t>(base)] = PortRange{NumberOfPorts, InitialPort, reserved, adapter.get(), card};
  }
  *PortOffset = base;
  return NDIS_STATUS_SUCCESS;
}

// Only PortOffset identifies the range, and it must be the exact base returned at registration; an
// address further inside is reported as unknown.
VOID NdisMDeregisterIoPortRange(NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort, UINT NumberOfPorts,
                                PVOID PortOffset) {
  (void)MiniportAdapterHandle;
  (void)InitialPort;
  (void)NumberOfPorts;
  size_t reserved = 0;
  {
    std::unique_lock<std::shared_mutex> lock(g_ioMu);
    auto it = ports().find(reinterpret_cast<uintptr_t>(PortOffset));
    if (it == ports().end()) {
      Diag("NdisMDeregisterIoPortRange: no such port range");
      return;
    }
    reserved = it->second.reserved;
    ports().erase(it);
  }
  // Unmapped only after the entry is gone. The other way round, a registration on another thread
  // could be given the same address and then lose its new entry to the erase.
  munmap(PortOffset, reserved);
}

NDIS_STATUS NdisMMapIoSpace(PVOID* VirtualAddress, NDIS_HANDLE MiniportAdapterHandle,
                            NDIS_PHYSICAL_ADDRESS PhysicalAddress, UINT Length) {
  if (VirtualAddress) *VirtualAddress = nullptr;
  std::shared_ptr<Adapter> adapter;
  auto card = cardOf(MiniportAdapterHandle, "NdisMMapIoSpace", &adapter);
  if (!card || VirtualAddress == nullptr || Length == 0) return NDIS_STATUS_RESOURCE_CONFLICT;
  // aligned_alloc is given a size that is a multiple of the alignment, hence the rounding here
  // while the table keeps Length as asked.
  void* memory = std::aligned_alloc(kPage, roundPages(Length));
  if (memory == nullptr) return NDIS_STATUS_RESOURCES;
  std::memset(memory, 0, roundPages(Length));
  {
    std::unique_lock<std::shared_mutex> lock(g_ioMu);
    mappings()[reinterpret_cast<uintptr_t>(memory)] =
        IoMapping{Length, static_cast<ULONGLONG>(PhysicalAddress.QuadPart), adapter.get(), card, memory};
    // A new mapping also moves the generation on, so threads look up their next register access
    // under the lock again and refill their cache.
    g_mappingGeneration.fetch_add(1, std::memory_order_release);
  }
  *VirtualAddress = memory;
  return NDIS_STATUS_SUCCESS;
}

// VirtualAddress must be the start of the mapping; Length is ignored. The entry is removed and the
// generation moved on before the memory is freed, so a reused address is not taken for the old
// registers.
VOID NdisMUnmapIoSpace(NDIS_HANDLE MiniportAdapterHandle, PVOID VirtualAddress, UINT Length) {
  (void)MiniportAdapterHandle;
  (void)Length;
  {
    std::unique_lock<std::shared_mutex> lock(g_ioMu);
    auto it = mappings().find(reinterpret_cast<uintptr_t>(VirtualAddress));
    if (it == mappings().end()) {
      Diag("NdisMUnmapIoSpace: no mapping at that address");
      return;
    }
    mappings().erase(it);
    g_mappingGeneration.fetch_add(1, std::memory_order_release);
  }
  std::free(VirtualAddress);
}

VOID NdisMAllocateSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached, PVOID* VirtualAddress,
                               PNDIS_PHYSICAL_ADDRESS PhysicalAddress) {
  (void)Cached;
  // There is no status to return, so a failure shows as a null virtual address and a zero bus
  // address. Zero can't be a real block, as bus space starts at 0x00100000.
  if (VirtualAddress) *VirtualAddress = nullptr;
  if (PhysicalAddress) PhysicalAddress->QuadPart = 0;
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMAllocateSharedMemory");
  if (!adapter || VirtualAddress == nullptr || PhysicalAddress == nullptr || Length == 0) return;
  if (AllocationRefused(0, Length)) return;
  ULONG size = roundPages(Length);
  void* host = std::aligned_alloc(kPage, size);
  if (host == nullptr) return;
  std::memset(host, 0, size);
  // Held from the choice of the bus address until the block is in the table, so other threads
  // don't see one without the other.
  std::lock_guard<std::mutex> lock(g_busMu);
  auto bus = allocateBus(size);
  if (!bus) {
    std::free(host);
    return;
  }
  // g_busGeneration stays as it is: a new block can't make an already cached one stale, only a
  // free can.
  sharedBlocks()[*bus] = SharedBlock{host, Length, size, adapter.get()};
  *VirtualAddress = host;
  PhysicalAddress->LowPart = *bus;
  PhysicalAddress->HighPart = 0;
}

VOID NdisMFreeSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached, PVOID VirtualAddress,
                           NDIS_PHYSICAL_ADDRESS PhysicalAddress) {
  (void)MiniportAdapterHandle;
  (void)Cached;
  void* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_busMu);
    auto it = sharedBlocks().find(PhysicalAddress.LowPart);
    // Both addresses must name the same block, and the bus address must be its start. Otherwise
    // nothing is freed.
    if (PhysicalAddress.HighPart != 0 || it == sharedBlocks().end() || it->second.host != VirtualAddress) {
      Diag("NdisMFreeSharedMemory: no shared block with that address");
      return;
    }
    // A wrong length is only noted; the size recorded at allocation decides what is given back.
    if (Length != it->second.length) Diag("NdisMFreeSharedMemory: length differs from the allocation");
    host = it->second.host;
    releaseBus(it->first, it->second.allocated);
    sharedBlocks().erase(it);
    // Moved on before the memory is freed, so later calls of ResolveBusAddress don't take this
    // block from their slots.
    g_busGeneration.fetch_add(1, std::memory_order_release);
  }
  std::free(host);
}

// Map registers are just a flag on the adapter: the amounts asked for are ignored, and a second
// call fails with NDIS_STATUS_RESOURCES until NdisMFreeMapRegisters clears it.
NDIS_STATUS NdisMAllocateMapRegisters(NDIS_HANDLE MiniportAdapterHandle, UINT DmaChannel, UCHAR DmaSize,
                                      ULONG BaseMapRegistersNeeded, ULONG MaximumPhysicalMapping) {
  (void)DmaChannel;
  (void)DmaSize;
  (void)BaseMapRegistersNeeded;
  (void)MaximumPhysicalMapping;
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMAllocateMapRegisters");
  if (!adapter) return NDIS_STATUS_FAILURE;
  std::lock_guard<std::mutex> lock(adapter->mu);
  if (adapter->mapRegisters) return NDIS_STATUS_RESOURCES;
  adapter->mapRegisters = true;
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMFreeMapRegisters(NDIS_HANDLE MiniportAdapterHandle) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMFreeMapRegisters");
  if (!adapter) return;
  std::lock_guard<std::mutex> lock(adapter->mu);
  adapter->mapRegisters = false;
}

// The slot number is ignored, since the handle already leads to one card. The result is whatever
// the card reports, or 0 when there is no card or no buffer.
ULONG NdisReadPciSlotInformation(NDIS_HANDLE NdisAdapterHandle, ULONG SlotNumber, ULONG Offset, PVOID Buffer,
                                 ULONG Length) {
  (void)SlotNumber;
  auto card = cardOf(NdisAdapterHandle, "NdisReadPciSlotInformation");
  if (!card || Buffer == nullptr) return 0;
  return card->ReadPciConfig(Offset, Buffer, Length);
}

ULONG NdisWritePciSlotInformation(NDIS_HANDLE NdisAdapterHandle, ULONG SlotNumber, ULONG Offset, PVOID Buffer,
                                  ULONG Length) {
  (void)SlotNumber;
  auto card = cardOf(NdisAdapterHandle, "NdisWritePciSlotInformation");
  if (!card || Buffer == nullptr) return 0;
  return card->WritePciConfig(Offset, Buffer, Length);
}

// With a null Data the port isn't read at all, so the card doesn't see the access.
VOID NdisRawReadPortUchar(ULONG_PTR Port, PUCHAR Data) {
  if (Data) *Data = static_cast<UCHAR>(readPort(Port, 1));
}
VOID NdisRawReadPortUshort(ULONG_PTR Port, PUSHORT Data) {
  if (Data) *Data = static_cast<USHORT>(readPort(Port, 2));
}
VOID NdisRawReadPortUlong(ULONG_PTR Port, PULONG Data) {
  if (Data) *Data = readPort(Port, 4);
}
VOID NdisRawWritePortUchar(ULONG_PTR Port, UCHAR Data) { writePort(Port, 1, Data); }
VOID NdisRawWritePortUshort(ULONG_PTR Port, USHORT Data) { writePort(Port, 2, Data); }
VOID NdisRawWritePortUlong(ULONG_PTR Port, ULONG Data) { writePort(Port, 4, Data); }

// The access width comes from the function's type and is passed on to the card, so one 4-byte read
// reaches it as a single access and not as four.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register) { return static_cast<UCHAR>(readRegister(Register, 1)); }
USHORT READ_REGISTER_USHORT(volatile USHORT* Register) { return static_cast<USHORT>(readRegister(Register, 2)); }
ULONG READ_REGISTER_ULONG(volatile ULONG* Register) { return readRegister(Register, 4); }
VOID WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value) { writeRegister(Register, 1, Value); }
VOID WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value) { writeRegister(Register, 2, Value); }
VOID WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value) { writeRegister(Register, 4, Value); }

// Port is a pointer in type only: it is turned back into a number for the lookup and is not
// dereferenced. It must lie within a range from NdisMRegisterIoPortRange, as for the NdisRaw
// functions above.
UCHAR READ_PORT_UCHAR(volatile UCHAR* Port) {
  return static_cast<UCHAR>(readPort(reinterpret_cast<uintptr_t>(Port), 1));
}
USHORT READ_PORT_USHORT(volatile USHORT* Port) {
  return static_cast<USHORT>(readPort(reinterpret_cast<uintptr_t>(Port), 2));
}
ULONG READ_PORT_ULONG(volatile ULONG* Port) { return readPort(reinterpret_cast<uintptr_t>(Port), 4); }
VOID WRITE_PORT_UCHAR(volatile UCHAR* Port, UCHAR Value) { writePort(reinterpret_cast<uintptr_t>(Port), 1, Value); }
VOID WRITE_PORT_USHORT(volatile USHORT* Port, USHORT Value) { writePort(reinterpret_cast<uintptr_t>(Port), 2, Value); }
VOID WRITE_PORT_ULONG(volatile ULONG* Port, ULONG Value) { writePort(reinterpret_cast<uintptr_t>(Port), 4, Value); }
