/*
 * Turns JSON values into checked text or a truth value, and plain text into pieces of HCL output.
 * The functions share no state, so they can be called in any order.
 */
#include "lib/kettlewyn_az_affinity/model_support.hpp"

#include "core/record_access.hpp"
#include "platform/base/error.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

std::string requireTextArgument(const Json& value, const std::string& name) {
  if (!value.is_string()) {
    throw TypeError("Argument '" + name + "' has incorrect type (expected text, got " + core::kindOf(value) + ")");
  }
  return value.get<std::string>();
}

bool truthOf(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // Floats are tested before the general number case, which would also accept them and cut 0.5
  // down to 0, making it false.
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_number()) return value.get<long long>() != 0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return !value.empty();
}

std::string hclQuoted(const std::string& value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Looks one character ahead, within bounds, so only a sign followed by a brace is doubled:
    // "${a}" becomes "$${a}", while "$5" stays as it is.
    const bool opensTemplate = (c == '$' || c == '%') && i + 1 < value.size() && value[i + 1] == '{';
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (opensTemplate) {
      out += c;
      out += c;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The test for a positive value comes before the cast, which would turn a negative indent into a
// huge length.
std::string indentOf(int ident) { return ident > 0 ? std::string(static_cast<std::size_t>(ident), ' ') : std::string(); }

}  // namespace corvane::lib::kettlewyn_az_affinity
