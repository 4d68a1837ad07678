// The import: a REGEDIT4 file read whole (lines the format does not allow are skipped),
// then written as one unit.
#include "importer.h"

#include <string.h>

#include "diagnostics.h"

namespace regassist {
namespace {

DWORD ReadErrorCode() {
  DWORD error = GetLastError();
  return error ? error : static_cast<DWORD>(ERROR_READ_FAULT);
}

void Wipe(std::vector<BYTE>* data) {
  if (!data->empty()) explicit_bzero(data->data(), data->size());
  data->clear();
}

// What the import changed, so that a failed import can put the registry back.
class Journal {
 public:
  explicit Journal(RegistryOps& ops) : ops_(ops) {}
  ~Journal() {
    for (Entry& e : entries_) Wipe(&e.data);
  }

  // The key at path did not exist and was created (with everything below it).
  void KeyCreated(HKEY root, std::u16string path) {
    entries_.push_back(Entry{true, root, std::move(path), {}, false, REG_NONE, {}});
  }
  // A value is about to be set; existed/type/data tell its state before.
  void ValueSet(HKEY root, std::u16string path, std::u16string name, bool existed, DWORD type, std::vector<BYTE> data) {
    entries_.push_back(Entry{false, root, std::move(path), std::move(name), existed, type, std::move(data)});
  }

  // Undoes every recorded change, newest first.
  void Undo() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      LONG err = ERROR_SUCCESS;
      if (it->keyCreated) {
        err = ops_.DeleteKey(it->root, it->path.c_str());
      } else {
        CRegistryKey key(ops_);
        err = key.fOpen(it->root, it->path);
        if (err == ERROR_SUCCESS) {
          err = it->existed ? key.fSetValue(it->name, it->type, it->data) : key.fDeleteValue(it->name);
        }
      }
      if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) {
        DebugNote(u"import: a change to key " + it->path + u" could not be undone (error " +
                  DecimalText(static_cast<DWORD>(err)) + u")");
      }
    }
  }

 private:
  struct Entry {
    bool keyCreated;
    HKEY root;
    std::u16string path;
    std::u16string name;
    bool existed;
    DWORD type;
    std::vector<BYTE> data;
  };
  RegistryOps& ops_;
  std::vector<Entry> entries_;
};

// Writes one section, recording each change first.
LONG ApplySection(const ImportSection& section, RegistryOps& ops, Journal* journal) {
  const HKEY root = section.key.root;
  const std::u16string path = section.key.Path();
  // The first key on the way that does not exist yet: creating the section's key creates
  // it and everything below it.
  std::u16string prefix, firstMissing;
  for (const auto& name : section.key.names) {
    if (!prefix.empty()) prefix += u'\\';
    prefix += name;
    CRegistryKey probe(ops);
    LONG err = probe.fOpen(root, prefix);
    if (err == ERROR_FILE_NOT_FOUND) {
      firstMissing = prefix;
      break;
    }
    if (err != ERROR_SUCCESS) return err;
  }
  CRegistryKey key(ops);
  if (LONG err = key.fCreate(root, path); err != ERROR_SUCCESS) return err;
  if (!firstMissing.empty()) journal->KeyCreated(root, firstMissing);

  for (const ValueLine& value : section.values) {
    DWORD oldType = REG_NONE;
    std::vector<BYTE> oldData;
    LONG err = key.fGetValue(value.name, &oldType, &oldData);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return err;
    journal->ValueSet(root, path, value.name, err == ERROR_SUCCESS, oldType, std::move(oldData));
    if (err = key.fSetValue(value.name, value.type, value.data); err != ERROR_SUCCESS) return err;
  }
  return ERROR_SUCCESS;
}

}  // namespace

