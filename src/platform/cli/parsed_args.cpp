/*
 * Typed reads go through get, so an unknown destination fails there first; each then tests which
 * alternative the variant holds and returns a copy of it.
 */
#include "platform/cli/parsed_args.hpp"

#include "platform/base/error.hpp"

namespace corvane::cli {

// The reference points into the map, so a later set of the same destination changes what it shows.
const Value& ParsedArgs::get(const std::string& dest) const {
  auto it = values_.find(dest);
  if (it == values_.end()) throw KeyError(dest);
  return it->second;
}

// std::monostate has no branch here: a flag without a value throws TypeError, where the other
// typed reads give nullopt.
bool ParsedArgs::flag(const std::string& dest) const {
  const Value& v = get(dest);
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  throw TypeError("option value '" + dest + "' is not a flag");
}

std::optional<long long> ParsedArgs::integer(const std::string& dest) const {
  const Value& v = get(dest);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  // Only the exact alternative matches: a stored true throws and is not read as 1.
  if (const long long* n = std::get_if<long long>(&v)) return *n;
  throw TypeError("option value '" + dest + "' is not an integer");
}

std::optional<std::string> ParsedArgs::text(const std::string& dest) const {
  const Value& v = get(dest);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  throw TypeError("option value '" + dest + "' is not a text");
}

std::optional<std::vector<std::string>> ParsedArgs::texts(const std::string& dest) const {
  const Value& v = get(dest);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* l = std::get_if<std::vector<std::string>>(&v)) return *l;
  throw TypeError("option value '" + dest + "' is not a list of texts");
}

}  // namespace corvane::cli
