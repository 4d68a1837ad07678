// CXmlDoc: growth, the text forms of the pieces, escaping and the flush to a file.
#include "xml_doc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/files.h"

namespace {

// The replacement of a character that XML escapes, or NULL.
const char* replacement(char c) {
  // One set of replacements serves both places a value can stand, between tags and inside a quoted
  // attribute.
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return nullptr;
  }
}

}  // namespace

// text_ points into the object itself until the first growth, so a plain member copy would point
// into the other object's buffer.
CXmlDoc::CXmlDoc(DWORD kind) : kind_(kind), text_(inline_) { inline_[0] = 0; }

CXmlDoc::~CXmlDoc() {
  if (text_ != inline_) std::free(text_);
}

// Has to count exactly what Append writes, as the buffer is sized from it: "a<b" takes 1 + 4 + 1 =
// 6 bytes. NULL counts as empty.
size_t CXmlDoc::EscapedLength(const char* value) {
  size_t n = 0;
  for (const char* p = value; p && *p; ++p) {
    const char* r = replacement(*p);
    n += r ? std::strlen(r) : 1;
  }
  return n;
}

bool CXmlDoc::Reserve(size_t bytes) {
  size_t capacity = capacity_;
  // The comparison includes equality to leave a byte for the NUL. An empty document takes 4095
  // bytes inline; 4096 bytes make it grow to 8192.
  while (length_ + bytes >= capacity) {
    capacity += kGrowBytes;
    if (capacity > 0x7FFFFFFF) return false;
  }
  if (capacity == capacity_) return true;
  char* grown = static_cast<char*>(std::malloc(capacity));
  if (!grown) return false;
  // The text may still be in inline_, which realloc could not take, so it is copied by hand
  // together with its NUL. The old block is freed only afterwards, so a failed allocation leaves
  // the document intact.
  std::memcpy(grown, text_, length_ + 1);
  if (text_ != inline_) std::free(text_);
  text_ = grown;
  capacity_ = DWORD(capacity);
  return true;
}

// Works in two passes over the pieces, first measuring and then writing. All the room is secured
// in between, so a failure can only come before the first byte is written.
bool CXmlDoc::Append(std::initializer_list<Piece> pieces) {
  size_t bytes = 0;
  for (const Piece& piece : pieces)
    bytes += piece.escape ? EscapedLength(piece.text) : (piece.text ? std::strlen(piece.text) : 0);
  if (!Reserve(bytes)) return false;
  // Taken only after Reserve, which may have moved the text to a new block.
  char* out = text_ + length_;
  for (const Piece& piece : pieces) {
    for (const char* p = piece.text; p && *p; ++p) {
      const char* r = piece.escape ? replacement(*p) : nullptr;
      if (r) {
        const size_t n = std::strlen(r);
        std::memcpy(out, r, n);
        out += n;
      } else {
        *out++ = *p;
      }
    }
  }
  *out = 0;
  length_ += DWORD(bytes);
  return true;
}

bool CXmlDoc::AddDeclaration() { return Append({{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", false}}); }

bool CXmlDoc::OpenEventRoot(const char* instance, const char* guid, const char* utc) {
  const bool ok = Append({{"<eventDoc xmlns:xsi=\"", false},
                          {kXmlSchemaInstance, true},
                          {"\" xsi:noNamespaceSchemaLocation=\"", false},
                          {kEventSchemaLocation, true},
                          {"\" i=\"", false},
                          {instance, true},
                          {"\" guid=\"", false},
                          {guid, true},
                          {"\" utc=\"", false},
                          {utc, true},
                          {"\">\r\n", false}});
  // The mark follows the text: it changes only if the line really went in.
  if (ok) rootOpen_ = true;
  return ok;
}

bool CXmlDoc::CloseEventRoot() {
  const bool ok = Append({{"</eventDoc>\r\n", false}});
  if (ok) rootOpen_ = false;
  return ok;
}

// Nesting is not tracked here, so callers must close elements in the reverse order of opening
// them.
bool CXmlDoc::OpenEventElement(const char* name) {
  return Append({{"<e n=\"", false}, {name, true}, {"\">\r\n", false}});
}

bool CXmlDoc::CloseEventElement() { return Append({{"</e>\r\n", false}}); }

bool CXmlDoc::OpenGroup(const char* name, const char* instance, const char* guid, LONG duration) {
  char number[16];
  // The longest value, "-2147483648", takes 12 bytes with its NUL. Digits and a minus sign need no
  // escaping, so the piece goes in as it is.
  std::snprintf(number, sizeof number, "%ld", long(duration));
  return Append({{"<g n=\"", false},
                 {name, true},
                 {"\" i=\"", false},
                 {instance, true},
                 {"\" guid=\"", false},
                 {guid, true},
                 {"\" d=\"", false},
                 {number, false},
                 {"\">\r\n", false}});
}

bool CXmlDoc::CloseGroup() { return Append({{"</g>\r\n", false}}); }

bool CXmlDoc::OpenSection(const char* name) { return Append({{"<s n=\"", false}, {name, true}, {"\">\r\n", false}}); }

bool CXmlDoc::CloseSection() { return Append({{"</s>\r\n", false}}); }

bool CXmlDoc::AddText(const char* name, const char* text) {
  // NULL and empty text share the self-closing form, so a reader cannot tell them apart.
  if (!text || !*text) return Append({{"<v n=\"", false}, {name, true}, {"\"/>\r\n", false}});
  return Append({{"<v n=\"", false}, {name, true}, {"\">", false}, {text, true}, {"</v>\r\n", false}});
}

bool CXmlDoc::AddNumber(const char* name, DWORD number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(number));
  return Append({{"<v n=\"", false}, {name, true}, {"\">", false}, {digits, false}, {"</v>\r\n", false}});
}

bool CXmlDoc::Flush(HANDLE file) {
  bool ok = true;
  DWORD done = 0;
  while (done < length_) {
    DWORD piece = length_ - done;
    // A text of 70000 bytes goes out as 32768, 32768 and 4464 bytes.
    if (piece > kFlushPiece) piece = kFlushPiece;
    DWORD written = 0;
    // A write that succeeds with zero bytes counts as a failure, since the loop would otherwise
    // never end.
    if (!WriteFile(file, text_ + done, piece, &written, nullptr) || written == 0) {
      ok = false;
      break;
    }
    // Moves on by what was really written, so after a short write the next piece starts at the
    // first unwritten byte.
    done += written;
  }
  Empty();
  return ok;
}

// Leaves the root mark alone; only opening and closing the event root change it.
void CXmlDoc::Empty() {
  length_ = 0;
  text_[0] = 0;
}
