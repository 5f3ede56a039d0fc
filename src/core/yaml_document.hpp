#pragma once
// Reads a YAML file into a record tree of mappings with text keys, lists and
// scalars. Quoted scalars and block text stay text. Plain scalars resolve as
// follows: "", ~ and null (any case form) are no value; true/false,
// yes/no and on/off (lower, capitalised or upper case) are booleans;
// decimal integers without leading zeros are integers; decimal numbers with
// a fraction or an exponent, and .inf/.nan, are floating-point numbers;
// anything else is text. A plain number with leading zeros (an AWS account
// id such as 012345678901) stays text exactly as written, so no digit is
// lost. The standard tags !!str, !!int, !!float, !!bool, !!null, !!map and
// !!seq are honoured; any other tag is refused, so nothing in a file makes
// the reader build anything but plain values.
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::core {

// Parses the single document of `text`; `source` names it in messages.
// Empty input (or only comments) is no value. Raises ValueError for invalid
// YAML, for more than one document and for a refused tag, and TypeError for a
// mapping key that is not text.
nlohmann::ordered_json parseYamlDocument(const std::string& text, const std::string& source);

// Reads the file at `path` and parses it as above; corvane::Error naming the
// path when the file cannot be read.
nlohmann::ordered_json readYamlDocument(const std::string& path);

}  // namespace corvane::core
