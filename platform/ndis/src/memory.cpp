// Strings, tagged memory and lookaside lists.
//
// Every block of tagged memory is recorded with its length and tag, so tests can check
// that a driver frees what it allocates and a free of a foreign pointer is caught.
// A lookaside list with the wrapper's own allocation keeps up to its depth of freed blocks
// (poisoned for the address sanitizer) and hands them out again without the memory table;
// its deletion frees them. It knows every block it handed out, so a block freed twice or a
// foreign one is refused rather than handed out again.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <unordered_set>

#include "internal.h"

namespace plat::ndis::detail {
namespace {

struct Block {
  UINT length;
  ULONG tag;
};

std::mutex g_memMu;
std::unordered_map<void*, Block>& blocks() {
  static auto* m = new std::unordered_map<void*, Block>;
  return *m;
}

char tagChar(ULONG tag, int i) {
  char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
  return (c >= 32 && c < 127) ? c : '?';
}

std::string tagText(ULONG tag) { return {tagChar(tag, 0), tagChar(tag, 1), tagChar(tag, 2), tagChar(tag, 3)}; }

PVOID lookasideDefaultAllocate(POOL_TYPE, SIZE_T bytes, ULONG tag) {
  PVOID p = nullptr;
  if (bytes > 0xFFFFFFFFu || NdisAllocateMemoryWithTag(&p, static_cast<UINT>(bytes), tag) != NDIS_STATUS_SUCCESS)
    return nullptr;
  return p;
}

VOID lookasideDefaultFree(PVOID buffer) { NdisFreeMemory(buffer, 0, 0); }

// The blocks a lookaside list made and has not given back to memory, each with whether it is
// out: open addressing keyed by address (linear probing, removal by shifting the entries
// behind back), so a block taken or given back costs no node allocation and no pointer chase.
class BlockStates {
 public:
  // Whether `p` is out, or null when the list did not make it.
  bool* find(void* p) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(p);; i = (i + 1) & mask()) {
      if (slots_[i].key == p) return &slots_[i].out;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  void put(void* p, bool out) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    for (size_t i = home(p);; i = (i + 1) & mask()) {
      if (slots_[i].key == p) {
        slots_[i].out = out;
        return;
      }
      if (slots_[i].key == nullptr) {
        slots_[i] = Slot{p, out};
        ++used_;
        return;
      }
    }
  }
  void erase(void* p) {
    if (slots_.empty()) return;
    size_t hole = home(p);
    while (slots_[hole].key != p) {
      if (slots_[hole].key == nullptr) return;
      hole = (hole + 1) & mask();
    }
    slots_[hole] = Slot{};
    --used_;
    // The entries behind the hole that could not sit in it move back into it.
    for (size_t j = (hole + 1) & mask(); slots_[j].key != nullptr; j = (j + 1) & mask()) {
      const size_t k = home(slots_[j].key);
      const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      slots_[j] = Slot{};
      hole = j;
    }
  }

