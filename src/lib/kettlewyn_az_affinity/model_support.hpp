#pragma once
// Small helpers shared by the route-table model: checking text arguments,
// and the quoting of HCL values. Members of EC2 records are read through
// core/record_access.hpp.
#include <string>

#include <nlohmann/json.hpp>

#include "core/record_access.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

using Json = nlohmann::ordered_json;

using core::textMember;

// Refuses a value that is not text with TypeError "Argument '<name>' has
// incorrect type (expected text, got <kind>)", kinds as core::kindOf names
// them; returns the text otherwise.
std::string requireTextArgument(const Json& value, const std::string& name);

// The truth of a configuration value: false for no value, false, zero, empty
// text and empty containers; true otherwise.
bool truthOf(const Json& value);

// `value` between double quotes for an HCL file: backslash, double quote and
// line feed escaped, and "${" / "%{" doubled to "$${" / "%%{" so that a tag
// value can never open an interpolation or end its string early.
std::string hclQuoted(const std::string& value);

// `ident` blanks; none when `ident` is zero or less.
std::string indentOf(int ident);

}  // namespace corvane::lib::kettlewyn_az_affinity
