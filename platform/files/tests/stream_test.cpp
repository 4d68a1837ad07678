// The stream interface: device names reach the installed opener, and ReadFile, WriteFile,
// SetFilePointer, GetFileSize and DeviceIoControl reach the stream behind a handle.
#include <cstring>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace fstest {
namespace {

// A device open that answers reads with fixed text, keeps what is written, echoes control
// requests, and offers nothing else.
class FakeDevice : public plat::StreamObject {
 public:
  plat::HandleKind kind() const override { return plat::HandleKind::Device; }
  // There is no read position: each call starts again at "dev", cut to size. A loop that reads
  // until it gets 0 bytes, like the fixture's readAll, would therefore not end on this device.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    const std::string text = "dev";
    *done = std::min<DWORD>(size, static_cast<DWORD>(text.size()));
    std::memcpy(buffer, text.data(), *done);
    return TRUE;
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    written.append(static_cast<const char*>(buffer), size);
    *done = size;
    return TRUE;
  }
  // The reply is the four bytes of the code followed by a copy of the input, so the output needs
  // inSize + 4 bytes. When it is too small, neither out nor *returned is touched.
  BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    if (outSize < inSize + 4) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(out, &code, 4);
    if (inSize) std::memcpy(static_cast<char*>(out) + 4, in, inSize);
    if (returned) *returned = inSize + 4;
    return TRUE;
  }
  std::string written;
};

// The arguments of one call to the opener. The name is copied, so it stays valid after the call
// returns.
struct Opened {
  std::u16string name;
  DWORD access, share, flags;
};

class StreamTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    plat::RegisterDeviceOpener([this](LPCWSTR name, DWORD access, DWORD share, DWORD flags) -> HANDLE {
      // Recorded before the name is judged, so refused opens such as "BAD9:" are listed as well.
      opens.push_back({name, access, share, flags});
      if (std::u16string(name) == u"BAD9:") {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
      }
      // Kept in the fixture so that a test can look at what was written; each further successful
      // open replaces it.
      device = std::make_shared<FakeDevice>();
      return plat::InsertHandle(device);
    });
  }
  void TearDown() override {
    // The opener captures this fixture, so it must be removed before the fixture goes away. The
    // base class runs last because it compares the handle count with the one taken in SetUp.
    plat::RegisterDeviceOpener(nullptr);
    device.reset();
    FilesTest::TearDown();
  }
  std::vector<Opened> opens;
  std::shared_ptr<FakeDevice> device;
};

TEST_F(StreamTest, DeviceNamesGoToTheOpener) {
  HANDLE h = open(u"wys1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0x80);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // One open makes exactly one call, and the opener gets the name, access, share and flags
  // unchanged, with the small letters kept.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].name, u"wys1:");
  EXPECT_EQ(opens[0].access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(opens[0].share, FILE_SHARE_READ);
  EXPECT_EQ(opens[0].flags, 0x80u);

  char buf[8];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "dev");
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(device->written, "abc");
  BYTE in[2] = {7, 9}, out[8] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, 0x1234, in, 2, out, sizeof out, &returned, nullptr));
  // Two bytes of input and four of code make 6. On a little-endian machine out[0] is the low byte
  // of 0x1234, and out[5] is the second input byte, 9.
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[5], 9);
  // Room for 2 bytes is less than the 2 + 4 needed, so the device's own error has to reach the
  // caller.
  EXPECT_FALSE(DeviceIoControl(h, 1, in, 2, out, 2, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // What the stream does not offer fails with ERROR_INVALID_FUNCTION.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // FakeDevice overrides only reading, writing and control, so this and the calls around it end in
  // what StreamObject does by default.
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(CloseHandle(h));

  // The opener's failure is the caller's.
  EXPECT_EQ(open(u"BAD9:", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
}

// The form is three letters, one digit and a colon, in either case and with nothing before or
// after. The rows that fail each break one part of it, such as two digits in "WYS12:" or a leading
// separator in "\WYS1:".
TEST_F(StreamTest, OnlyTheDeviceFormIsADeviceName) {
  struct Case {
    LPCWSTR name;
    bool device;
  } cases[] = {
      {u"WYS1:", true}, {u"nds0:", true}, {u"AeG0:", true}, {u"WYS1", false}, {u"WYS12:", false},
      {u"WY1:", false}, {u"WYS1:x", false}, {u"1YS1:", false}, {u"\\WYS1:", false}, {u"WYSA:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::IsDeviceName(c.name), c.device) << plat::ToUtf8(c.name);
  EXPECT_FALSE(plat::IsDeviceName(nullptr));
  // Anything else is a path, where a colon is not a valid character.
  EXPECT_EQ(open(u"WYS12:", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_TRUE(opens.empty());
}

TEST_F(StreamTest, WithoutAnOpenerDevicesAreNotFound) {
  plat::RegisterDeviceOpener(nullptr);
  EXPECT_EQ(open(u"WYS1:", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // The name is still taken as a device: treated as a path, its colon would have given
  // ERROR_INVALID_NAME.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(StreamTest, ControlRequestsOnOtherHandles) {
  put("f.txt", "x");
  HANDLE file = open(u"\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Starts at a value other than 0, so the check below shows that the failed call itself cleared
  // it.
  DWORD returned = 5;
  EXPECT_FALSE(DeviceIoControl(file, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(returned, 0u);
  CloseHandle(file);

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // A file is a stream without control requests, hence ERROR_INVALID_FUNCTION above; a find handle
  // is not a stream at all, hence ERROR_INVALID_HANDLE here and for ReadFile.
  EXPECT_FALSE(DeviceIoControl(find, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  char buf[4];
  DWORD n;
  EXPECT_FALSE(ReadFile(find, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  FindClose(find);
}

}  // namespace
}  // namespace fstest
