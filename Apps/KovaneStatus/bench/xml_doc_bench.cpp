// CXmlDoc: building a performance document and escaping value texts, each beside a baseline
// in the same run: the document formatted piece by piece into a std::string with snprintf, and
// escaping as five search-and-replace passes (one per character, in the order of the rules).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvtest/bench.h"
#include "xml_doc.h"

namespace {

// The values of the largest group ("WirelessPower").
void buildDoc(CXmlDoc& doc) {
  doc.OpenGroup("WirelessPower", "Unit 1", "Ord-kovane.perf.1.1", 60);
  doc.AddText("CurPowerMode", "CAMMode");
  doc.AddNumber("TimeOn", 7);
  doc.AddNumber("TimeOff", 3);
  doc.AddNumber("TimeAssoc", 182);
  doc.AddNumber("TimeNotAssoc", 0);
  doc.AddNumber("TxTime", 0);
  doc.AddNumber("RxTime", 0);
  for (const char* mode : {"CAMMode", "FastPowerSaveMode", "MaximumPowerSaveMode"}) {
    doc.OpenSection("PowerMode");
    doc.AddText("Mode", mode);
    doc.AddNumber("Time", 182);
    doc.CloseSection();
  }
  doc.CloseGroup();
}

void BM_XmlDocPowerGroup(benchmark::State& state) {
  for (auto _ : state) {
    CXmlDoc doc(CXmlDoc::kPerfDocument);
    buildDoc(doc);
    benchmark::DoNotOptimize(doc.Text());
  }
}
KV_BENCHMARK(BM_XmlDocPowerGroup);

void appendf(std::string& s, const char* format, const char* a, const char* b = "") {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b);
  s += line;
}

void BM_BaselineSnprintfPowerGroup(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    appendf(s, "<g n=\"%s\" i=\"%s\" guid=\"Ord-kovane.perf.1.1\" d=\"60\">\r\n", "WirelessPower", "Unit 1");
    appendf(s, "<v n=\"%s\">%s</v>\r\n", "CurPowerMode", "CAMMode");
    for (const char* n : {"TimeOn", "TimeOff", "TimeAssoc", "TimeNotAssoc", "TxTime", "RxTime"})
      appendf(s, "<v n=\"%s\">%s</v>\r\n", n, "182");
    for (const char* mode : {"CAMMode", "FastPowerSaveMode", "MaximumPowerSaveMode"}) {
      appendf(s, "<s n=\"%s\">\r\n", "PowerMode");
      appendf(s, "<v n=\"%s\">%s</v>\r\n", "Mode", mode);
      appendf(s, "<v n=\"%s\">%s</v>\r\n", "Time", "182");
      s += "</s>\r\n";
    }
    s += "</g>\r\n";
    benchmark::DoNotOptimize(s.data());
  }
}
KV_BENCHMARK(BM_BaselineSnprintfPowerGroup);

// A 32-byte SSID full of characters to escape, and one without any.
const char* kValues[] = {"<&>\"'<&>\"'<&>\"'<&>\"'<&>\"'<&>\"'<&", "KOVANE-TEST-NETWORK-0123456789AB"};

void BM_XmlDocEscapedText(benchmark::State& state) {
  const char* value = kValues[state.range(0)];
  for (auto _ : state) {
    CXmlDoc doc(CXmlDoc::kPerfDocument);
    doc.AddText("ESSID", value);
    benchmark::DoNotOptimize(doc.Text());
  }
}
KV_BENCHMARK(BM_XmlDocEscapedText)->Arg(0)->Arg(1);

void BM_BaselineFivePassEscape(benchmark::State& state) {
  const char* value = kValues[state.range(0)];
  const std::pair<char, const char*> rules[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
  for (auto _ : state) {
    std::string s = value;
    for (const auto& [c, entity] : rules)
      for (size_t at = s.find(c); at != std::string::npos; at = s.find(c, at + std::strlen(entity)))
        s.replace(at, 1, entity);
    std::string line = "<v n=\"ESSID\">" + s + "</v>\r\n";
    benchmark::DoNotOptimize(line.data());
  }
}
KV_BENCHMARK(BM_BaselineFivePassEscape)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