 private:
  struct Slot {
    void* key = nullptr;
    bool out = false;
  };
  size_t mask() const { return slots_.size() - 1; }
  size_t home(void* p) const {
    return size_t(((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    bits_ = old.empty() ? 6 : bits_ + 1;
    slots_.assign(size_t(1) << bits_, Slot{});
    used_ = 0;
    for (const Slot& s : old)
      if (s.key) put(s.key, s.out);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  unsigned bits_ = 0;
};

// The freed blocks a lookaside list keeps (its ListObject).
struct LookasideCache {
  TinyLock lock;
  ULONG tag = 0;
  ULONG size = 0;
  size_t depth = 0;
  std::vector<void*> blocks;               // free, kept
  BlockStates known;                       // every block made and not freed: true while out
};
constexpr size_t kDefaultDepth = 128;

LookasideCache* cacheOf(PNPAGED_LOOKASIDE_LIST list) { return static_cast<LookasideCache*>(list->ListObject); }

// The live caches: the blocks they keep were freed by their driver and do not count as in use.
std::mutex g_cachesMu;
std::unordered_set<LookasideCache*>& caches() {
  static auto* s = new std::unordered_set<LookasideCache*>;
  return *s;
}

}  // namespace
}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

namespace plat::ndis {

size_t TaggedMemoryInUse(ULONG tag) {
  size_t kept = 0;
  {
    std::lock_guard<std::mutex> lock(g_cachesMu);
    for (LookasideCache* c : caches()) {
      std::lock_guard<TinyLock> cacheLock(c->lock);
      if (tag == 0 || c->tag == tag) kept += c->blocks.size() * c->size;
    }
  }
  std::lock_guard<std::mutex> lock(g_memMu);
  size_t total = 0;
  for (auto& [p, b] : blocks())
    if (tag == 0 || b.tag == tag) total += b.length;
  return total > kept ? total - kept : 0;
}

}  // namespace plat::ndis

VOID NdisInitUnicodeString(PNDIS_STRING Destination, PCWSTR Source) {
  if (Destination == nullptr) return;
  size_t n = 0;
  if (Source)
    while (Source[n]) ++n;
  Destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  Destination->MaximumLength = static_cast<USHORT>(Source ? (n + 1) * sizeof(WCHAR) : 0);
  Destination->Buffer = const_cast<PWSTR>(Source);
}

VOID NdisInitAnsiString(PANSI_STRING Destination, LPCSTR Source) {
  if (Destination == nullptr) return;
  size_t n = Source ? std::strlen(Source) : 0;
  Destination->Length = static_cast<USHORT>(n);
  Destination->MaximumLength = static_cast<USHORT>(Source ? n + 1 : 0);
  Destination->Buffer = const_cast<PCHAR>(Source);
}

BOOLEAN NdisEqualString(PNDIS_STRING String1, PNDIS_STRING String2, BOOLEAN CaseInsensitive) {
  std::u16string a = FromNdisString(String1), b = FromNdisString(String2);
  if (CaseInsensitive) return NamesEqual(a, b) ? TRUE : FALSE;
  return a == b ? TRUE : FALSE;
}

NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag) {
  if (VirtualAddress == nullptr) return NDIS_STATUS_FAILURE;
  *VirtualAddress = nullptr;
  if (Length == 0 || AllocationRefused(Tag, Length)) return NDIS_STATUS_FAILURE;
  void* p = std::malloc(Length);
  if (p == nullptr) return NDIS_STATUS_FAILURE;
  {
    std::lock_guard<std::mutex> lock(g_memMu);
    blocks()[p] = Block{Length, Tag};
  }
  *VirtualAddress = p;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisAllocateMemory(PVOID* VirtualAddress, UINT Length, UINT MemoryFlags,
                               NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress) {
  (void)MemoryFlags;
  (void)HighestAcceptableAddress;
  return NdisAllocateMemoryWithTag(VirtualAddress, Length, 0x5349444E);  // "NDIS"
}

VOID NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags) {
  (void)MemoryFlags;
  if (VirtualAddress == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_memMu);
    auto it = blocks().find(VirtualAddress);
    if (it == blocks().end()) {
      Diag("NdisFreeMemory: a pointer the wrapper did not allocate (or freed twice)");
      return;
    }
    if (Length != 0 && Length != it->second.length)
      Diag("NdisFreeMemory: length " + std::to_string(Length) + " for a block of " + std::to_string(it->second.length) +
           " bytes tagged " + tagText(it->second.tag));
    blocks().erase(it);
  }
  std::free(VirtualAddress);
}

VOID NdisInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                       PFREE_FUNCTION Free, ULONG Flags, ULONG Size, ULONG Tag, USHORT Depth) {
  (void)Flags;
  if (Lookaside == nullptr) return;
  NdisZeroMemory(Lookaside, sizeof(*Lookaside));
  Lookaside->Allocate = Allocate ? Allocate : lookasideDefaultAllocate;
  Lookaside->Free = Free ? Free : lookasideDefaultFree;
  Lookaside->Size = Size;
  Lookaside->Tag = Tag;
  Lookaside->Depth = Depth;
  // A driver's own allocation functions see every allocation and free.
  if (Allocate == nullptr && Free == nullptr && Size != 0) {
    auto* cache = new (std::nothrow) LookasideCache;
    if (cache) {
      cache->tag = Tag;
      cache->size = Size;
      cache->depth = Depth ? Depth : kDefaultDepth;
      cache->blocks.reserve(cache->depth);
      Lookaside->ListObject = cache;
      std::lock_guard<std::mutex> lock(g_cachesMu);
      caches().insert(cache);
    }
  }
}

