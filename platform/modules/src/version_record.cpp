// Version records of binaries: found in the ELF section ".kv_version", or by the marker in
// files of other formats.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "internal.h"
#include "plat/byteorder.h"
#include "plat/elf_section.h"

namespace plat::modi {
namespace {

// Reads version records and named sections straight from binaries on disk, without loading them.
// ReadVersionRecord sends ELF files through findSection and fromElf, and files of other formats
// through a search for the marker. ReadElfSection shares the ELF part but returns raw bytes.
// FileVersionOfAddress first finds which loaded object holds an address and then reads that
// object's file. Sizes and offsets come from the file, so they are checked or capped before they
// are used to index or allocate.
constexpr char kMarker[] = "KOVANE-FILE-VERSION";  // with its NUL: 20 bytes
constexpr size_t kMarkerSize = sizeof kMarker;
constexpr size_t kRecordSize = 32;
constexpr char kSection[] = ".kv_version";
// Caps the memory taken for a section name table whose size the file itself states.
constexpr size_t kMaxSectionNames = 1 << 20;

// Owns the descriptor and closes it once, hence no copying. A failed open shows only through ok(),
// which callers check first.
class Fd {
 public:
  explicit Fd(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  bool ok() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Reads exactly n bytes at off.
  bool read(void* buf, size_t n, uint64_t off) const {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(off));
      if (r < 0 && errno == EINTR) continue;
      // 0 means the end of the file, so a range reaching past it fails as a whole and buf may be
      // partly filled.
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
      off += static_cast<uint64_t>(r);
    }
    return true;
  }

 private:
  int fd_;
};

// A record: the marker, four words, four zero bytes.
std::optional<FileVersion> parseRecord(const unsigned char* r) {
  // r must point to 32 readable bytes. The comparison includes the marker's NUL, so longer text
  // that begins with the marker does not match.
  if (std::memcmp(r, kMarker, kMarkerSize) != 0) return std::nullopt;
  for (size_t i = 28; i < kRecordSize; ++i)
    if (r[i] != 0) return std::nullopt;
  // Bytes 01 00 02 00 03 00 04 00 from offset 20 give 1.2.3.4.
  return FileVersion{plat::LoadLe16(r + 20), plat::LoadLe16(r + 22), plat::LoadLe16(r + 24), plat::LoadLe16(r + 26)};
}

// Where the section of that name lies in an ELF file: its offset and size. Only sections
// with data in the file (SHT_PROGBITS) count.
struct SectionPlace {
  uint64_t offset;
  uint64_t size;
};

template <class Ehdr, class Shdr>
std::optional<SectionPlace> findSection(const Fd& f, const Ehdr& eh, const char* name) {
  // The table is read as an array of Shdr, so the entry size in the file must equal the
  // structure's, and the index of the name table must lie inside the array.
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return std::nullopt;
  std::vector<Shdr> sections(eh.e_shnum);
  if (!f.read(sections.data(), sections.size() * sizeof(Shdr), eh.e_shoff)) return std::nullopt;
  const Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_size == 0 || names.sh_size > kMaxSectionNames) return std::nullopt;
  // The extra NUL stops strcmp at the end of the buffer even when the file's table does not end in
  // one.
  std::vector<char> table(names.sh_size + 1, '\0');
  if (!f.read(table.data(), names.sh_size, names.sh_offset)) return std::nullopt;
  for (const Shdr& s : sections) {
    if (s.sh_name >= names.sh_size || std::strcmp(&table[s.sh_name], name) != 0) continue;
    // The first section with the name decides; one of another type, such as SHT_NOBITS with no
    // bytes in the file, ends the search.
    if (s.sh_type != SHT_PROGBITS) return std::nullopt;
    return SectionPlace{s.sh_offset, s.sh_size};
  }
  return std::nullopt;
}

