// make_links: writes the device configuration of the launcher's links (a ".kvdev" file that
// `kvdevice create` reads) from the table of links, with every text scrambled by the service's
// string scrambler as WYLaunch descrambles it.
//
//   make_links TABLE OUT
//
// TABLE: one link a line, KEY GROUP INDEX ICON "TITLE" "PROGRAM" ["COMMAND LINE"]; '#' starts a
// comment line. OUT gets, for each link, the values of
// HKLM\Software\Ordane Technologies, Inc.\WYAF\LINKS\Kovane<GROUP>\<KEY>. Exit status: 0 written, 1 a
// line or a text refused (named on standard error), 2 bad command line.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/words.h"
#include "wys/scrambler.h"

namespace {

constexpr char kLinksKey[] = "HKLM\\Software\\Ordane Technologies, Inc.\\WYAF\\LINKS";

bool Number(const std::string& text, unsigned long* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
  *out = std::stoul(text);
  return true;
}

// The scrambled form of a plain text (ASCII, at most 127 characters).
bool Scrambled(const std::string& text, std::string* out) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  std::u16string wide = plat::ToUtf16(text);
  std::u16string scrambled(wys::ScrambledTextUnits(wide.size()), u'\0');
  if (wys::ScrambleText(wide.c_str(), scrambled.data(), scrambled.size()) != WYS_SCRAMBLE_OK) return false;
  scrambled.resize(std::char_traits<char16_t>::length(scrambled.c_str()));
  *out = plat::ToUtf8(scrambled);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_links TABLE OUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "make_links: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream out;
  out << "# The launcher's links of a new device, made by make_links from " << argv[1] << ":\n"
      << "# the texts are scrambled as WYLaunch reads them.\n";
  std::set<std::string> keys, groups;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    auto fail = [&](const char* why) {
      std::fprintf(stderr, "make_links: %s:%d: %s\n", argv[1], number, why);
      return 1;
    };
    std::vector<std::string> w;
    if (!plat::SplitQuotedWords(line, &w)) return fail("unterminated quote");
    if (w.empty() || w[0][0] == '#') continue;
    unsigned long group = 0, index = 0, icon = 0;
    if ((w.size() != 6 && w.size() != 7) || !Number(w[1], &group) || !Number(w[2], &index) || !Number(w[3], &icon))
      return fail("expected KEY GROUP INDEX ICON \"TITLE\" \"PROGRAM\" [\"COMMAND LINE\"]");
    if (w[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
      return fail("a link's key is letters and digits");
    if (!keys.insert(w[0] + "/" + w[1]).second) return fail("a link's key is used twice in its group");
    const std::string groupKey = std::string(kLinksKey) + "\\Kovane" + w[1];
    const std::string key = groupKey + "\\" + w[0];
    if (groups.insert(groupKey).second) out << "set \"" << groupKey << "\" Group dword " << group << "\n";
    out << "set \"" << key << "\" Index dword " << index << "\n";
    out << "set \"" << key << "\" IconNumber dword " << icon << "\n";
    const char* names[] = {"Title", "ExecPath", "CmdLine"};
    for (size_t i = 4; i < w.size(); ++i) {
      std::string scrambled;
      if (w[i].empty() && i == 6) continue;
      if (!Scrambled(w[i], &scrambled)) return fail("a text is printable ASCII of at most 127 characters");
      out << "set \"" << key << "\" " << names[i - 4] << " sz " << scrambled << "\n";
    }
  }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream file(tmp, std::ios::trunc);
    file << out.str();
    if (!file) {
      std::fprintf(stderr, "make_links: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "make_links: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
