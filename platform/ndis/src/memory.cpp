// Strings, tagged memory and lookaside lists.
//
// Every block of tagged memory is recorded with its length and tag, so tests can check
// that a driver frees what it allocates and a free of a foreign pointer is caught.
#include <cstdlib>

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

}  // namespace
}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

namespace plat::ndis {

size_t TaggedMemoryInUse(ULONG tag) {
  std::lock_guard<std::mutex> lock(g_memMu);
  size_t total = 0;
  for (auto& [p, b] : blocks())
    if (tag == 0 || b.tag == tag) total += b.length;
  return total;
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
}

VOID NdisDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  if (Lookaside == nullptr) return;
  ULONG allocated = __atomic_load_n(&Lookaside->TotalAllocates, __ATOMIC_SEQ_CST);
  ULONG freed = __atomic_load_n(&Lookaside->TotalFrees, __ATOMIC_SEQ_CST);
  if (allocated != freed)
    Diag("NdisDeleteNPagedLookasideList: " + std::to_string(allocated - freed) + " blocks tagged " +
         tagText(Lookaside->Tag) + " still out");
}

PVOID NdisAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  if (Lookaside == nullptr || Lookaside->Allocate == nullptr) return nullptr;
  PVOID p = nullptr;
  if (!AllocationRefused(Lookaside->Tag, Lookaside->Size))
    p = Lookaside->Allocate(NonPagedPool, Lookaside->Size, Lookaside->Tag);
  if (p == nullptr) {
    __atomic_add_fetch(&Lookaside->AllocateMisses, 1, __ATOMIC_SEQ_CST);
    return nullptr;
  }
  __atomic_add_fetch(&Lookaside->TotalAllocates, 1, __ATOMIC_SEQ_CST);
  return p;
}

VOID NdisFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  if (Lookaside == nullptr || Entry == nullptr) return;
  __atomic_add_fetch(&Lookaside->TotalFrees, 1, __ATOMIC_SEQ_CST);
  Lookaside->Free(Entry);
}
