#pragma once
// Word wrapping for help texts: runs of white space become one blank, lines
// break between words, after a hyphen inside a hyphenated word, and inside a
// word that is longer than a whole line.
#include <string>
#include <vector>

namespace corvane::cli {

// The lines of `text`, none longer than `width` characters (width >= 1).
std::vector<std::string> wrapText(const std::string& text, int width);

// The lines of wrapText(text, width - indent.size()), each led by `indent`,
// joined with line breaks (no line break at the end).
std::string fillText(const std::string& text, int width, const std::string& indent);

// `text` with every run of white space turned into one blank and none at
// either end.
std::string collapseWhitespace(const std::string& text);

}  // namespace corvane::cli
