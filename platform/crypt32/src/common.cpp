// Shared helpers: the process lock, the size protocol, OpenSSL providers, SHA-1, key
// provider records and a small DER writer and reader.
#include <fcntl.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "plat/byteorder.h"
#include "plat/device.h"

namespace plat::crypt {

// Created on first use, which C++ makes thread-safe. Being recursive, it lets a function that
// holds it call another one that takes it too.
std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

// On return *size holds the full length in each case except a null size. For 20 bytes and a *size
// of 16, it sets *size to 20, leaves out untouched and fails with ERROR_MORE_DATA.
BOOL PutBytes(const void* data, DWORD length, void* out, DWORD* size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  if (!out) {
    *size = length;
    return TRUE;
  }
  if (*size < length) {
    *size = length;
    return Fail(ERROR_MORE_DATA);
  }
  // Empty data may come with a null pointer, which memcpy must not be given.
  if (length) std::memcpy(out, data, length);
  *size = length;
  return TRUE;
}

// The result depends on the default provider alone; a legacy provider that fails to load does not
// change it. Later calls just read the stored outcome.
bool LoadProviders() {
  // Loading any provider stops OpenSSL from loading the default one by itself, so both are
  // loaded here, once, for the whole process, and unloaded at its end (before OpenSSL's own
  // clean-up, which was registered during the loads).
  struct Providers {
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");  // only older PKCS#12 files need it
    ~Providers() {
      if (legacy) OSSL_PROVIDER_unload(legacy);
      if (base) OSSL_PROVIDER_unload(base);
    }
  };
  static const Providers providers;
  return providers.base != nullptr;
}

std::array<BYTE, 20> Sha1(const BYTE* data, size_t length) {
  std::array<BYTE, 20> out{};
  unsigned int n = 0;
  EVP_Digest(data, length, out.data(), &n, EVP_sha1(), nullptr);
  return out;
}

// The final argument 1 asks for dotted digits and never a name, so the text can be compared with
// the szOID constants.
std::string OidText(const ASN1_OBJECT* obj) {
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  // OBJ_obj2txt returns the full length even if it had to cut the text. With 128 bytes, 127
  // characters still fit; anything longer gives an empty string, not a shortened OID.
  return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf, n) : std::string();
}

// Key provider record: u32 type, u32 flags, u32 key pair, u32 has-provider, then the
// container name and the provider name, each a u32 unit count and UTF-16LE units.
namespace {
// The count is in UTF-16 units, not bytes, and the byte order does not depend on the host: "AB"
// becomes 02 00 00 00 41 00 42 00.
void putText(ByteVec& out, const std::u16string& text) {
  BYTE w[4];
  StoreLe32(w, static_cast<uint32_t>(text.size()));
  Append(out, w, 4);
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
}
// Needs at <= in.size(), or the subtraction wraps. On failure at may already be past the count, so
// the caller must give up the whole record.
bool getText(const ByteVec& in, size_t& at, std::u16string& text) {
  if (in.size() - at < 4) return false;
  uint32_t n = LoadLe32(in.data() + at);
  at += 4;
  // Dividing the remaining bytes avoids doubling n, which could overflow 32 bits: 0x80000000 units
  // would come out as 0 bytes.
  if (n > (in.size() - at) / 2) return false;
  text.resize(n);
  for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(in[at + 2 * i] | (in[at + 2 * i + 1] << 8));
  at += 2 * size_t(n);
  return true;
}
}  // namespace

ByteVec EncodeKeyProvInfo(const KeyProvInfo& info) {
  ByteVec out(16);
  StoreLe32(out.data(), info.provType);
  StoreLe32(out.data() + 4, info.flags);
  StoreLe32(out.data() + 8, info.keySpec);
  StoreLe32(out.data() + 12, info.provider ? 1 : 0);
  putText(out, info.container);
  // A second text is written even without a provider, so the layout stays fixed. The flag at
  // offset 12 tells the reader whether it counts.
  putText(out, info.provider.value_or(u""));
  return out;
}

std::optional<KeyProvInfo> DecodeKeyProvInfo(const ByteVec& bytes) {
  if (bytes.size() < 16) return std::nullopt;
  KeyProvInfo info;
  info.provType = LoadLe32(bytes.data());
  info.flags = LoadLe32(bytes.data() + 4);
  info.keySpec = LoadLe32(bytes.data() + 8);
  bool hasProvider = LoadLe32(bytes.data() + 12) != 0;
  size_t at = 16;
  std::u16string provider;
  // Both texts must end exactly at the end of the record; extra bytes make it invalid.
  if (!getText(bytes, at, info.container) || !getText(bytes, at, provider) || at != bytes.size()) return std::nullopt;
  if (hasProvider) info.provider = provider;
  return info;
}

