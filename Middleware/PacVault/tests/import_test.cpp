// The PAC file reader against files built by the tests' generator (OpenSSL), in the test's
// own process on a temporary device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvtest/kvtest.h"
#include "pac_file_gen.h"
#include "pacvault/pac_import.h"
#include "plat/device.h"
#include "plat/errors.h"

namespace {

using namespace pvtest;

constexpr char16_t kPath[] = u"\\Application\\import.pac";

class PacFileImport : public ::testing::Test {
 protected:
  DWORD Read(const Bytes& file, const std::string& password, PSS_Pac* pac) {
    EXPECT_TRUE(WriteDeviceFile(kPath, file));
    const PSS_ImportRequest request = MakeImportRequest(kPath, password);
    std::memset(pac, 0, sizeof *pac);
    return ReadPacFile(&request, pac);
  }
  DWORD Read(const Bytes& file, const std::string& password = {}) {
    PSS_Pac pac;
    return Read(file, password, &pac);
  }

  kvtest::TempDevice device_;
};

// A file with the default password and one with a user's: every field lands where it belongs.
TEST_F(PacFileImport, DefaultAndUserPasswordFilesFillThePac) {
  PacFields f;
  f.pacType = 2;
  const struct {
    const char* name;
    SealOptions seal;
    std::string password;
  } cases[] = {
      {"default", {}, ""},
      {"user", UserPassword("s3cret pass"), "s3cret pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PSS_Pac pac;
    ASSERT_EQ(Read(SealPacFile(PacTlv(f), c.seal), c.password, &pac), 0u);
    EXPECT_EQ(pac.PacType, 2u);
    EXPECT_EQ(Bytes(pac.AID, pac.AID + pac.dwAIDlen), f.aid);
    EXPECT_EQ(Bytes(pac.IID, pac.IID + pac.dwIIDlen), f.iid);
    EXPECT_EQ(Bytes(pac.AIDInfo, pac.AIDInfo + pac.dwFriendLen), f.aidInfo);
    EXPECT_EQ(Bytes(pac.PacKey, pac.PacKey + pac.dwPACKeyLen), f.pacKey);
    // The PAC-Opaque field holds the whole TLV, its header included.
    EXPECT_EQ(Bytes(pac.PacOpaque, pac.PacOpaque + pac.dwPACOpaqueLen), Tlv(2, f.opaque, true));
    EXPECT_EQ(Bytes(pac.PacLifetime, pac.PacLifetime + 8), Bytes(8, 0));
  }
}

// Password kind and password must go together; a wrong password shows in the body digest.
TEST_F(PacFileImport, PasswordsThatDoNotFitAreRefused) {
  const Bytes body = PacTlv({});
  const Bytes userFile = SealPacFile(body, UserPassword("right"));
  const Bytes defaultFile = SealPacFile(body);
  const struct {
    const char* name;
    const Bytes* file;
    std::string password;
  } cases[] = {
      {"default file with a password", &defaultFile, "right"},
      {"user file without one", &userFile, ""},
      {"user file, wrong password", &userFile, "wrong"},
      {"user file, password one letter short", &userFile, "righ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(*c.file, c.password), PS_PAC_FILE_PASSWORD_PROTECTED);
  }
}

// The header's checks and the body's length, padding and digest.
TEST_F(PacFileImport, HeaderAndBodyChecks) {
  const Bytes good = SealPacFile(PacTlv({}));
  auto changed = [&](size_t at, uint8_t value, bool reseal) {
    Bytes f = good;
    f[at] = value;
    if (reseal) ResealHeader(&f);
    return f;
  };
  Bytes header56(good.begin(), good.begin() + 56);
  ResealHeader(&header56);
  Bytes body40(good.begin(), good.begin() + 56 + 40);
  ResealHeader(&body40);
  // Padding of 4 whose bytes before the last are not 4.
  Bytes plain = PacTlv({});
  plain.resize((plain.size() / 16 + 1) * 16, 0x09);
  plain.back() = 4;
  const struct {
    const char* name;
    Bytes file;
    DWORD expected;
  } cases[] = {
      {"55 bytes", Bytes(good.begin(), good.begin() + 55), PS_INVALID_PAC_FILE},
      {"header only", header56, PS_FILE_CORRUPT},
      {"body of 40 bytes", body40, PS_FILE_CORRUPT},
      {"version 2", changed(0, 2, true), PS_BAD_PAC_FILE_VERSION},
      {"wrong magic", changed(3, 0x05, true), PS_INVALID_PAC_FILE},
      {"byte 7 not 1", changed(7, 2, true), PS_INVALID_PAC_FILE},
      {"header digest", changed(good.size() - 1, good.back() ^ 1, false), PS_FILE_CORRUPT},
      {"bad padding", SealPlaintext(plain, plain.size() - 4, {}), PS_FILE_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.file), c.expected);
  }
}

// A last byte of 0 removes one byte, one of 17 none; the body digest then decides.
TEST_F(PacFileImport, PaddingByteZeroOrAboveSixteen) {
  for (uint8_t last : {uint8_t(0), uint8_t(17)}) {
    SCOPED_TRACE(int(last));
    Bytes plain = PacTlv({});
    plain.resize((plain.size() / 16 + 1) * 16, last);
    const size_t digested = last == 0 ? plain.size() - 1 : plain.size();
    EXPECT_EQ(Read(SealPlaintext(plain, digested, {})), 0u);
    EXPECT_EQ(Read(SealPlaintext(plain, plain.size() - (last == 0 ? 0 : 1), {})), PS_PAC_FILE_PASSWORD_PROTECTED);
  }
}

// Oversized and truncated TLVs, and TLVs of the wrong size, make a corrupt file.
TEST_F(PacFileImport, MalformedTlvsAreCorrupt) {
  auto withField = [](auto change) {
    PacFields f;
    change(f);
    return PacTlv(f);
  };
  const Bytes pac = PacTlv({});
  Bytes runsPast = pac;  // the PAC TLV says 8 bytes more than it holds
  runsPast[3] = uint8_t(runsPast[3] + 8);
  const Bytes innerRunsPast = Tlv(11, Concat({Tlv(1, Bytes(32, 1)), {0, 2, 0, 40}, Bytes(10, 0)}));
  const struct {
    const char* name;
    Bytes body;
  } cases[] = {
      {"A-ID of 33", withField([](PacFields& f) { f.aid.assign(33, 'a'); })},
      {"I-ID of 65", withField([](PacFields& f) { f.iid.assign(65, 'i'); })},
      {"A-ID-Info of 129", withField([](PacFields& f) { f.aidInfo.assign(129, 'n'); })},
      {"PAC-Opaque of 317 (321 with its header)", withField([](PacFields& f) { f.opaque.assign(317, 'o'); })},
      {"PAC-Key of 31", withField([](PacFields& f) { f.pacKey.assign(31, 'k'); })},
      {"PAC-Key of 33", withField([](PacFields& f) { f.pacKey.assign(33, 'k'); })},
      {"PAC-Type of 4", Tlv(11, Tlv(9, Concat({Tlv(4, FromText("aid")), Tlv(10, {0, 0, 0, 1})})))},
      {"PAC TLV runs past the body", runsPast},
      {"a TLV runs past the PAC TLV", innerRunsPast},
      {"first TLV not a PAC", Tlv(9, Tlv(4, FromText("aid")))},
      {"PAC-Info shorter than 4", Tlv(11, Tlv(9, {0, 4}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(SealPacFile(c.body)), PS_FILE_CORRUPT);
  }
  // The largest values that fit are taken.
  EXPECT_EQ(Read(SealPacFile(withField([](PacFields& f) {
              f.aid.assign(32, 'a');
              f.iid.assign(64, 'i');
              f.aidInfo.assign(128, 'n');
              f.opaque.assign(316, 'o');
            }))),
            0u);
}

// Inside PAC-Info a sub-TLV that runs past its end ends the walk: what came before stays.
// Without PAC-Info the PAC has an empty A-ID and I-ID. A later TLV overwrites an earlier one.
TEST_F(PacFileImport, PacInfoWalk) {
  PSS_Pac pac;
  const Bytes truncated = Tlv(11, Tlv(9, Concat({Tlv(4, FromText("first")), {0, 5, 0, 30}, FromText("short")})));
  ASSERT_EQ(Read(SealPacFile(truncated), "", &pac), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pac.AID), pac.dwAIDlen), "first");
  EXPECT_EQ(pac.dwIIDlen, 0u);

  ASSERT_EQ(Read(SealPacFile(Tlv(11, Tlv(1, Bytes(32, 3)))), "", &pac), 0u);
  EXPECT_EQ(pac.dwAIDlen, 0u);
  EXPECT_EQ(pac.dwIIDlen, 0u);
  EXPECT_EQ(pac.dwPACKeyLen, 32u);

  const Bytes twice = Tlv(11, Tlv(9, Concat({Tlv(4, FromText("old")), Tlv(4, FromText("newer"))})));
  ASSERT_EQ(Read(SealPacFile(twice), "", &pac), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pac.AID), pac.dwAIDlen), "newer");
}