LONG ReadImportPlan(ByteSource& source, ImportPlan* plan) {
  plan->sections.clear();
  plan->skipped.clear();
  LineReader reader(source);
  LogicalLine line;
  auto skip = [plan](DWORD number, DWORD faultLine, LineError reason) {
    plan->skipped.push_back(SkippedLine{number, faultLine, reason});
  };

  // The first line must be the header; a line too long to read is passed over like a
  // comment.
  for (;;) {
    switch (reader.Next(&line)) {
      case LineReader::Status::kReadError: return static_cast<LONG>(ReadErrorCode());
      case LineReader::Status::kEnd: return ERROR_BAD_FORMAT;
      case LineReader::Status::kLine: break;
    }
    if (!line.tooLong) break;
    skip(line.number, line.number, LineError::kLineTooLong);
  }
  if (!IsHeaderLine(line.text)) return ERROR_BAD_FORMAT;

  // The values of a line go to the key of the last key line, while that line was good.
  bool haveKey = false;
  for (;;) {
    LineReader::Status status = reader.Next(&line);
    if (status == LineReader::Status::kEnd) return ERROR_SUCCESS;
    if (status == LineReader::Status::kReadError) return static_cast<LONG>(ReadErrorCode());
    const bool keyLine = line.text[0] == u'[';
    LineError error = LineError::kNone;
    if (line.tooLong) {
      error = LineError::kLineTooLong;
    } else if (line.text.find(u'\0') != std::u16string::npos) {
      error = LineError::kNulCharacter;
    }
    if (keyLine) {
      // A key line that fails leaves no key open: its values are skipped with it rather
      // than written to the key before it.
      ImportSection section;
      section.line = line.number;
      if (error == LineError::kNone) error = ParseSectionLine(line.text, &section.key);
      haveKey = error == LineError::kNone;
      if (haveKey) {
        plan->sections.push_back(std::move(section));
      } else {
        skip(line.number, line.number, error);
      }
      continue;
    }
    if (error == LineError::kNone && !haveKey) error = LineError::kNoCurrentKey;
    if (error != LineError::kNone) {
      skip(line.number, line.number, error);
      continue;
    }
    ValueLine value;
    DWORD faultLine = line.number;
    error = ParseValueLine(line, reader, &value, &faultLine);
    if (error == LineError::kReadError) {
      Wipe(&value.data);
      return static_cast<LONG>(ReadErrorCode());
    }
    if (error != LineError::kNone) {
      Wipe(&value.data);
      skip(line.number, faultLine, error);
      continue;
    }
    plan->sections.back().values.push_back(std::move(value));
  }
}

LONG ApplyImportPlan(const ImportPlan& plan, RegistryOps& ops) {
  Journal journal(ops);
  try {
    for (const ImportSection& section : plan.sections) {
      if (LONG err = ApplySection(section, ops, &journal); err != ERROR_SUCCESS) {
        DebugNote(u"import: writing key " + section.key.Path() + u" failed (error " +
                  DecimalText(static_cast<DWORD>(err)) + u"); the changes made are undone");
        journal.Undo();
        return err;
      }
    }
  } catch (...) {
    // Out of memory half-way: the registry must still go back to its state before.
    journal.Undo();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

BOOL ImportFile(LPCWSTR filePath, RegistryOps& ops) {
  if (!filePath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ImportPlan plan;
  LONG err;
  {
    FileSource source;
    if (!source.Open(filePath)) return FALSE;
    err = ReadImportPlan(source, &plan);
  }
  // Line numbers and reasons only: the lines may hold secrets.
  for (const SkippedLine& skipped : plan.skipped) {
    std::u16string note = u"import: line " + DecimalText(skipped.line) + u" skipped: ";
    if (skipped.faultLine != skipped.line) note += u"at line " + DecimalText(skipped.faultLine) + u", ";
    note += LineErrorText(skipped.reason);
    DebugNote(note);
  }
  if (err == ERROR_BAD_FORMAT) {
    DebugNote(u"import refused: the file is empty or does not start with REGEDIT4");
  } else if (err != ERROR_SUCCESS) {
    DebugNote(u"import refused: the file cannot be read (error " + DecimalText(static_cast<DWORD>(err)) + u")");
  }
  if (err == ERROR_SUCCESS) err = ApplyImportPlan(plan, ops);
  for (ImportSection& section : plan.sections)
    for (ValueLine& value : section.values) Wipe(&value.data);
  if (err != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(err));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace regassist
