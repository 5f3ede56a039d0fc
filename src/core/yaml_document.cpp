#include "core/yaml_document.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/utf8.hpp"

namespace corvane::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kStdTag = "tag:yaml.org,2002:";

bool isOneOf(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (s == w) return true;
  }
  return false;
}

// "FF" of 0xff.
std::string hexByte(unsigned char b) {
  const char* const digits = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 0xF]};
}

std::string where(const std::string& source, const YAML::Mark& mark) {
  return source + ", line " + std::to_string(mark.line + 1);
}

// Plain scanners rather than regular expressions: the standard library's
// regex engine recurses once per character and overflows the stack on a
// long number.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits that starts at `i`.
std::size_t skipDigits(const std::string& s, std::size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

// [-+]?(0|[1-9][0-9]*)
bool looksLikeInt(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  if (s[i] == '0') return i + 1 == s.size();
  return skipDigits(s, i) == s.size();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looksLikeFloat(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    const std::size_t digits = skipDigits(s, i + 1);
    if (digits == i + 1) return false;
    i = digits;
  } else {
    const std::size_t digits = skipDigits(s, i);
    if (digits == i) return false;
    i = digits;
    if (i < s.size() && s[i] == '.') i = skipDigits(s, i + 1);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t digits = skipDigits(s, i);
    if (digits == i) return false;
    i = digits;
  }
  return i == s.size();
}

// An integer, or nothing when `s` is not a decimal integer without leading
// zeros that fits 64 bits.
bool resolveInt(const std::string& s, Json& out) {
  if (!looksLikeInt(s)) return false;
  errno = 0;
  if (s[0] == '-') {
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  if (v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v);
  } else {
    out = static_cast<std::uint64_t>(v);
  }
  return true;
}

bool resolveFloat(const std::string& s, Json& out) {
  if (isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (isOneOf(s, {"-.inf", "-.Inf", "-.INF"})) {
    out = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (isOneOf(s, {".nan", ".NaN", ".NAN"})) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // A fraction or an exponent makes a float; digits alone are an integer
  // or, with leading zeros or out of range, text.
  if (!looksLikeFloat(s) || s.find_first_of(".eE") == std::string::npos) return false;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

bool resolveBool(const std::string& s, Json& out) {
  if (isOneOf(s, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})) {
    out = true;
    return true;
  }
  if (isOneOf(s, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})) {
    out = false;
    return true;
  }
  return false;
}

bool resolveNull(const std::string& s, Json& out) {
  if (isOneOf(s, {"", "~", "null", "Null", "NULL"})) {
    out = nullptr;
    return true;
  }
  return false;
}

Json plainScalar(const std::string& s) {
  Json out;
  if (resolveNull(s, out) || resolveBool(s, out) || resolveInt(s, out) || resolveFloat(s, out)) {
    return out;
  }
  return s;
}

Json scalar(const std::string& tag, const std::string& s, const YAML::Mark& mark,
            const std::string& source) {
  if (tag == "?") return plainScalar(s);
  if (tag == "!" || tag == std::string(kStdTag) + "str") return s;
  Json out;
  const std::string stdName =
      tag.rfind(kStdTag, 0) == 0 ? tag.substr(std::string(kStdTag).size()) : "";
  if ((stdName == "int" && resolveInt(s, out)) ||
      (stdName == "float" && (resolveFloat(s, out) || resolveInt(s, out))) ||
      (stdName == "bool" && resolveBool(s, out)) || (stdName == "null" && resolveNull(s, out))) {
    if (stdName == "float" && out.is_number_integer()) out = out.get<double>();
    return out;
  }
  if (stdName == "int" || stdName == "float" || stdName == "bool" || stdName == "null") {
    throw ValueError(where(source, mark) + ": " + text::repr(Json(s)) + " is not a valid " +
                     stdName);
  }
  throw ValueError(where(source, mark) + ": the tag " + tag + " is not supported");
}

void checkContainerTag(const std::string& tag, const YAML::Mark& mark, const std::string& source,
                       const char* kind) {
  if (tag == "?" || tag == "!" || tag.empty() || tag == std::string(kStdTag) + kind) return;
  throw ValueError(where(source, mark) + ": the tag " + tag + " is not supported");
}

std::string tooDeepText() {
  return "nested deeper than " + std::to_string(kMaxYamlNesting) + " levels";
}

// Builds the record tree of one document from the parser's events, with a
// stack of its own (no recursion), and within limits: at most
// kMaxYamlNesting levels, kMaxYamlValues values and kMaxYamlTextBytes of
// text, an alias counting as a copy of what it names each time it is used.
// A small file whose aliases name aliases could otherwise expand to
// gigabytes.
class DocumentBuilder : public YAML::EventHandler {
 public:
  explicit DocumentBuilder(const std::string& source) : source_(source) {}

  // The document's value; no value for an empty document.
  Json take() { return std::move(root_); }
  // Where the document starts.
  const YAML::Mark& start() const { return start_; }

  void OnDocumentStart(const YAML::Mark& mark) override { start_ = mark; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(Json(), mark, anchor, Size{1, 0, 0});
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    add(scalar(tag, value, mark, source_), mark, anchor, Size{1, value.size(), 0});
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      // Named while still open: a list or mapping that would hold itself.
      throw ValueError(where(source_, mark) + ": an alias names the list or mapping it is in");
    }
    add(it->second.value, mark, YAML::NullAnchor, it->second.size);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    checkContainerTag(tag, mark, source_, "seq");
    open(Json::array(), mark, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    checkContainerTag(tag, mark, source_, "map");
    open(Json::object(), mark, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // What a value adds to the document: values, bytes of text, and levels of
  // lists and mappings.
  struct Size {
    std::size_t values = 0;
    std::size_t textBytes = 0;
    std::size_t depth = 0;
  };
  struct Open {
    Json value;
    YAML::anchor_t anchor;
    YAML::Mark mark;
    Size contentBefore;              // the document's content at its start
    std::size_t innerDepth = 0;      // deepest nesting inside it
    std::optional<std::string> key;  // a mapping's key awaiting its value
    std::map<std::string, int> keyLines;  // a mapping's keys and their lines
  };
  struct Anchored {
    Json value;
    Size size;
  };

  void count(const Size& more, const YAML::Mark& mark) {
    if (more.values > kMaxYamlValues - values_) {
      throw ValueError(where(source_, mark) + ": the document grows past " +
                       std::to_string(kMaxYamlValues) +
                       " values (an alias counts as often as it is used)");
    }
    if (more.textBytes > kMaxYamlTextBytes - textBytes_) {
      throw ValueError(where(source_, mark) + ": the document grows past " +
                       byteSizeText(kMaxYamlTextBytes) +
                       " of text (an alias counts as often as it is used)");
    }
    if (stack_.size() + more.depth > kMaxYamlNesting)
      throw ValueError(where(source_, mark) + ": " + tooDeepText());
    values_ += more.values;
    textBytes_ += more.textBytes;
  }

  // Counts a value placed in the document: in the budget and in its content.
  void countContent(const Size& more, const YAML::Mark& mark) {
    count(more, mark);
    content_.values += more.values;
    content_.textBytes += more.textBytes;
  }

  void open(Json empty, const YAML::Mark& mark, YAML::anchor_t anchor) {
    refuseContainerKey(mark);
    const Size before = content_;
    countContent(Size{1, 0, 1}, mark);
    stack_.push_back(Open{std::move(empty), anchor, mark, before, 0, std::nullopt, {}});
  }

  void close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    const Size size{content_.values - done.contentBefore.values,
                    content_.textBytes - done.contentBefore.textBytes, done.innerDepth + 1};
    if (done.anchor != YAML::NullAnchor) keep(done.anchor, done.value, size, done.mark);
    place(std::move(done.value), size.depth);
  }

  // A scalar, a no value or an alias's copy: counted, kept under its anchor
  // and placed.
  void add(const Json& value, const YAML::Mark& mark, YAML::anchor_t anchor, const Size& size) {
    if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key) {
      if (size.depth > 0) refuseContainerKey(mark);
      if (!value.is_string())
        throw TypeError(where(source_, mark) + ": the mapping key " + text::repr(value) +
                        " is not text");
      refuseRepeatedKey(value.get<std::string>(), mark);
    }
    countContent(size, mark);
    if (anchor != YAML::NullAnchor) keep(anchor, value, size, mark);
    place(Json(value), size.depth);
  }

  // Keeps a copy of an anchored value for its aliases. The copy counts like
  // a use, so that anchors on every level of a deep list cannot multiply
  // the document either.
  void keep(YAML::anchor_t anchor, const Json& value, const Size& size, const YAML::Mark& mark) {
    count(Size{size.values, size.textBytes, 0}, mark);
    anchors_[anchor] = Anchored{value, size};
  }

  // A key the open mapping already holds: one of the two values would be
  // dropped unseen (a second "id" would choose another mode).
  void refuseRepeatedKey(const std::string& key, const YAML::Mark& mark) {
    auto& lines = stack_.back().keyLines;
    const auto [it, first] = lines.emplace(key, mark.line + 1);
    if (!first) {
      throw ValueError(where(source_, mark) + ": the key " + text::repr(Json(key)) +
                       " appears twice in one mapping, on lines " + std::to_string(it->second) +
                       " and " + std::to_string(mark.line + 1));
    }
  }

  // A list or mapping where a mapping key is due.
  void refuseContainerKey(const YAML::Mark& mark) const {
    if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key)
      throw TypeError(where(source_, mark) + ": the mapping key of a list or mapping is not text");
  }

  void place(Json value, std::size_t depth) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Open& top = stack_.back();
    top.innerDepth = std::max(top.innerDepth, depth);
    if (top.value.is_array()) {
      top.value.push_back(std::move(value));
    } else if (!top.key) {
      top.key = value.get<std::string>();
    } else {
      top.value[*top.key] = std::move(value);
      top.key.reset();
    }
  }

  const std::string& source_;
  YAML::Mark start_;
  Json root_;
  std::vector<Open> stack_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  Size content_;             // what the document holds
  std::size_t values_ = 0;   // that, and the copies kept for aliases
  std::size_t textBytes_ = 0;
};

