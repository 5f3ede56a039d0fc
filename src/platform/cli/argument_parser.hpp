#pragma once
// A command-line option parser. Options are given by table (names, kind,
// destination, default, required, help text) and may form mutually
// exclusive groups. A parse yields a ParsedArgs record.
//
// Conventions: a value follows its option as the next word, or is attached
// with "=" ("--opt=value"); a short option may carry its value attached
// ("-xVALUE"). A word that begins with "-" is an option, not a value, unless
// it is "-" alone, looks like a negative number, or holds a blank. Long
// options are never abbreviated: a word must name an option exactly, so a
// misspelling is never taken for another option. "--" ends the options; it
// and every word after it are left over. A single-valued option given twice
// keeps the last value.
//
// Bad input writes the usage line and "<prog>: error: <message>" to the
// error stream and throws ProcessExit{2}. The help option writes the help to
// the output stream and throws ProcessExit{0}.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/console.hpp"
#include "platform/cli/option.hpp"
#include "platform/cli/parsed_args.hpp"

namespace corvane::cli {

// A parse that keeps what it does not know: the words left over, in order.
struct KnownArgs {
  ParsedArgs values;
  std::vector<std::string> rest;
};

struct ParseRules {
  bool actOnHelp = true;      // false: the help option is accepted and ignored
  bool checkRequired = true;  // false: missing required options are not an error
};

class ArgumentParser {
 public:
  // `addHelp` adds "-h/--help" first, before any other option.
  explicit ArgumentParser(std::string prog, std::optional<std::string> description = std::nullopt,
                          bool addHelp = true);

  // Identifies a mutually exclusive group of this parser; at most one of its
  // options may appear on a command line.
  struct ExclusiveGroup {
    size_t index;
  };

  // Adds an option at the end. Throws std::logic_error for a name that the
  // parser has already or that does not begin with "-".
  void add(Option option);
  ExclusiveGroup addExclusiveGroup();
  void add(Option option, ExclusiveGroup group);
  // Takes every option of `parent`, in its order, with its exclusive groups.
  void addOptionsOf(const ArgumentParser& parent);

  void setConsole(Console console) { console_ = console; }

  // Tolerant parse: options this parser does not have, the words after them,
  // and any other words, are left over without complaint.
  KnownArgs parseKnown(const std::vector<std::string>& words, ParseRules rules = {}) const;
  // Strict parse: a word left over is an error (unrecognizedArguments).
  ParsedArgs parse(const std::vector<std::string>& words) const;

  // The error text for words a parse left over: "unrecognized arguments: "
  // and the unknown options by name ("--x=v" as "--x"). The words after an
  // unknown option, up to the next option, are never shown: they may be its
  // value, a password say. Other leftover words are shown as written.
  std::string unrecognizedArguments(const std::vector<std::string>& rest) const;

  // Writes the usage line and the error, then throws ProcessExit{2}.
  [[noreturn]] void error(const std::string& message) const;

  std::string formatUsage() const;  // "usage: ...\n"
  std::string formatHelp() const;   // usage, description, every option with its help

  const std::string& prog() const { return prog_; }
  const std::vector<Option>& options() const { return options_; }

 private:
  struct Match;
  std::optional<Match> classify(const std::string& word) const;
  const Option* find(const std::string& name) const;
  int width() const;
  std::ostream& out() const;
  std::ostream& err() const;

  std::string prog_;
  std::optional<std::string> description_;
  std::vector<Option> options_;
  std::vector<std::vector<size_t>> groups_;  // option indexes per exclusive group
  std::vector<long> groupOf_;                // per option: its group, or -1
  Console console_;
};

}  // namespace corvane::cli
