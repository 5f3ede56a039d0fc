/*
 * Turns command-line words into values by a table of options. classify decides whether a word is a
 * known option, an unknown one or a plain word; parseKnown uses it to walk the words, gathers the
 * actions each asks for and then applies them. Words it cannot place are left over, and parse
 * makes those an error. Bad input goes through error and help through take, both ending in a
 * ProcessExit. options_ and groupOf_ run in parallel, and groups_ holds indexes into options_, so
 * options are only appended.
 */
#include "platform/cli/argument_parser.hpp"

#include <cctype>
#include <iostream>
#include <stdexcept>

#include "platform/base/error.hpp"
#include "platform/cli/help_format.hpp"
#include "platform/cli/quote.hpp"

namespace corvane::cli {
namespace {

// "-5", "-12", "-.5", "-3.25": words that are values, not options, unless
// the parser has an option spelled like that.
bool looksLikeNegativeNumber(const std::string& w) {
  if (w.size() < 2 || w[0] != '-') return false;
  const std::string body = w.substr(1);
  const auto dot = body.find('.');
  auto allDigits = [](const std::string& s) {
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  // "-5" has the body "5" and passes. With a dot the whole part may be empty but the fraction may
  // not: "-.5" passes, "-5." does not.
  if (dot == std::string::npos) return allDigits(body);
  const std::string fraction = body.substr(dot + 1);
  return !fraction.empty() && allDigits(body.substr(0, dot)) && allDigits(fraction);
}

// A whole number in decimal notation, blanks around it allowed, with an
// optional sign.
std::optional<long long> toInteger(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  const std::string s = text.substr(first, last - first + 1);
  size_t digitsFrom = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (digitsFrom == s.size()) return std::nullopt;
  // stoll stops quietly at the first odd character and would read "7x" as 7, so every character is
  // checked first.
  for (size_t i = digitsFrom; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  }
  try {
    return std::stoll(s);
  } catch (const std::out_of_range&) {
    // Digits that do not fit a long long are reported like text that is no number.
    return std::nullopt;
  }
}

// The first long name wins, else the first name: "-n", "--dry-run" gives "dry_run", and "-n" alone
// gives "n".
std::string defaultDest(const std::vector<std::string>& names) {
  std::string dest;
  for (const auto& name : names) {
    if (name.rfind("--", 0) == 0) {
      dest = name.substr(2);
      break;
    }
  }
  if (dest.empty()) dest = names.front().substr(names.front().find_first_not_of('-'));
  for (char& c : dest) {
    if (c == '-') c = '_';
  }
  return dest;
}

}  // namespace

struct ArgumentParser::Match {
  const Option* option;  // nullptr: an option this parser does not have
  std::string name;      // the option name as written
  // Present but empty for "--x=", absent for "--x"; only the latter lets the next word be the
  // value.
  std::optional<std::string> attached;
};

ArgumentParser::ArgumentParser(std::string prog, std::optional<std::string> description,
                               bool addHelp)
    : prog_(std::move(prog)), description_(std::move(description)) {
  if (addHelp) {
    add(Option{.names = {"-h", "--help"},
               .kind = Kind::Help,
               .dest = "help",
               .help = "show this help message and exit"});
  }
}

void ArgumentParser::add(Option option) {
  // A bad table is a programming mistake, so it throws logic_error instead of the user-facing
  // error.
  if (option.names.empty()) throw std::logic_error("an option needs a name");
  for (const auto& name : option.names) {
    if (name.size() < 2 || name[0] != '-') {
      throw std::logic_error("option name must begin with '-': " + name);
    }
    if (find(name)) throw std::logic_error("option name given twice: " + name);
  }
  if (option.dest.empty()) option.dest = defaultDest(option.names);
  options_.push_back(std::move(option));
  // Keeps groupOf_ as long as options_; the overload with a group then overwrites this entry.
  groupOf_.push_back(-1);
}

ArgumentParser::ExclusiveGroup ArgumentParser::addExclusiveGroup() {
  groups_.emplace_back();
  return ExclusiveGroup{groups_.size() - 1};
}

void ArgumentParser::add(Option option, ExclusiveGroup group) {
  add(std::move(option));
  groups_.at(group.index).push_back(options_.size() - 1);
  groupOf_.back() = static_cast<long>(group.index);
}

// The parent's group numbers are shifted by the groups already here: with 2 present, its group 0
// becomes 2. A name both parsers have throws, so they cannot both carry the built-in help option.
void ArgumentParser::addOptionsOf(const ArgumentParser& parent) {
  const size_t base = groups_.size();
  for (size_t g = 0; g < parent.groups_.size(); ++g) addExclusiveGroup();
  for (size_t i = 0; i < parent.options_.size(); ++i) {
    if (parent.groupOf_[i] >= 0) {
      add(parent.options_[i], ExclusiveGroup{base + static_cast<size_t>(parent.groupOf_[i])});
    } else {
      add(parent.options_[i]);
    }
  }
}

// The pointer leads into options_ and holds only until the next add.
const Option* ArgumentParser::find(const std::string& name) const {
  for (const auto& o : options_) {
    for (const auto& n : o.names) {
      if (n == name) return &o;
    }
  }
  return nullptr;
}

// Returns nothing for a plain word or value, and a Match with a null option for an unknown option.
// Exact names are tried first, so an option spelled like a number or containing "=" is still
// found.
std::optional<ArgumentParser::Match> ArgumentParser::classify(const std::string& word) const {
  if (word.empty() || word[0] != '-') return std::nullopt;
  if (const Option* o = find(word)) return Match{o, word, std::nullopt};
  if (word.size() == 1) return std::nullopt;
  if (const auto eq = word.find('='); eq != std::string::npos) {
    const std::string name = word.substr(0, eq);
    if (const Option* o = find(name)) return Match{o, name, word.substr(eq + 1)};
  }
  if (word[1] != '-') {
    // A short option with its value (or more short flags) attached.
    const std::string name = word.substr(0, 2);
    if (const Option* o = find(name)) return Match{o, name, word.substr(2)};
  }
  // "-5" is a value unless some option itself looks like a negative number: once "-1" is an
  // option, "-5" counts as an unknown option.
  if (looksLikeNegativeNumber(word)) {
    bool optionLooksNegative = false;
    for (const auto& o : options_) {
      for (const auto& n : o.names) optionLooksNegative |= looksLikeNegativeNumber(n);
    }
    if (!optionLooksNegative) return std::nullopt;
  }
  if (word.find(' ') != std::string::npos) return std::nullopt;
  return Match{nullptr, word, std::nullopt};
}

// Defaults go in first and the words then overwrite them. An unknown option is left over alone;
// the words after it are judged by themselves, since nothing tells whether it takes a value.
KnownArgs ArgumentParser::parseKnown(const std::vector<std::string>& words,
                                     ParseRules rules) const {
  KnownArgs result;
  for (const auto& o : options_) {
    if (o.kind == Kind::Help) continue;
    result.values.set(o.dest, o.kind == Kind::Flag ? Value(false) : o.defaultValue);
  }
  std::vector<bool> seen(options_.size(), false);
  // Pointer subtraction works because each pointer comes from find and options_ does not change
  // during a parse.
  auto indexOf = [&](const Option* o) { return static_cast<size_t>(o - options_.data()); };
  // Never returns, since error throws; code after a failed check relies on that.
  auto fail = [&](const Option& o, const std::string& message) {
    error("argument " + optionDisplayName(o) + ": " + message);
  };
  auto isValue = [&](size_t j) { return words[j] != "--" && !classify(words[j]); };

  // Applies one action. text is set for each kind that takes a value, as the loop below ensures,
  // so those cases dereference it unchecked.
  auto take = [&](const Option& o, const std::optional<std::string>& text) {
    Value value;
    switch (o.kind) {
      case Kind::Help:
      case Kind::Flag:
        value = true;
        break;
      case Kind::Integer: {
        const auto n = toInteger(*text);
        if (!n) fail(o, "invalid int value: " + quoted(*text));
        value = *n;
        break;
      }
      case Kind::Text:
        value = *text;
        break;
      case Kind::TextList: {
        // Appends to a copy of the current list, default included: a default of "a" and then "b"
        // given yields "a", "b".
        const Value& current = result.values.get(o.dest);
        std::vector<std::string> list;
        if (const auto* l = std::get_if<std::vector<std::string>>(&current)) list = *l;
        list.push_back(*text);
        value = std::move(list);
        break;
      }
    }
    const size_t index = indexOf(&o);
    if (groupOf_[index] >= 0) {
      // Skips the option itself, so repeating one is no conflict; only another member already seen
      // is.
      for (size_t other : groups_[static_cast<size_t>(groupOf_[index])]) {
        if (other != index && seen[other]) {
          fail(o, "not allowed with argument " + optionDisplayName(options_[other]));
        }
      }
    }
    seen[index] = true;
    if (o.kind == Kind::Help) {
      if (!rules.actOnHelp) return;
      out() << formatHelp() << std::flush;
      // Leaves before the required check, so help works without the required options. Errors in
      // earlier words still come first.
      throw ProcessExit{0};
    }
    result.values.set(o.dest, std::move(value));
  };

  size_t i = 0;
  while (i < words.size()) {
    if (words[i] == "--") {
      // The "--" is left over too, so the strict parse refuses even a lone one.
      result.rest.insert(result.rest.end(), words.begin() + static_cast<long>(i), words.end());
      break;
    }
    const auto match = classify(words[i]);
    if (!match || !match->option) {
      result.rest.push_back(words[i]);
      ++i;
      continue;
    }
    // Collect what this word asks for first: "-hx" with an unknown -x is an
    // error before the help is shown.
    std::vector<std::pair<const Option*, std::optional<std::string>>> actions;
    const Option* o = match->option;
    std::string name = match->name;
    std::optional<std::string> attached = match->attached;
    size_t next = i + 1;
    // Each round settles one option. With flag -a and integer -b, "-ab5" first records -a, then
    // makes -b current with "5" attached, and the second round takes that as its value.
    for (;;) {
      if (attached) {
        if (takesValue(o->kind)) {
          actions.emplace_back(o, attached);
          break;
        }
        if (name[1] != '-' && !attached->empty()) {
          // Short flags written together: "-ab" is "-a -b".
          actions.emplace_back(o, std::nullopt);
          const std::string nextName = std::string("-") + attached->front();
          const Option* nextOption = find(nextName);
          if (!nextOption) fail(*o, "ignored explicit argument " + quoted(*attached));
          o = nextOption;
          name = nextName;
          // After the last letter nothing is attached, so an option there that needs a value, as
          // in "-ab 5", takes the next word.
          attached = attached->size() > 1 ? std::optional(attached->substr(1)) : std::nullopt;
          continue;
        }
        fail(*o, "ignored explicit argument " + quoted(*attached));
      }
      if (!takesValue(o->kind)) {
        actions.emplace_back(o, std::nullopt);
        break;
      }
      // The word is judged by classify, so "-5" can be a value while a known option cannot.
      if (next < words.size() && isValue(next)) {
        actions.emplace_back(o, words[next]);
        ++next;
        break;
      }
      fail(*o, "expected one argument");
    }
    for (const auto& [option, text] : actions) take(*option, text);
    i = next;
  }

  // Goes by what was seen, not by the values, so a default does not satisfy a required option. All
  // missing ones are named in one message.
  if (rules.checkRequired) {
    std::vector<std::string> missing;
    for (size_t k = 0; k < options_.size(); ++k) {
      if (options_[k].required && !seen[k]) missing.push_back(optionDisplayName(options_[k]));
    }
    if (!missing.empty()) {
      std::string list;
      for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
      error("the following arguments are required: " + list);
    }
  }
  return result;
}

ParsedArgs ArgumentParser::parse(const std::vector<std::string>& words) const {
  KnownArgs known = parseKnown(words);
  if (!known.rest.empty()) error(unrecognizedArguments(known.rest));
  return std::move(known.values);
}

// For unknown --k, the words "a", "--k=v", "b" give "a --k": the "=" part is cut, and "b" is
// hidden because it follows an unknown option.
std::string ArgumentParser::unrecognizedArguments(const std::vector<std::string>& rest) const {
  std::string list;
  bool afterUnknownOption = false;
  for (const auto& word : rest) {
    const auto match = word == "--" ? std::nullopt : classify(word);
    std::string shown;
    if (match) {
      shown = word.substr(0, word.find('='));
      afterUnknownOption = true;
    } else if (!afterUnknownOption) {
      shown = word;
    }
    if (!shown.empty()) list += (list.empty() ? "" : " ") + shown;
  }
  return "unrecognized arguments: " + list;
}

void ArgumentParser::error(const std::string& message) const {
  err() << formatUsage() << prog_ << ": error: " << message << "\n" << std::flush;
  throw ProcessExit{2};
}

int ArgumentParser::width() const {
  // Two columns stay free: a terminal of 80 gives lines of 78.
  return (console_.columns > 0 ? console_.columns : terminalColumns()) - 2;
}

std::ostream& ArgumentParser::out() const { return console_.out ? *console_.out : std::cout; }
std::ostream& ArgumentParser::err() const { return console_.err ? *console_.err : std::cerr; }

std::string ArgumentParser::formatUsage() const {
  // The cli:: is needed, as the member of the same name hides the free function.
  return cli::formatUsage(HelpLayout{prog_, description_, options_, groups_, width()});
}

std::string ArgumentParser::formatHelp() const {
  return cli::formatHelp(HelpLayout{prog_, description_, options_, groups_, width()});
}

}  // namespace corvane::cli
