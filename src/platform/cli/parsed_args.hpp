#pragma once
// The record a parse yields: one value per destination, either the parsed
// value or the option's default.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/option.hpp"

namespace corvane::cli {

class ParsedArgs {
 public:
  bool has(const std::string& dest) const { return values_.count(dest) != 0; }
  // Throws KeyError for a destination the parser does not have.
  const Value& get(const std::string& dest) const;
  void set(const std::string& dest, Value value) { values_[dest] = std::move(value); }

  // Typed reads. Each throws KeyError for an unknown destination and
  // TypeError when the value is of another kind.
  bool flag(const std::string& dest) const;
  std::optional<long long> integer(const std::string& dest) const;
  std::optional<std::string> text(const std::string& dest) const;
  std::optional<std::vector<std::string>> texts(const std::string& dest) const;

 private:
  std::map<std::string, Value> values_;
};

}  // namespace corvane::cli
