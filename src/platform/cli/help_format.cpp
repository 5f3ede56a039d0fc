#include "platform/cli/help_format.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "platform/cli/text_wrap.hpp"

namespace corvane::cli {
namespace {

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string metavarOf(const Option& o) {
  if (!o.metavar.empty()) return o.metavar;
  std::string m = o.dest;
  for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return m;
}

// How the help lists an option: "-h, --help", "--vpc VPC".
std::string invocation(const Option& o) {
  if (!takesValue(o.kind)) return join(o.names, ", ");
  std::vector<std::string> forms;
  for (const auto& name : o.names) forms.push_back(name + " " + metavarOf(o));
  return join(forms, ", ");
}

bool isOpener(char c) { return c == '[' || c == '('; }
bool isCloser(char c) { return c == ']' || c == ')'; }
// The blanks of a regular expression's \s in the C locale.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The usage text with no blank just inside a bracket and no empty bracket
// pair: "[ --a A ]" -> "[--a A]", "[ ]" -> "". Each rule is one left-to-right
// pass, in this order.
std::string tightenBrackets(const std::string& text) {
  std::string afterOpeners;
  for (size_t i = 0; i < text.size(); ++i) {
    afterOpeners += text[i];
    if (isOpener(text[i]) && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  std::string beforeClosers;
  for (size_t i = 0; i < afterOpeners.size(); ++i) {
    if (afterOpeners[i] == ' ' && i + 1 < afterOpeners.size() && isCloser(afterOpeners[i + 1]))
      continue;
    beforeClosers += afterOpeners[i];
  }
  std::string out;
  for (size_t i = 0; i < beforeClosers.size(); ++i) {
    if (isOpener(beforeClosers[i])) {
      size_t j = i + 1;
      while (j < beforeClosers.size() && beforeClosers[j] == ' ') ++j;
      if (j < beforeClosers.size() && isCloser(beforeClosers[j])) {
        i = j;
        continue;
      }
    }
    out += beforeClosers[i];
  }
  return out;
}

// The end of a bracketed item that starts at `start` with `open`: the
// shortest stretch up to a run of `close` that ends the text or is followed
// by a blank, on one line. Gives npos when there is none.
size_t bracketedItemEnd(const std::string& text, size_t start, char close) {
  for (size_t k = start + 1; k < text.size(); ++k) {
    if (text[k] == close) {
      size_t end = k;
      while (end < text.size() && text[end] == close) ++end;
      if (end == text.size() || isBlank(text[end])) return end;
    } else if (text[k] == '\n' || text[k] == '\r') {
      return std::string::npos;
    }
  }
  return std::string::npos;
}

// The items the usage wraps between, in order: a bracketed group ("[--a A |
// --b]", "(...)") or any run without blanks.
std::vector<std::string> usageItems(const std::string& text) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    size_t end = std::string::npos;
    if (text[i] == '(') end = bracketedItemEnd(text, i, ')');
    if (text[i] == '[') end = bracketedItemEnd(text, i, ']');
    if (end == std::string::npos) {
      end = i;
      while (end < text.size() && !isBlank(text[end])) ++end;
    }
    items.push_back(text.substr(i, end - i));
    i = end;
  }
  return items;
}

// The options in usage form: optional ones in brackets, an exclusive group
// as "[--a A | --b | --c]".
std::string optionsUsage(const HelpLayout& layout) {
  const auto& options = layout.options;
  std::set<size_t> inGroup;
  std::map<size_t, std::string> inserts;
  for (const auto& group : layout.groups) {
    if (group.empty()) continue;
    const size_t start = group.front();
    const size_t end = start + group.size();
    bool contiguous = end <= options.size();
    for (size_t k = 0; contiguous && k < group.size(); ++k) contiguous = group[k] == start + k;
    if (!contiguous) continue;
    inGroup.insert(group.begin(), group.end());
    inserts[start] += inserts.count(start) ? " [" : "[";
    inserts[end] += "]";
    for (size_t i = start + 1; i < end; ++i) inserts[i] = "|";
  }
  std::vector<std::string> parts;
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    std::string part = takesValue(o.kind) ? o.names.front() + " " + metavarOf(o) : o.names.front();
    if (!o.required && !inGroup.count(i)) part = "[" + part + "]";
    parts.push_back(part);
  }
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) {
    parts.insert(parts.begin() + static_cast<long>(it->first), it->second);
  }
  const std::string text = tightenBrackets(join(parts, " "));
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "usage: prog ...\n\n", wrapped to the width.
std::string rawUsage(const HelpLayout& layout) {
  const std::string prefix = "usage: ";
  const std::string& prog = layout.prog;
  const std::string opts = optionsUsage(layout);
  std::string usage = opts.empty() ? prog : prog + " " + opts;
  const long textWidth = layout.width;
  if (static_cast<long>(prefix.size() + usage.size()) > textWidth) {
    const std::vector<std::string> items = usageItems(opts);
    auto linesOf = [&](const std::vector<std::string>& parts, const std::string& indent,
                       bool afterPrefix) {
      std::vector<std::string> lines;
      std::vector<std::string> line;
      const long indentLength = static_cast<long>(indent.size());
      long lineLength = afterPrefix ? static_cast<long>(prefix.size()) - 1 : indentLength - 1;
      for (const auto& part : parts) {
        if (lineLength + 1 + static_cast<long>(part.size()) > textWidth && !line.empty()) {
          lines.push_back(indent + join(line, " "));
          line.clear();
          lineLength = indentLength - 1;
        }
        line.push_back(part);
        lineLength += static_cast<long>(part.size()) + 1;
      }
      if (!line.empty()) lines.push_back(indent + join(line, " "));
      if (afterPrefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
      return lines;
    };
    std::vector<std::string> lines;
    if (static_cast<double>(prefix.size() + prog.size()) <= 0.75 * static_cast<double>(textWidth)) {
      // Short program name: the items follow it, wrapped lines aligned under the first.
      const std::string indent(prefix.size() + prog.size() + 1, ' ');
      if (!items.empty()) {
        std::vector<std::string> parts{prog};
        parts.insert(parts.end(), items.begin(), items.end());
        lines = linesOf(parts, indent, true);
      } else {
        lines = {prog};
      }
    } else {
      // Long program name: it stands alone, the items below it.
      const std::string indent(prefix.size(), ' ');
      lines = linesOf(items, indent, false);
      lines.insert(lines.begin(), prog);
    }
    usage = join(lines, "\n");
  }
  return prefix + usage + "\n\n";
}

std::string optionItems(const HelpLayout& layout) {
  const int indent = 2;
  const int maxHelpPosition = std::min(24, std::max(layout.width - 20, 4));
  size_t longest = 0;
  for (const auto& o : layout.options) longest = std::max(longest, invocation(o).size() + indent);
  const int helpPosition = std::min(static_cast<int>(longest) + 2, maxHelpPosition);
  const int helpWidth = std::max(layout.width - helpPosition, 11);
  const int actionWidth = helpPosition - indent - 2;
  std::string out;
  for (const auto& o : layout.options) {
    const std::string header = invocation(o);
    const bool hasHelp = o.help && !o.help->empty();
    int indentFirst = 0;
    std::string entry = std::string(indent, ' ');
    if (!hasHelp) {
      entry += header + "\n";
    } else if (static_cast<int>(header.size()) <= actionWidth) {
      entry += header + std::string(actionWidth - header.size(), ' ') + "  ";
    } else {
      entry += header + "\n";
      indentFirst = helpPosition;
    }
    if (hasHelp && !collapseWhitespace(*o.help).empty()) {
      const auto lines = wrapText(*o.help, helpWidth);
      entry += std::string(indentFirst, ' ') + lines.front() + "\n";
      for (size_t i = 1; i < lines.size(); ++i) {
        entry += std::string(helpPosition, ' ') + lines[i] + "\n";
      }
    } else if (entry.back() != '\n') {
      entry += "\n";
    }
    out += entry;
  }
  return out;
}

// Blank lines never come more than one in a row; no blank line at either end.
std::string tidy(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && text[end] == '\n') ++end;
    if (end == i) {
      out += text[i++];
      continue;
    }
    out.append(std::min<size_t>(end - i, 2), '\n');
    i = end;
  }
  const auto first = out.find_first_not_of('\n');
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of('\n') - first + 1);
  return out + "\n";
}

}  // namespace

bool takesValue(Kind kind) {
  return kind == Kind::Integer || kind == Kind::Text || kind == Kind::TextList;
}

std::string optionDisplayName(const Option& option) { return join(option.names, "/"); }

std::string formatUsage(const HelpLayout& layout) { return tidy(rawUsage(layout)); }

std::string formatHelp(const HelpLayout& layout) {
  std::string help = rawUsage(layout);
  if (layout.description) {
    help += fillText(*layout.description, std::max(layout.width, 11), "") + "\n\n";
  }
  const std::string items = optionItems(layout);
  if (!items.empty()) help += "\noptions:\n" + items + "\n";
  return tidy(help);
}

}  // namespace corvane::cli
