// File versions: the version record of modules, programs and other files, presented as
// the platform's version resource.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "modules_fixture.h"
#include "plat/files.h"

namespace modtest {
namespace {

using VersionTest = ModulesTest;

// KV_EXPECTED_VERSION fills these braces, so it has to expand to the separate version parts; the
// tests index them as [0] to [3].
constexpr plat::FileVersion kBuildVersion{KV_EXPECTED_VERSION};

// Asks for the size first, then fetches exactly that many bytes. A size of 0 means there is no
// version data, and the vector comes back empty.
std::vector<uint8_t> versionBlock(LPCWSTR name) {
  // Starts at a value other than 0, so the check below proves that the call wrote the handle.
  DWORD handle = 99;
  DWORD size = GetFileVersionInfoSizeW(name, &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  if (size) {
    EXPECT_TRUE(GetFileVersionInfoW(name, 0, size, block.data()));
  }
  return block;
}

// The result points into the block, so the block must outlive it. Null means that the root query
// failed or gave a length other than that of VS_FIXEDFILEINFO.
const VS_FIXEDFILEINFO* fixedInfo(const std::vector<uint8_t>& block) {
  LPVOID p = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), u"\\", &p, &len) || len != sizeof(VS_FIXEDFILEINFO)) return nullptr;
  return static_cast<const VS_FIXEDFILEINFO*>(p);
}

// readlink does not write a terminating NUL, so the string is built from the returned length; a
// failure (-1) gives an empty string.
std::string selfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST_F(VersionTest, ModulesAndProgramsCarryTheBuildVersion) {
  // Two 16-bit parts share one DWORD, the earlier one in the high half: 7 and 8 give 0x00070008.
  // Widening to DWORD before the shift keeps the arithmetic unsigned.
  const DWORD ms = (DWORD{kBuildVersion[0]} << 16) | kBuildVersion[1];
  const DWORD ls = (DWORD{kBuildVersion[2]} << 16) | kBuildVersion[3];
  // Kept in a variable because the last case stores only its c_str() pointer.
  const std::u16string self = plat::ToUtf16(selfPath());
  // The same binaries are asked for with and without extension, in other letter case, under
  // \Windows and by host path; each spelling must lead to the same record.
  struct Case {
    LPCWSTR name;
    DWORD fileType;
  } cases[] = {
      {u"KvTestMod.dll", VFT_DLL},
      {u"kvtestmod", VFT_DLL},
      {u"\\Windows\\KVTESTMOD.DLL", VFT_DLL},
      {u"KvTestFail.dll", VFT_DLL},
      {u"plat_modules_tests.exe", VFT_APP},
      {u"\\Windows\\PLAT_MODULES_TESTS.EXE", VFT_APP},
      {self.c_str(), VFT_APP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.name));
    auto block = versionBlock(c.name);
    ASSERT_FALSE(block.empty()) << GetLastError();
    const VS_FIXEDFILEINFO* fixed = fixedInfo(block);
    ASSERT_NE(fixed, nullptr);
    // Where the platform's own resources keep it: after the header and "VS_VERSION_INFO".
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(fixed) - block.data(), 40);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwFileType, c.fileType);
  }
  // The running program's own version, and the name it gives itself.
  EXPECT_EQ(plat::OwnFileVersion(), kBuildVersion);
  WCHAR name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, name, MAX_PATH), 0u);
  // A round trip: the name the program reports for itself must resolve to a file that carries the
  // same version.
  EXPECT_EQ(plat::FileVersionOf(*plat::ResolveBinaryName(name)), kBuildVersion);
}

TEST_F(VersionTest, TextAndTranslationValues) {
  auto block = versionBlock(u"KvTestMod.dll");
  ASSERT_FALSE(block.empty());
  const std::string text = std::to_string(kBuildVersion[0]) + "." + std::to_string(kBuildVersion[1]) + "." +
                           std::to_string(kBuildVersion[2]) + "." + std::to_string(kBuildVersion[3]);
  // The second key differs in letter case and asks for the product version. Both must give the
  // same text, so key lookup has to ignore case.
  for (LPCWSTR key : {u"\\StringFileInfo\\040904B0\\FileVersion", u"\\stringfileinfo\\040904b0\\PRODUCTVERSION"}) {
    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), key, &p, &len)) << plat::ToUtf8(key);
    EXPECT_EQ(plat::ToUtf8(static_cast<const WCHAR*>(p)), text);
    EXPECT_EQ(len, text.size() + 1);
  }
  LPVOID p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &p, &len));
  // This length is in bytes: two WORDs, language then code page. Written in hexadecimal one after
  // the other they spell 040904B0, the table name in the string keys above.
  ASSERT_EQ(len, 4u);
  const auto* words = static_cast<const WORD*>(p);
  EXPECT_EQ(words[0], 0x0409);
  EXPECT_EQ(words[1], 0x04B0);

  SetLastError(0);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\Comments", &p, &len));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // A damaged block: a child claims more than its parent holds.
  auto damaged = block;
  // The fixed info begins at byte 40, so the first child's 16-bit length follows it directly.
  // Setting both of its bytes to 0xFF makes the child claim 65535 bytes.
  damaged[40 + sizeof(VS_FIXEDFILEINFO)] = 0xFF;
  damaged[41 + sizeof(VS_FIXEDFILEINFO)] = 0xFF;
  EXPECT_FALSE(VerQueryValueW(damaged.data(), u"\\VarFileInfo\\Translation", &p, &len));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // A buffer too small is refused and left untouched.
  std::vector<uint8_t> small(block.size() - 1, 0xAB);
  EXPECT_FALSE(GetFileVersionInfoW(u"KvTestMod.dll", 0, static_cast<DWORD>(small.size()), small.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[0], 0xAB);
}