VOID NdisDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  if (Lookaside == nullptr) return;
  ULONG allocated = __atomic_load_n(&Lookaside->TotalAllocates, __ATOMIC_SEQ_CST);
  ULONG freed = __atomic_load_n(&Lookaside->TotalFrees, __ATOMIC_SEQ_CST);
  if (allocated != freed)
    Diag("NdisDeleteNPagedLookasideList: " + std::to_string(allocated - freed) + " blocks tagged " +
         tagText(Lookaside->Tag) + " still out");
  if (LookasideCache* cache = cacheOf(Lookaside)) {
    Lookaside->ListObject = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_cachesMu);
      caches().erase(cache);
    }
    for (void* block : cache->blocks) {
      ASAN_UNPOISON_MEMORY_REGION(block, Lookaside->Size);
      Lookaside->Free(block);
    }
    delete cache;  // blocks still out go to the memory table's free when they come back
  }
}

PVOID NdisAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  if (Lookaside == nullptr || Lookaside->Allocate == nullptr) return nullptr;
  PVOID p = nullptr;
  if (!AllocationRefused(Lookaside->Tag, Lookaside->Size)) {
    LookasideCache* cache = cacheOf(Lookaside);
    if (cache) {
      std::lock_guard<TinyLock> lock(cache->lock);
      if (!cache->blocks.empty()) {
        p = cache->blocks.back();
        cache->blocks.pop_back();
        cache->known.put(p, true);
      }
    }
    if (p) {
      ASAN_UNPOISON_MEMORY_REGION(p, Lookaside->Size);
    } else {
      p = Lookaside->Allocate(NonPagedPool, Lookaside->Size, Lookaside->Tag);
      if (p && cache) {
        std::lock_guard<TinyLock> lock(cache->lock);
        cache->known.put(p, true);
      }
    }
  }
  if (p == nullptr) {
    __atomic_add_fetch(&Lookaside->AllocateMisses, 1, __ATOMIC_SEQ_CST);
    return nullptr;
  }
  __atomic_add_fetch(&Lookaside->TotalAllocates, 1, __ATOMIC_SEQ_CST);
  return p;
}

VOID NdisFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  if (Lookaside == nullptr || Entry == nullptr) return;
  if (LookasideCache* cache = cacheOf(Lookaside)) {
    {
      std::lock_guard<TinyLock> lock(cache->lock);
      bool* out = cache->known.find(Entry);
      if (out == nullptr || !*out) {
        Diag("NdisFreeToNPagedLookasideList: a block the list did not hand out (or freed twice)");
        return;
      }
      __atomic_add_fetch(&Lookaside->TotalFrees, 1, __ATOMIC_SEQ_CST);
      if (cache->blocks.size() < cache->depth) {
        *out = false;
        ASAN_POISON_MEMORY_REGION(Entry, Lookaside->Size);
        cache->blocks.push_back(Entry);
        return;
      }
      cache->known.erase(Entry);
    }
    Lookaside->Free(Entry);
    return;
  }
  __atomic_add_fetch(&Lookaside->TotalFrees, 1, __ATOMIC_SEQ_CST);
  Lookaside->Free(Entry);
}
