// The platform's version resource, built from a binary's version record:
// GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW.
//
// The block is a tree of nodes, each laid out as the platform lays out its version
// resources: WORD wLength (the node with its children, without trailing padding), WORD
// wValueLength (bytes for binary values, characters with the NUL for text), WORD wType
// (0 binary, 1 text), the key as UTF-16 with its NUL, padding to 4 bytes, the value,
// padding to 4 bytes, the children (each starting on 4 bytes).
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/byteorder.h"
#include "plat/device.h"

namespace plat::modi {
namespace {

// Builds a version block in memory from a binary's version record and looks values up in such a
// block. For the first, blockOf finds the file and its record, buildBlock makes a tree of Node and
// emit flattens it. For the second, VerQueryValueW walks the bytes with readNode, one path
// component per level. Both sides count alignment from the start of the block, so writer and
// reader must change together.
constexpr WORD kLanguage = 0x0409;  // English (United States)
constexpr WORD kCodePage = 0x04B0;  // UTF-16
// The key is kLanguage and kCodePage written as hex digits, and must agree with the Translation
// value built from them.
constexpr char16_t kStringTable[] = u"040904B0";

struct Node {
  std::u16string key;
  WORD type = 0;
  std::vector<uint8_t> value;
  // Kept apart from value.size() because its unit follows the type: bytes for binary, characters
  // for text. Nodes that only hold children have 0.
  WORD valueLength = 0;
  std::vector<Node> children;
};

void put16(std::vector<uint8_t>& out, WORD v) {
  const size_t at = out.size();
  out.resize(at + 2);
  plat::StoreLe16(out.data() + at, v);
}

void pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

void emit(const Node& n, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  // Placeholder for wLength, filled in once the children are written.
  put16(out, 0);
  put16(out, n.valueLength);
  put16(out, n.type);
  for (char16_t c : n.key) put16(out, c);
  put16(out, 0);
  pad4(out);
  out.insert(out.end(), n.value.begin(), n.value.end());
  // Padding goes before each child and not after the last, which keeps trailing padding out of the
  // parent's length.
  for (const Node& c : n.children) {
    pad4(out);
    emit(c, out);
  }
  const size_t length = out.size() - start;
  plat::StoreLe16(out.data() + start, static_cast<uint16_t>(length));
}

Node textNode(std::u16string key, const std::u16string& text) {
  Node n{std::move(key), 1, {}, static_cast<WORD>(text.size() + 1), {}};
  for (char16_t c : text) put16(n.value, c);
  put16(n.value, 0);
  return n;
}

std::vector<uint8_t> buildBlock(const VersionRecord& r) {
  const FileVersion& v = r.version;
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = fixed.dwProductVersionMS = (static_cast<DWORD>(v[0]) << 16) | v[1];
  fixed.dwFileVersionLS = fixed.dwProductVersionLS = (static_cast<DWORD>(v[2]) << 16) | v[3];
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileOS = VOS_WINCE | VOS__WINDOWS32;
  fixed.dwFileType = r.fileType;

  // The key ends at byte 38, so the fixed info starts at 40 and the first child at 92.
  Node root{u"VS_VERSION_INFO", 0, {}, sizeof fixed, {}};
  root.value.resize(sizeof fixed);
  std::memcpy(root.value.data(), &fixed, sizeof fixed);

  const std::u16string text = ToUtf16(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                      std::to_string(v[2]) + "." + std::to_string(v[3]));
  Node table{kStringTable, 1, {}, 0, {textNode(u"FileVersion", text), textNode(u"ProductVersion", text)}};
  root.children.push_back(Node{u"StringFileInfo", 1, {}, 0, {table}});

  // The length of 4 is in bytes, for the two words that follow.
  Node translation{u"Translation", 0, {}, 4, {}};
  put16(translation.value, kLanguage);
  put16(translation.value, kCodePage);
  root.children.push_back(Node{u"VarFileInfo", 1, {}, 0, {translation}});

  std::vector<uint8_t> out;
  emit(root, out);
  return out;
}

// Sets the last error on each failure: ResolveBinaryName when no file is found, this method when
// the file has no record. The block is built anew per call, so asking for the size and then for
// the data reads the file twice.
std::optional<std::vector<uint8_t>> blockOf(LPCWSTR name) {
  auto file = ResolveBinaryName(name);
  if (!file) return std::nullopt;
  auto record = ReadVersionRecord(*file);
  if (!record) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
  }
  return buildBlock(*record);
}

// A node of a block being read, checked against the block's bounds.
struct View {
  size_t offset = 0;  // of the node, from the start of the block
  size_t end = 0;     // offset just past the node
  std::u16string key;
  WORD type = 0;
  WORD valueLength = 0;
  size_t valueOffset = 0;
  size_t childrenOffset = 0;
};

size_t align4(size_t v) { return (v + 3) & ~size_t{3}; }

// Reads the node at offset, which must lie wholly below limit: the parent's end, or the block's
// length for the root. Returns nothing when the header, key or value would run past it, so callers
// can use the offsets in the View without further checks.
std::optional<View> readNode(const uint8_t* block, size_t offset, size_t limit) {
  if (offset + 6 > limit) return std::nullopt;
  View v;
  v.offset = offset;
  const WORD length = plat::LoadLe16(block + offset);
  // A length below the 6 header bytes is refused; this also makes a walk over siblings move
  // forward at each step.
  if (length < 6 || offset + length > limit) return std::nullopt;
  v.end = offset + length;
  v.valueLength = plat::LoadLe16(block + offset + 2);
  v.type = plat::LoadLe16(block + offset + 4);
  size_t at = offset + 6;
  for (;; at += 2) {
    if (at + 2 > v.end) return std::nullopt;
    const char16_t c = plat::LoadLe16(block + at);
    if (!c) break;
    v.key += c;
  }
  v.valueOffset = align4(at + 2);
  // wValueLength counts characters for text, so it is doubled to get bytes.
  const size_t valueBytes = v.type == 1 ? size_t{v.valueLength} * 2 : v.valueLength;
  if (v.valueOffset + valueBytes > v.end) {
    // A node without a value may end right after its key, before the padding, so the aligned
    // offset can lie past its end. That is no damage: the value is then placed at the end, with
    // length 0.
    if (valueBytes) return std::nullopt;
    v.valueOffset = v.end;
  }
  v.childrenOffset = align4(v.valueOffset + valueBytes);
  return v;
}

bool sameKey(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x += 32;
    if (y >= u'A' && y <= u'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace
}  // namespace plat::modi

using namespace plat::modi;

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  auto block = blockOf(lptstrFilename);
  return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto block = blockOf(lptstrFilename);
  if (!block) return FALSE;
  if (dwLen < block->size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block->data(), block->size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* block = static_cast<const uint8_t*>(pBlock);
  // The caller passes no size, so the root's own wLength bounds the walk.
  const size_t total = plat::LoadLe16(block);
  auto node = readNode(block, 0, total);
  if (!node) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::u16string_view path(lpSubBlock);
  size_t pos = 0;
  while (pos < path.size()) {
    size_t cut = path.find(u'\\', pos);
    if (cut == std::u16string_view::npos) cut = path.size();
    const std::u16string_view want = path.substr(pos, cut - pos);
    pos = cut + 1;
    // Empty components are skipped, so "\" stays at the root and gives the fixed info, and a
    // doubled or trailing backslash changes nothing.
    if (want.empty()) continue;
    std::optional<View> found;
    for (size_t at = node->childrenOffset; at < node->end;) {
      auto child = readNode(block, at, node->end);
      if (!child) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
      }
      if (sameKey(child->key, want)) {
        found = child;
        break;
      }
      // wLength leaves out the padding, so the next sibling starts at the next multiple of 4:
      // after a child ending at 50, at 52.
      at = align4(child->end);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return FALSE;
    }
    node = found;
  }
  *lplpBuffer = const_cast<uint8_t*>(block + node->valueOffset);
  if (puLen) *puLen = node->valueLength;
  return TRUE;
}
