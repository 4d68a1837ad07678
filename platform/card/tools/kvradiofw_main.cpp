// kvradiofw: writes the radio's firmware images into a folder.
//
//   kvradiofw OUTDIR
//
// OUTDIR/radiofw.bin is the built-in image (and radiofw_builtin.inc the same bytes as a
// list for an array initialiser); the other radiofw-*.bin files are the broken images that
// the card refuses. Exit codes: 0 written, 1 a file could not be written, 2 bad usage.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/radiofw.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

const char kUsageText[] =
    "usage: kvradiofw OUTDIR\n"
    "  OUTDIR      the folder written: radiofw.bin (the built-in image), radiofw_builtin.inc (its\n"
    "              bytes for an array initialiser) and the broken radiofw-*.bin images\n"
    "  -h, --help  print this text\n"
    "Exit status: 0 written, 1 a file could not be written, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "kvradiofw: %s\n%s", argc != 2 ? "one folder expected" : "unknown option", kUsageText);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (const auto& f : plat::radiofw::ImageFiles()) {
    auto image = plat::radiofw::BuildImage(f.kind);
    if (!writeFile(dir / f.fileName, std::string(image.begin(), image.end()))) {
      std::fprintf(stderr, "kvradiofw: cannot write %s\n", (dir / f.fileName).c_str());
      return 1;
    }
    if (f.kind == plat::radiofw::ImageKind::Builtin) {
      std::string text;
      text.reserve(image.size() * 5);
      char item[8];
      for (size_t i = 0; i < image.size(); ++i) {
        std::snprintf(item, sizeof item, "%u,%s", unsigned(image[i]), (i % 24 == 23) ? "\n" : "");
        text += item;
      }
      text += "\n";
      if (!writeFile(dir / "radiofw_builtin.inc", text)) {
        std::fprintf(stderr, "kvradiofw: cannot write %s\n", (dir / "radiofw_builtin.inc").c_str());
        return 1;
      }
    }
  }
  return 0;
}
