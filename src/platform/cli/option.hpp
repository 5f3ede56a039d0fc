#pragma once
// What an option of the command line is: its names, the kind of value it
// takes, where the value goes, its default and its help text.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::cli {

enum class Kind {
  Flag,      // no value; true when present, false otherwise
  Integer,   // one value, a whole number in decimal notation
  Text,      // one value, stored unchanged
  TextList,  // one value per occurrence, collected in command-line order
  Help,      // prints the help on standard output and ends with status 0
};

// A parsed value. std::monostate is "no value" (an absent text option
// without default, or an absent repeatable option).
using Value = std::variant<std::monostate, bool, long long, std::string, std::vector<std::string>>;

struct Option {
  // "--name", "-n", or both ("-h", "--help"); the first is the one usage shows.
  std::vector<std::string> names;
  Kind kind = Kind::Text;
  // Empty: the first long name without its leading "--", '-' turned into '_'.
  std::string dest = {};
  // Flags default to false whatever this holds.
  Value defaultValue = {};
  bool required = false;
  std::optional<std::string> help = {};
  // Empty: the destination in upper case.
  std::string metavar = {};
};

}  // namespace corvane::cli
