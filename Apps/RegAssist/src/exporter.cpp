// The export: a registry key tree written as a REGEDIT4 file.
#include "exporter.h"

#include <vector>

#include "byte_source.h"
#include "diagnostics.h"
#include "file_replace.h"
#include "line_reader.h"
#include "plat/byteorder.h"
#include "reg_syntax.h"
#include "reg_writer.h"

namespace regassist {
namespace {

// Errors that mean the key is not there (or the path cannot name one): its section is
// left out and the export goes on.
bool IsMissingKey(LONG error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_KEY_DELETED || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_BAD_PATHNAME;
}

// Errors of a typed read that leave the value out: a value of another form than its type
// (a REG_DWORD that is not 4 bytes long) or one that went away meanwhile.
bool LeavesValueOut(LONG error) { return error == ERROR_INVALID_DATATYPE || error == ERROR_FILE_NOT_FOUND; }

// The key names of a path below a root, as the registry takes it (backslashes at either
// end ignored).
std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  std::vector<std::u16string> names;
  while (!path.empty()) {
    size_t sep = path.find(u'\\');
    names.emplace_back(path.substr(0, sep));
    path = sep == std::u16string_view::npos ? std::u16string_view() : path.substr(sep + 1);
  }
  return names;
}

void Refuse(std::u16string_view what, std::u16string_view keyText) {
  std::u16string note = u"export refused: ";
  note += what;
  note += u" of key [";
  note += keyText;
  note += u"] cannot be written so that it reads back unchanged";
  DebugNote(note);
}

class TreeWriter {
 public:
  TreeWriter(RegistryOps& ops, std::string* out) : ops_(ops), out_(out) {}

  LONG WriteTree(std::u16string_view keyPath) {
    size_t sep = keyPath.find(u'\\');
    root_ = RootKeyByName(keyPath.substr(0, sep));
    if (!root_) return ERROR_SUCCESS;  // no root: nothing to write
    std::u16string subKey(sep == std::u16string_view::npos ? std::u16string_view() : keyPath.substr(sep + 1));
    CRegistryKey key(ops_);
    if (LONG err = key.fOpen(root_, subKey); err != ERROR_SUCCESS) return IsMissingKey(err) ? ERROR_SUCCESS : err;
    names_ = SplitKeyPath(subKey);
    return WriteKey(key, std::u16string(keyPath));
  }

 private:
  // The key's section, then its subkeys depth first.
  LONG WriteKey(CRegistryKey& key, const std::u16string& keyText) {
    if (LONG err = WriteSection(key, keyText); err != ERROR_SUCCESS) return err;
    for (DWORD index = 0;; ++index) {
      std::u16string name;
      bool done = false;
      if (LONG err = key.fEnumSubkeys(index, &name, &done); err != ERROR_SUCCESS) return err;
      if (done) return ERROR_SUCCESS;
      CRegistryKey sub(ops_);
      if (LONG err = sub.fOpen(key.handle(), name); err != ERROR_SUCCESS) {
        if (IsMissingKey(err)) continue;  // deleted since it was listed
        return err;
      }
      names_.push_back(name);
      LONG err = WriteKey(sub, keyText + u"\\" + name);
      names_.pop_back();
      if (err != ERROR_SUCCESS) return err;
    }
  }

  // The key line, one line per value, an empty line.
  LONG WriteSection(CRegistryKey& key, const std::u16string& keyText) {
    std::string bytes = ToCodePage(FormatSectionLine(keyText));
    if (!SectionReadsBack(bytes)) {
      Refuse(u"the key path", keyText);
      return ERROR_INVALID_DATA;
    }
    *out_ += bytes;
    for (DWORD index = 0;; ++index) {
      std::u16string name;
      DWORD type = REG_NONE;
      bool done = false;
      if (LONG err = key.fEnumValueNames(index, &name, &type, &done); err != ERROR_SUCCESS) return err;
      if (done) break;
      ValueLine value;
      value.name = name;
      value.type = type;
      std::u16string line;
      LONG err = ERROR_SUCCESS;
      switch (type) {
        case REG_SZ: {
          std::u16string text;
          err = key.fGetValueString(name, &text);
          if (err != ERROR_SUCCESS) break;
          line = FormatStringValue(name, text);
          for (char16_t c : text) {
            value.data.push_back(static_cast<BYTE>(c & 0xFF));
            value.data.push_back(static_cast<BYTE>(c >> 8));
          }
          value.data.insert(value.data.end(), {0, 0});
          break;
        }
        case REG_DWORD: {
          DWORD number = 0;
          err = key.fGetValueDword(name, &number);
          if (err != ERROR_SUCCESS) break;
          line = FormatDwordValue(name, number);
          BYTE word[4];
          plat::StoreLe32(word, number);
          value.data.insert(value.data.end(), word, word + 4);
          break;
        }
        case REG_BINARY:
          err = key.fGetValueBinary(name, &value.data);
          if (err != ERROR_SUCCESS) break;
          line = FormatBinaryValue(name, value.data);
          break;
        default:
          continue;  // other types are not written
      }
      if (err != ERROR_SUCCESS) {
        if (LeavesValueOut(err)) continue;
        return err;
      }
      bytes = ToCodePage(line);
      if (!ValueReadsBack(bytes, value)) {
        Refuse(name.empty() ? std::u16string(u"the unnamed value") : u"value \"" + name + u"\"", keyText);
        return ERROR_INVALID_DATA;
      }
      *out_ += bytes;
    }
    *out_ += '\n';
    return ERROR_SUCCESS;
  }

  // TRUE when the key line reads back as one section naming this key.
  bool SectionReadsBack(const std::string& bytes) const {
    MemorySource source(bytes);
    LineReader reader(source);
    LogicalLine line;
    if (reader.Next(&line) != LineReader::Status::kLine || line.tooLong) return false;
    if (line.text.find(u'\0') != std::u16string::npos || line.text[0] != u'[') return false;
    SectionLine section;
    if (ParseSectionLine(line.text, &section) != LineError::kNone) return false;
    return section.root == root_ && section.names == names_ && reader.Next(&line) == LineReader::Status::kEnd;
  }

  // TRUE when the value's line(s) read back as exactly this value.
  static bool ValueReadsBack(const std::string& bytes, const ValueLine& expected) {
    MemorySource source(bytes);
    LineReader reader(source);
    LogicalLine line;
    if (reader.Next(&line) != LineReader::Status::kLine || line.tooLong) return false;
    if (line.text.find(u'\0') != std::u16string::npos || line.text[0] == u'[') return false;
    ValueLine read;
    DWORD errorLine = 0;
    if (ParseValueLine(line, reader, &read, &errorLine) != LineError::kNone) return false;
    return read.name == expected.name && read.type == expected.type && read.data == expected.data &&
           reader.Next(&line) == LineReader::Status::kEnd;
  }

  RegistryOps& ops_;
  std::string* out_;
  HKEY root_ = nullptr;
  std::vector<std::u16string> names_;  // key names below the root of the key being written
};

}  // namespace

LONG BuildExportText(std::u16string_view keyPath, RegistryOps& ops, std::string* out) {
  *out = kFileHeader;
  TreeWriter writer(ops, out);
  return writer.WriteTree(keyPath);
}

BOOL ExportKeyTree(LPCWSTR filePath, LPCWSTR keyPath, RegistryOps& ops) {
  if (!filePath || !keyPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  if (LONG err = BuildExportText(keyPath, ops, &text); err != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(err));
    return FALSE;
  }
  if (!WriteFileReplacing(filePath, text)) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace regassist
