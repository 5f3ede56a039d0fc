#include "platform/cli/text_wrap.hpp"

#include <algorithm>
#include <cctype>

namespace corvane::cli {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters that count as letters when hyphenated words are split: word
// characters other than digits (bytes of multi-byte characters included).
bool isLetter(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalpha(u) || c == '_';
}

bool isWordChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_';
}

// Characters after which a dash ("--") may start a new piece.
bool isPunctOrWord(char c) {
  return isWordChar(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' ||
         c == '?';
}

class Word {
 public:
  explicit Word(const std::string& w) : w_(w) {}
  char at(long i) const { return i >= 0 && i < size() ? w_[i] : ' '; }
  long size() const { return static_cast<long>(w_.size()); }
  bool letter(long i) const { return i >= 0 && i < size() && isLetter(w_[i]); }
  // At least two dashes from i on, followed by a word character.
  bool dashRunThenWord(long i) const {
    long j = i;
    while (at(j) == '-') ++j;
    return j - i >= 2 && j < size() && isWordChar(w_[j]);
  }

 private:
  const std::string& w_;
};

// Splits one word (no white space) into the pieces a line may break between.
void splitWord(const std::string& w, std::vector<std::string>& pieces) {
  Word word(w);
  long p = 0;
  const long n = word.size();
  while (p < n) {
    // A dash of two or more hyphens between words stands alone.
    if (p > 0 && isPunctOrWord(word.at(p - 1)) && word.dashRunThenWord(p)) {
      long j = p;
      while (word.at(j) == '-') ++j;
      pieces.push_back(w.substr(p, j - p));
      p = j;
      continue;
    }
    long e = p + 1;
    for (;; ++e) {
      if (e >= n) break;
      // Hyphen inside a word: "ab-cd" or "a-b-cd" breaks after the hyphen,
      // when a letter (and possibly another hyphen and letter) follows.
      if (word.at(e) == '-' &&
          ((word.letter(e - 2) && word.letter(e - 1)) ||
           (word.letter(e - 3) && word.at(e - 2) == '-' && word.letter(e - 1))) &&
          word.letter(e + 1) &&
          (word.letter(e + 2) || (word.at(e + 2) == '-' && word.letter(e + 3)))) {
        ++e;  // the hyphen stays with the left piece
        break;
      }
      if (isPunctOrWord(word.at(e - 1)) && word.dashRunThenWord(e)) break;
    }
    pieces.push_back(w.substr(p, e - p));
    p = e;
  }
}

std::vector<std::string> chunksOf(const std::string& text) {
  std::vector<std::string> chunks;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      chunks.push_back(" ");
      ++i;
      continue;
    }
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    splitWord(text.substr(i, j - i), chunks);
    i = j;
  }
  return chunks;
}

}  // namespace

std::string collapseWhitespace(const std::string& text) {
  std::string out;
  bool pendingSpace = false;
  for (char c : text) {
    if (isSpace(c)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

std::vector<std::string> wrapText(const std::string& text, int width) {
  std::vector<std::string> chunks = chunksOf(collapseWhitespace(text));
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  const long w = std::max(width, 1);
  while (!chunks.empty()) {
    std::vector<std::string> line;
    long len = 0;
    if (chunks.back() == " " && !lines.empty()) chunks.pop_back();
    while (!chunks.empty() && len + static_cast<long>(chunks.back().size()) <= w) {
      len += static_cast<long>(chunks.back().size());
      line.push_back(chunks.back());
      chunks.pop_back();
    }
    // A piece longer than a whole line is cut, after a hyphen if one fits.
    if (!chunks.empty() && static_cast<long>(chunks.back().size()) > w) {
      const long spaceLeft = w - len;
      std::string& chunk = chunks.back();
      long end = spaceLeft;
      if (spaceLeft > 0 && static_cast<long>(chunk.size()) > spaceLeft) {
        size_t hyphen = chunk.rfind('-', spaceLeft - 1);
        if (hyphen != std::string::npos && hyphen > 0 && chunk.find_first_not_of('-') < hyphen) {
          end = static_cast<long>(hyphen) + 1;
        }
      }
      line.push_back(chunk.substr(0, end));
      chunk = chunk.substr(end);
    }
    if (!line.empty() && (line.back().empty() || line.back() == " ")) line.pop_back();
    if (!line.empty()) {
      std::string joined;
      for (const auto& piece : line) joined += piece;
      lines.push_back(joined);
    }
  }
  return lines;
}

std::string fillText(const std::string& text, int width, const std::string& indent) {
  std::string out;
  for (const auto& line : wrapText(text, width - static_cast<int>(indent.size()))) {
    if (!out.empty()) out += '\n';
    out += indent + line;
  }
  return out;
}

}  // namespace corvane::cli