// Formats 16 random bytes like a GUID in braces. That is 38 characters, 39 with the NUL, so 40
// bytes are enough.
std::u16string NewContainerName() {
  BYTE r[16];
  RAND_bytes(r, sizeof r);
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", r[0], r[1],
                r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
  return std::u16string(text, text + std::strlen(text));
}

// Creates the lock file if needed and waits until the lock is granted. fd_ stays -1 if either step
// fails. O_NOFOLLOW refuses a symbolic link as the last path component.
FileLock::FileLock(const std::filesystem::path& path, bool exclusive) {
  MakePrivateDir(path.parent_path());
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd_ >= 0 && ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  // Closing the descriptor also gives up the flock.
  if (fd_ >= 0) ::close(fd_);
}

// Writes a temporary file beside the target and renames it, so a reader sees the old content or
// the new, never a part.
bool WriteFileAtomically(const std::filesystem::path& path, const ByteVec& data) {
  std::filesystem::path tmp = path;
  // The same directory means the same file system, which rename needs. The process id keeps
  // processes apart; threads writing one path must be serialised by the caller.
  tmp += ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so it goes on from done. An error ends the loop early,
  // and the length check below turns that into failure.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the new name does not come to stand for
  // unwritten content after a crash.
  bool ok = done == data.size() && ::fsync(fd) == 0;
  // close stands first in the expression so that it runs even if an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// out holds data only for Read. Missing leaves the last error alone, so callers can treat an
// absent file as normal; Failed sets it.
StoredRead ReadStoredFile(const std::filesystem::path& path, ByteVec* out) {
  out->clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test on the open
  // descriptor then refuses.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return StoredRead::Missing;
    SetLastError(ERROR_ACCESS_DENIED);
    return StoredRead::Failed;
  }
  struct stat st {};
  DWORD error = 0;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    error = ERROR_ACCESS_DENIED;
  else if (static_cast<uint64_t>(st.st_size) > kMaxStoredFile)
    error = ERROR_NOT_ENOUGH_MEMORY;
  // The file may grow while it is read: never past the bound.
  BYTE chunk[65536];
  while (!error) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = ERROR_READ_FAULT;
    if (n <= 0) break;
    // Tested before appending, so out never grows past kMaxStoredFile.
    if (out->size() + static_cast<size_t>(n) > kMaxStoredFile) error = ERROR_NOT_ENOUGH_MEMORY;
    else Append(*out, chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!error) return StoredRead::Read;
  out->clear();
  SetLastError(error);
  return StoredRead::Failed;
}

// more must not be out itself, as a vector cannot insert a range of its own elements.
void Append(ByteVec& out, const ByteVec& more) { out.insert(out.end(), more.begin(), more.end()); }
void Append(ByteVec& out, const BYTE* data, size_t length) {
  if (length) out.insert(out.end(), data, data + length);
}

ByteVec DerTlv(BYTE tag, const ByteVec& content) {
  ByteVec out{tag};
  size_t n = content.size();
  // Lengths below 128 take one byte. Longer ones take a count byte and then the length, high byte
  // first: 300 is collected as 2C 01 and written as 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<BYTE>(n));
  } else {
    BYTE len[8];
    int k = 0;
    for (size_t v = n; v; v >>= 8) len[k++] = static_cast<BYTE>(v & 0xFF);
    out.push_back(static_cast<BYTE>(0x80 | k));
    while (k) out.push_back(len[--k]);
  }
  Append(out, content);
  return out;
}

ByteVec DerOid(const char* dotted) {
  if (!dotted) return {};
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  if (!obj) return {};
  ByteVec out;
  int n = i2d_ASN1_OBJECT(obj, nullptr);
  if (n > 0) {
    out.resize(n);
    BYTE* p = out.data();
    i2d_ASN1_OBJECT(obj, &p);
  }
  ASN1_OBJECT_free(obj);
  return out;
}

// Reads one element without copying: start and content point into the caller's buffer. total
// counts the header too, so adding it leads to the next element.
std::optional<DerItem> DerRead(const BYTE* p, size_t avail) {
  if (!p || avail < 2) return std::nullopt;
  DerItem item;
  item.tag = p[0];
  item.start = p;
  size_t at = 1;
  size_t len = p[at++];
  if (len & 0x80) {
    size_t k = len & 0x7F;
    // Refuses the indefinite length (80) and more than four length bytes. For 82 01 2C, k is 2,
    // length is 300 and total is 304.
    if (k == 0 || k > 4 || avail - at < k) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < k; ++i) len = (len << 8) | p[at++];
  }
  // Comparing with the remainder, not adding at and len, keeps the test free of overflow.
  if (avail - at < len) return std::nullopt;
  item.content = p + at;
  item.length = len;
  item.total = at + len;
  return item;
}

}  // namespace plat::crypt