TEST_F(VersionTest, FilesWithoutARecordOrMissing) {
  struct Case {
    LPCWSTR name;
    DWORD error;
  } cases[] = {
      {u"KvTestNoVer.dll", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"NoSuchModule.dll", ERROR_FILE_NOT_FOUND},
      {u"NoSuchProgram.exe", ERROR_FILE_NOT_FOUND},
      {u"\\Data\\missing.bin", ERROR_FILE_NOT_FOUND},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Several cases in a row expect the same code, so without this reset an error left by the
    // previous case could pass for this one's.
    SetLastError(0);
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(c.name, &handle), 0u);
    // The null name must not reach ToUtf8, so the message substitutes a fixed text.
    EXPECT_EQ(GetLastError(), c.error) << (c.name ? plat::ToUtf8(c.name) : "(null)");
  }
  // The module itself loads and works.
  HMODULE h = LoadLibraryW(u"kvtestnover");
  ASSERT_NE(h, nullptr);
  auto fn = reinterpret_cast<int (*)()>(GetProcAddress(h, "KvNoVersion"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 7);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(VersionTest, AModuleKnowsItsOwnVersion) {
  const plat::FileVersion own{7, 8, 9, 10};
  // Reads the record straight from the file, before the module is loaded; the steps below reach
  // the same version through the platform calls and from inside the module.
  EXPECT_EQ(plat::FileVersionOf(plat::ModuleDir() / "KvTestVer7.so"), own);
  auto block = versionBlock(u"KVTESTVER7.DLL");
  const VS_FIXEDFILEINFO* fixed = fixedInfo(block);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00070008u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x0009000Au);

  HMODULE h = LoadLibraryW(u"KvTestVer7");
  ASSERT_NE(h, nullptr);
  // The cast must match the exported signature exactly. The function writes four elements, so the
  // array passed to it needs room for four.
  auto ask = reinterpret_cast<bool (*)(uint16_t*)>(GetProcAddress(h, "KvOwnVersion"));
  ASSERT_NE(ask, nullptr);
  uint16_t v[4] = {};
  ASSERT_TRUE(ask(v));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((plat::FileVersion{v[0], v[1], v[2], v[3]}), own);
  // The program asking about itself still gets its own.
  EXPECT_EQ(plat::OwnFileVersion(), kBuildVersion);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(VersionTest, RecordInAFileOfAnotherFormat) {
  // A record that starts just before a 64 KB boundary, after a look-alike whose tail is not
  // zero, in a file of the device.
  std::vector<uint8_t> data(200 * 1024);
  // The fixed seed gives the same filler bytes on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % 251);
  const uint8_t marker[] = "KOVANE-FILE-VERSION";
  // Writes a 32-byte record at the given offset: the marker with its NUL (20 bytes), four
  // little-endian 16-bit parts counting up from first, then four tail bytes. With first 3 the
  // parts are 3, 4, 5 and 6.
  auto place = [&](size_t at, uint16_t first, uint8_t tail) {
    std::memcpy(&data[at], marker, sizeof marker);
    for (int i = 0; i < 4; ++i) {
      data[at + 20 + 2 * i] = static_cast<uint8_t>(first + i);
      data[at + 21 + 2 * i] = 0;
    }
    std::memset(&data[at + 28], tail, 4);
  };
  place(1000, 9, 1);
  // Starts at 65526, so 10 bytes of the marker lie before the boundary and the remaining 22 bytes
  // of the record after it. A scan in separate 64 KB pieces would miss it.
  place(64 * 1024 - 10, 3, 0);
  std::filesystem::create_directories(dev_.root() / "fs" / "Data");
  const auto file = dev_.root() / "fs" / "Data" / "Fixture.bin";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read below.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

  EXPECT_EQ(plat::FileVersionOf(file), (plat::FileVersion{3, 4, 5, 6}));
  // The device path differs in letter case from the names created on the host, so this lookup also
  // depends on case-insensitive matching.
  auto block = versionBlock(u"\\DATA\\fixture.bin");
  const VS_FIXEDFILEINFO* fixed = fixedInfo(block);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030004u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_UNKNOWN));

  // Rewrites the same path without a record; the version found a moment ago must not be reported
  // again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "no record here";
  EXPECT_EQ(plat::FileVersionOf(file), std::nullopt);
}

}  // namespace
}  // namespace modtest