// Only a regular file of the device's file system, of a bounded size, is read.
TEST_F(PacFileImport, OnlyBoundedRegularFilesInsideTheDevice) {
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\big.pac", Bytes(PAC_FILE_MAX_SIZE + 1, 0)));
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\Sub\\x", {1}));
  const struct {
    const char16_t* path;
    DWORD expected;
  } cases[] = {
      {u"\\Application\\missing.pac", PS_COULD_NOT_OPEN_FILE},
      {u"\\Application\\Sub", PS_COULD_NOT_OPEN_FILE},
      {u"PSS1:", PS_COULD_NOT_OPEN_FILE},
      {u"\\..\\..\\etc\\passwd", PS_COULD_NOT_OPEN_FILE},
      {u"\\Application\\big.pac", PS_INVALID_PAC_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.path));
    const PSS_ImportRequest request = MakeImportRequest(c.path);
    PSS_Pac pac{};
    EXPECT_EQ(ReadPacFile(&request, &pac), c.expected);
  }
}

// The default password is a device setting; a malformed one fails the import.
TEST_F(PacFileImport, DefaultPasswordIsADeviceSetting) {
  const Bytes other = FromHex("0102030405060708090a0b0c0d0e0f10");
  const Bytes body = PacTlv({});
  const Bytes underDefault = SealPacFile(body);
  SealOptions otherKey;
  otherKey.password = other;
  otherKey.passwordKind = 1;
  const Bytes underOther = SealPacFile(body, otherKey);
  ASSERT_TRUE(plat::SetDeviceSetting(PSS_DEFAULT_PASSWORD_SETTING, "0102030405060708090a0b0c0d0e0f10"));
  EXPECT_EQ(Read(underOther), 0u);
  EXPECT_EQ(Read(underDefault), PS_PAC_FILE_PASSWORD_PROTECTED);
  for (const char* bad : {"0102", "00112233445566778899aabbccddeeff", "zz02030405060708090a0b0c0d0e0f10"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(plat::SetDeviceSetting(PSS_DEFAULT_PASSWORD_SETTING, bad));
    EXPECT_EQ(Read(underDefault), DWORD(ERROR_INVALID_DATA));
  }
}

}  // namespace
