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
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::core {

// What one document may expand to, an alias counting as a copy of what it
// names each time it is used: far beyond any configuration, far below what
// would exhaust memory. The nesting limit also lies below yaml-cpp's own
// (about 500 levels, which it reports as "bad file").
inline constexpr std::size_t kMaxYamlNesting = 256;
inline constexpr std::size_t kMaxYamlValues = 1'000'000;
inline constexpr std::size_t kMaxYamlTextBytes = std::size_t{32} << 20;  // 32 MiB

// Parses the single document of `text`; `source` names it in messages.
// Empty input (or only comments) is no value. Raises ValueError for text
// that is not UTF-8 ("SOURCE, line N: not UTF-8 text (byte 0xFF)", the line
// of the first such byte), for invalid YAML, for more than one document, for a refused tag, for text larger than
// 4 MiB (kMaxInputFileBytes), for a document past the limits above ("SOURCE,
// line N: the document grows past 1000000 values (an alias counts as often
// as it is used)", "... past 32 MiB of text ...", "SOURCE, line N: nested
// deeper than 256 levels"), for an alias inside what it names and for a
// mapping that holds a key twice ("SOURCE, line N: the key 'id' appears
// twice in one mapping, on lines M and N"); TypeError for a mapping key that
// is not text.
nlohmann::ordered_json parseYamlDocument(const std::string& text, const std::string& source);

// Reads the file at `path` (readFile: a regular file of at most 4 MiB) and
// parses it as above; corvane::Error naming the path when the file cannot be
// read.
nlohmann::ordered_json readYamlDocument(const std::string& path);

}  // namespace corvane::core
