// Words of a line (plat/words.h).
#include "plat/words.h"

namespace plat {

bool SplitQuotedWords(const std::string& line, std::vector<std::string>* words) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      // An opening quote without a partner fails the whole line, but words found before it stay in
      // the output.
      if (end == std::string::npos) return false;
      // Blanks inside quotes are kept, and "" gives an empty word; a quote later in an unquoted
      // word is plain text.
      word = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && !blank(line[i])) word += line[i++];
    }
    words->push_back(std::move(word));
  }
  return true;
}

}  // namespace plat