// Notes only where a document starts: the documents after the first are
// counted, not built.
class DocumentCounter : public YAML::EventHandler {
 public:
  const YAML::Mark& start() const { return start_; }
  void OnDocumentStart(const YAML::Mark& mark) override { start_ = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  YAML::Mark start_;
};

}  // namespace

nlohmann::ordered_json parseYamlDocument(const std::string& text, const std::string& source) {
  if (text.size() > kMaxInputFileBytes) {
    throw ValueError(source + ": larger than " + byteSizeText(kMaxInputFileBytes));
  }
  // The reader would put U+FFFD in place of each byte that is not UTF-8,
  // and a setting would go on with a name nobody wrote.
  if (const auto bad = text::firstNonUtf8(text)) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*bad), '\n');
    throw ValueError(source + ", line " + std::to_string(line) + ": not UTF-8 text (byte 0x" +
                     hexByte(static_cast<unsigned char>(text[*bad])) + ")");
  }
  std::istringstream in(text);
  Json first;
  std::size_t documents = 0;
  try {
    YAML::Parser parser(in);
    DocumentBuilder builder(source);
    if (!parser.HandleNextDocument(builder)) return nullptr;
    first = builder.take();
    documents = 1;
    // The others are read only to be counted. yaml-cpp 0.7 stops on a ","
    // outside brackets without moving on, and hands out an empty document
    // there for ever: a document that starts where the one before started
    // ends the count.
    int lastStart = builder.start().pos;
    DocumentCounter counter;
    while (parser.HandleNextDocument(counter)) {
      const YAML::Mark& at = counter.start();
      if (at.pos == lastStart) {
        const auto pos = static_cast<std::size_t>(at.pos);
        throw ValueError(source + ": not valid YAML: error at line " + std::to_string(at.line + 1) +
                         ", column " + std::to_string(at.column + 1) + ": unexpected " +
                         (pos < text.size() ? text::repr(Json(text.substr(pos, 1))) : "end"));
      }
      lastStart = at.pos;
      ++documents;
    }
  } catch (const YAML::DeepRecursion& e) {
    // yaml-cpp's own limit, deeper than ours: not reached while ours holds.
    throw ValueError(where(source, e.mark) + ": " + tooDeepText());
  } catch (const YAML::Exception& e) {
    throw ValueError(source + ": not valid YAML: " + e.what());
  }
  if (documents > 1) {
    throw ValueError(source + ": holds " + std::to_string(documents) +
                     " YAML documents where one is expected");
  }
  return first;
}

nlohmann::ordered_json readYamlDocument(const std::string& path) {
  return parseYamlDocument(readFile(path, kMaxInputFileBytes), path);
}

}  // namespace corvane::core
