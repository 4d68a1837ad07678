// Words of a line of the device's text files (configurations, link lists).
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat {

// Appends the words of `line` to *words: blanks and tabs separate them, double quotes keep
// blanks (and backslashes) inside one. False for an unterminated quote.
bool SplitQuotedWords(const std::string& line, std::vector<std::string>* words);

}  // namespace plat

KV_EXPORTS_END
