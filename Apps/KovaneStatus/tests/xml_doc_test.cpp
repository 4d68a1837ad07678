// CXmlDoc: the exact text of each piece, escaping, growth past the inline area, and the flush
// to a file in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvtest/kvtest.h"
#include "plat/files.h"
#include "xml_doc.h"

namespace {

// One call on a fresh document and the whole text it must leave. The call is a plain function
// pointer, so the lambdas in the table cannot capture anything.
struct PieceCase {
  const char* what;
  bool (*write)(CXmlDoc&);
  const char* text;
};

// The closing pieces run without their opening ones, so each closer must write its tag regardless
// of what came before. An empty and a null text both give the self-closing form, while the number
// 0 is written out. 4294967295 is the largest DWORD and must not turn negative, whereas the
// group's d attribute is signed.
const PieceCase kPieces[] = {
    {"declaration", [](CXmlDoc& d) { return d.AddDeclaration(); }, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"},
    {"event root", [](CXmlDoc& d) { return d.OpenEventRoot("Unit 7", "Ord-kovane.event.1.1", "20261215021500"); },
     "<eventDoc xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xsi:noNamespaceSchemaLocation=\"C:\\qda\\qda1.xsd\" i=\"Unit 7\" guid=\"Ord-kovane.event.1.1\" "
     "utc=\"20261215021500\">\r\n"},
    {"event root close", [](CXmlDoc& d) { return d.CloseEventRoot(); }, "</eventDoc>\r\n"},
    {"event", [](CXmlDoc& d) { return d.OpenEventElement("HealthEvt"); }, "<e n=\"HealthEvt\">\r\n"},
    {"event close", [](CXmlDoc& d) { return d.CloseEventElement(); }, "</e>\r\n"},
    {"group", [](CXmlDoc& d) { return d.OpenGroup("wirelesspower", "U1", "Ord-kovane.perf.1.1", -15); },
     "<g n=\"wirelesspower\" i=\"U1\" guid=\"Ord-kovane.perf.1.1\" d=\"-15\">\r\n"},
    {"group close", [](CXmlDoc& d) { return d.CloseGroup(); }, "</g>\r\n"},
    {"section", [](CXmlDoc& d) { return d.OpenSection("PowerMode"); }, "<s n=\"PowerMode\">\r\n"},
    {"section close", [](CXmlDoc& d) { return d.CloseSection(); }, "</s>\r\n"},
    {"text", [](CXmlDoc& d) { return d.AddText("ESSID", "KOVANE-TEST"); }, "<v n=\"ESSID\">KOVANE-TEST</v>\r\n"},
    {"empty text", [](CXmlDoc& d) { return d.AddText("ESSID", ""); }, "<v n=\"ESSID\"/>\r\n"},
    {"absent text", [](CXmlDoc& d) { return d.AddText("BSSID", nullptr); }, "<v n=\"BSSID\"/>\r\n"},
    {"number", [](CXmlDoc& d) { return d.AddNumber("Time", 4294967295u); }, "<v n=\"Time\">4294967295</v>\r\n"},
    {"zero", [](CXmlDoc& d) { return d.AddNumber("TxTime", 0); }, "<v n=\"TxTime\">0</v>\r\n"},
    // Escaping: every occurrence, the ampersand first, an inserted entity never escaped again.
    {"less-than then ampersand", [](CXmlDoc& d) { return d.AddText("ESSID", "a<&b"); },
     "<v n=\"ESSID\">a&lt;&amp;b</v>\r\n"},
    {"all five", [](CXmlDoc& d) { return d.AddText("x", "&<>\"'&"); },
     "<v n=\"x\">&amp;&lt;&gt;&quot;&apos;&amp;</v>\r\n"},
    {"an entity in the value", [](CXmlDoc& d) { return d.AddText("x", "&amp;"); }, "<v n=\"x\">&amp;amp;</v>\r\n"},
    {"attribute values", [](CXmlDoc& d) { return d.OpenGroup("WirelessHealth", "R&D \"2\"", "g", 0); },
     "<g n=\"WirelessHealth\" i=\"R&amp;D &quot;2&quot;\" guid=\"g\" d=\"0\">\r\n"},
};

// Every case has its own document, so no text carries over from one to the next. Length must equal
// strlen of the text, which means it leaves out the terminating NUL.
TEST(XmlDoc, WritesEachPieceInItsExactForm) {
  for (const PieceCase& c : kPieces) {
    SCOPED_TRACE(c.what);
    CXmlDoc doc(CXmlDoc::kPerfDocument);
    ASSERT_TRUE(c.write(doc));
    EXPECT_EQ(std::string(doc.Text()), c.text);
    EXPECT_EQ(doc.Length(), std::strlen(c.text));
  }
}

// The mark has to be cleared by the close as well as set by the open, and a new document starts
// without it.
TEST(XmlDoc, EventRootMarkFollowsOpenAndClose) {
  CXmlDoc doc(CXmlDoc::kEventDocument);
  EXPECT_EQ(doc.Kind(), DWORD(CXmlDoc::kEventDocument));
  EXPECT_FALSE(doc.RootOpen());
  ASSERT_TRUE(doc.OpenEventRoot("i", "g", "t"));
  EXPECT_TRUE(doc.RootOpen());
  ASSERT_TRUE(doc.CloseEventRoot());
  EXPECT_FALSE(doc.RootOpen());
}

TEST(XmlDoc, GrowsIn4096ByteStepsKeepingTheText) {
  CXmlDoc doc(CXmlDoc::kPerfDocument);
  EXPECT_EQ(doc.Capacity(), 4096u);
  std::string expected;
  // Small values until the inline area is passed.
  for (int i = 0; doc.Capacity() == 4096u; ++i) {
    // A piece is 16 bytes with a one-digit number and 18 with three digits, far less than a step,
    // so passing the inline area must add exactly one step. The piece that causes the growth is
    // added to the expected text in the same pass.
    ASSERT_TRUE(doc.AddNumber("n", DWORD(i)));
    expected += "<v n=\"n\">" + std::to_string(i) + "</v>\r\n";
  }
  EXPECT_EQ(doc.Capacity(), 8192u);
  EXPECT_EQ(std::string(doc.Text()), expected);
  // The length never reaches the capacity: room for the NUL is always kept.
  EXPECT_LT(doc.Length(), doc.Capacity());

  // One value larger than a step: the capacity grows by as many steps as it needs.
  const std::string big(10000, 'q');
  // This piece is 10017 bytes: the value and 17 bytes of markup.
  ASSERT_TRUE(doc.AddText("big", big.c_str()));
  expected += "<v n=\"big\">" + big + "</v>\r\n";
  EXPECT_EQ(doc.Capacity() % 4096u, 0u);
  EXPECT_LT(doc.Length(), doc.Capacity());
  // Upper bound on the growth: no more than one step beyond the text. At a length of about 14100,
  // a capacity of 16384 passes and 20480 would not.
  EXPECT_GE(doc.Length() + 4096u, doc.Capacity());
  EXPECT_EQ(std::string(doc.Text()), expected);

  // An escaped value is sized by its escaped length.
  const std::string amps(5000, '&');
  ASSERT_TRUE(doc.AddText("amps", amps.c_str()));
  EXPECT_LT(doc.Length(), doc.Capacity());
  // Each ampersand becomes the five bytes of its entity, so 5000 of them give 25000. Markup and
  // NUL are not counted. Room reserved for the 5000 raw characters would be far too small.
  EXPECT_EQ(CXmlDoc::EscapedLength(amps.c_str()), 25000u);
}

// The device member is built anew for each test, before its body runs.
class XmlFlush : public ::testing::Test {
 protected:
  // Reads until a successful read brings no bytes, which is the end of the file. It opens with no
  // sharing, so a test closes its own handle first.
  std::string readBack(const char16_t* name) {
    HANDLE f = CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string all;
    char chunk[8192];
    DWORD got = 0;
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0) all.append(chunk, got);
    CloseHandle(f);
    return all;
  }
  kvtest::TempDevice device_;
};

TEST_F(XmlFlush, WritesTheWholeTextInPiecesAndEmptiesTheBuffer) {
  CXmlDoc doc(CXmlDoc::kPerfDocument);
  const std::string value(20000, 'v');
  // Each piece is 20015 bytes, 100075 in all. The check below demands more than two flush pieces,
  // so that the text cannot go out in just one or two.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(doc.AddText("v", value.c_str()));
  // A copy, because Flush empties the document and the file is compared with this text afterwards.
  const std::string text = doc.Text();
  ASSERT_GT(text.size(), 2 * CXmlDoc::kFlushPiece);
  HANDLE f = CreateFileW(u"\\doc.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(doc.Flush(f));
  CloseHandle(f);
  EXPECT_EQ(doc.Length(), 0u);
  // After the flush the text is still a valid empty string, not null.
  EXPECT_STREQ(doc.Text(), "");
  EXPECT_EQ(readBack(u"\\doc.xml"), text);
}

TEST_F(XmlFlush, AFailedWriteEndsTheFlushAndDropsTheText) {
  // The file is created and closed first because the second open requires it to exist. That handle
  // has read access only, which makes the write fail.
  HANDLE f = CreateFileW(u"\\ro.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(f);
  f = CreateFileW(u"\\ro.xml", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  CXmlDoc doc(CXmlDoc::kPerfDocument);
  ASSERT_TRUE(doc.AddText("a", "b"));
  EXPECT_FALSE(doc.Flush(f));
  CloseHandle(f);
  // The text is gone although nothing was written, so flushing the same document again cannot
  // recover it.
  EXPECT_EQ(doc.Length(), 0u);
  EXPECT_EQ(readBack(u"\\ro.xml"), "");
}

}  // namespace
