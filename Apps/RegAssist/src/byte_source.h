// Where the import reads its bytes from: a file of the device, or bytes in memory (the
// export reads back each line it is about to write).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plat/types.h"

namespace regassist {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to cap bytes into buffer. TRUE with *got = 0 at the end of the input; FALSE
  // with the last error set when the input cannot be read.
  virtual BOOL Read(BYTE* buffer, size_t cap, size_t* got) = 0;
};

// Bytes held in memory (not copied: they must outlive the source).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  BOOL Read(BYTE* buffer, size_t cap, size_t* got) override;

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// A file of the device opened for reading (shared with other readers only).
class FileSource : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the file at a platform path. FALSE with the file system's last error.
  BOOL Open(LPCWSTR path);
  BOOL Read(BYTE* buffer, size_t cap, size_t* got) override;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace regassist
