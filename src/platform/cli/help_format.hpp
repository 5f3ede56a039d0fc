#pragma once
// The usage line and the help text of a parser. Lines are at most `width`
// characters where words allow; the usage wraps between its items, aligned
// under the first item after the program name; option help starts in the
// column after the longest option form (at most column 24) and wraps there.
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/option.hpp"

namespace corvane::cli {

struct HelpLayout {
  const std::string& prog;
  const std::optional<std::string>& description;
  const std::vector<Option>& options;
  const std::vector<std::vector<size_t>>& groups;  // option indexes per exclusive group
  int width;                                       // terminal columns - 2
};

std::string formatUsage(const HelpLayout& layout);  // "usage: ...\n"
std::string formatHelp(const HelpLayout& layout);

// How messages name an option: its names joined by "/" ("-h/--help").
std::string optionDisplayName(const Option& option);

bool takesValue(Kind kind);

}  // namespace corvane::cli