// The ELF header of a little-endian ELF file; false for any other file.
enum class ElfClass { None, Elf32, Elf64 };
ElfClass elfClassOf(const Fd& f) {
  unsigned char ident[EI_NIDENT];
  if (!f.read(ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return ElfClass::None;
  // Header fields are used as read, without swapping bytes, so big-endian files are refused here.
  if (ident[EI_DATA] != ELFDATA2LSB) return ElfClass::None;
  if (ident[EI_CLASS] == ELFCLASS64) return ElfClass::Elf64;
  if (ident[EI_CLASS] == ELFCLASS32) return ElfClass::Elf32;
  return ElfClass::None;
}

// The record in the ELF section of that name; the kind from the program headers.
template <class Ehdr, class Shdr, class Phdr>
std::optional<VersionRecord> fromElf(const Fd& f) {
  Ehdr eh;
  if (!f.read(&eh, sizeof eh, 0)) return std::nullopt;
  auto place = findSection<Ehdr, Shdr>(f, eh, kSection);
  // A longer section is accepted; only its first 32 bytes are read.
  if (!place || place->size < kRecordSize) return std::nullopt;
  unsigned char rec[kRecordSize];
  if (!f.read(rec, sizeof rec, place->offset)) return std::nullopt;
  std::optional<FileVersion> version = parseRecord(rec);
  if (!version) return std::nullopt;

  VersionRecord out;
  out.version = *version;
  // ET_DYN covers both shared libraries and position-independent programs, so the header type
  // alone cannot tell them apart. A file counts as a program if it is ET_EXEC or has a PT_INTERP
  // entry, which names the dynamic loader; otherwise, also when the program headers cannot be
  // read, it stays a DLL.
  out.fileType = VFT_DLL;
  if (eh.e_type == ET_EXEC) out.fileType = VFT_APP;
  if (eh.e_phentsize == sizeof(Phdr) && eh.e_phnum > 0) {
    std::vector<Phdr> programs(eh.e_phnum);
    if (f.read(programs.data(), programs.size() * sizeof(Phdr), eh.e_phoff) &&
        std::any_of(programs.begin(), programs.end(), [](const Phdr& p) { return p.p_type == PT_INTERP; }))
      out.fileType = VFT_APP;
  }
  return out;
}

template <class Ehdr, class Shdr>
std::optional<std::vector<unsigned char>> sectionBytes(const Fd& f, const char* name, size_t maxBytes) {
  Ehdr eh;
  if (!f.read(&eh, sizeof eh, 0)) return std::nullopt;
  auto place = findSection<Ehdr, Shdr>(f, eh, name);
  // Checked before the allocation, so maxBytes also limits the memory used.
  if (!place || place->size > maxBytes) return std::nullopt;
  std::vector<unsigned char> bytes(place->size);
  // An empty section gives an empty vector, which differs from the empty optional for a failure.
  if (!bytes.empty() && !f.read(bytes.data(), bytes.size(), place->offset)) return std::nullopt;
  return bytes;
}

// The first record anywhere in a file of another format.
std::optional<VersionRecord> fromScan(const Fd& f) {
  constexpr size_t kChunk = 64 * 1024;
  std::vector<unsigned char> window;
  std::vector<unsigned char> chunk(kChunk);
  uint64_t off = 0;
  for (;;) {
    ssize_t n = ::pread(f.get(), chunk.data(), chunk.size(), static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    off += static_cast<uint64_t>(n);
    window.insert(window.end(), chunk.begin(), chunk.begin() + n);
    for (auto it = window.begin();;) {
      it = std::search(it, window.end(), kMarker, kMarker + kMarkerSize);
      // A marker with fewer than 32 bytes after its start waits for the next chunk.
      if (it == window.end() || window.end() - it < static_cast<ptrdiff_t>(kRecordSize)) break;
      if (auto v = parseRecord(&*it)) return VersionRecord{*v, VFT_UNKNOWN};
      // The marker matched but the rest was no record, so the search goes on one byte further.
      ++it;
    }
    // Keep the tail that may hold the start of a record.
    const size_t keep = std::min(window.size(), kRecordSize - 1);
    // Keeps 31 bytes, one less than a record, so no complete record is looked at twice. If a chunk
    // ends 10 bytes into a record, those 10 stay in the window and the next chunk completes them.
    window.erase(window.begin(), window.end() - static_cast<ptrdiff_t>(keep));
  }
}

}  // namespace

std::optional<VersionRecord> ReadVersionRecord(const fs::path& hostPath) {
  Fd f(hostPath);
  if (!f.ok()) return std::nullopt;
  unsigned char ident[EI_NIDENT];
  // An ELF file without a valid section gives nothing and is not scanned: the marker may occur in
  // its data as a plain constant, as it does in a binary holding this code.
  if (f.read(ident, sizeof ident, 0) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    switch (elfClassOf(f)) {
      case ElfClass::Elf64:
        return fromElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(f);
      case ElfClass::Elf32:
        return fromElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(f);
      case ElfClass::None:
        return std::nullopt;
    }
  }
  return fromScan(f);
}

}  // namespace plat::modi

namespace plat {

std::optional<std::vector<unsigned char>> ReadElfSection(const std::filesystem::path& hostPath, const char* name,
                                                         size_t maxBytes) {
  modi::Fd f(hostPath);
  if (!f.ok() || name == nullptr) return std::nullopt;
  switch (modi::elfClassOf(f)) {
    case modi::ElfClass::Elf64:
      return modi::sectionBytes<Elf64_Ehdr, Elf64_Shdr>(f, name, maxBytes);
    case modi::ElfClass::Elf32:
      return modi::sectionBytes<Elf32_Ehdr, Elf32_Shdr>(f, name, maxBytes);
    case modi::ElfClass::None:
      break;
  }
  return std::nullopt;
}

std::optional<FileVersion> FileVersionOf(const std::filesystem::path& hostPath) {
  auto r = modi::ReadVersionRecord(hostPath);
  if (!r) return std::nullopt;
  return r->version;
}

std::optional<FileVersion> FileVersionOfAddress(const void* address) {
  // Carries the address into the callback and the file name out, since dl_iterate_phdr passes only
  // one pointer.
  struct Search {
    uintptr_t address;
    std::string file;
    bool found = false;
  } search{reinterpret_cast<uintptr_t>(address), {}, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          // Segment addresses are relative to where the object was loaded: with a load base of
          // 0x10000, p_vaddr 0x1000 and p_memsz 0x500, the segment covers 0x11000 to 0x114FF.
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (s->address >= start && s->address < start + ph.p_memsz) {
            // The program itself has no name here.
            s->file = (info->dlpi_name && *info->dlpi_name) ? info->dlpi_name : "/proc/self/exe";
            s->found = true;
            // A nonzero result ends the iteration.
            return 1;
          }
        }
        return 0;
      },
      &search);
  // An address outside the loaded objects, such as one on the heap, has no version.
  if (!search.found) return std::nullopt;
  return FileVersionOf(search.file);
}

}  // namespace plat
