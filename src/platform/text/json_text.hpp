#pragma once
// Text forms of records that files, log lines and messages show, made the way
// a Python program prints them, since stored files and operators' scripts
// depend on the exact bytes.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::text {

using Json = nlohmann::ordered_json;

// JSON text. indent < 0: one line with ", " and ": " separators
// ({"a": 1, "b": [1, 2]}). indent >= 0: one member per line indented by
// `indent` blanks, "," at line ends, ": " after keys; empty containers as
// [] and {}. Keys in insertion order; non-ASCII as \uXXXX escapes (surrogate
// pairs beyond the BMP); floats in shortest round-trip form always showing a
// fraction or exponent (0.0, 1e+16, 1.5e-07). No trailing line feed.
std::string dumpJson(const Json& value, int indent = -1);

// The most levels of lists and records that JSON read from outside the
// program may nest (controller and AWS replies, history.json, memento.json,
// backups read back): far beyond any real record, and shallow enough for the
// parts of the JSON library that recurse. nlohmann/json 3.11 parses and
// destroys a value of any depth without recursion, but copies, compares and
// dumps it by recursion: a million levels, parsed, crash the first copy.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Whether `text` opens more than kMaxJsonNesting lists and records inside one
// another, counting brackets outside strings in one pass. Meant to run before
// parsing; text that is not JSON at all is left for the parser to refuse.
bool jsonNestsTooDeep(std::string_view text);

// "nested deeper than 512 levels": how a refusal names that fault.
std::string jsonTooDeepText();

// The printed form (repr) of a value: {'k': 'v', 'n': 1, 'b': True,
// 'x': None, 'l': [1, 2.5]}; text in single quotes (with double quotes when
// the text holds a single quote and no double quote), as repr does.
std::string repr(const Json& value);

// The text form of a value (what str() gives): text as it is, anything else
// as its printed form, so 4321 gives "4321" and no value gives "None".
std::string str(const Json& value);

// "YYYY-MM-DD HH:MM:SS,mmm" in local time: the time stamp of log files.
std::string logTimestamp(std::chrono::system_clock::time_point t);

// "YYYY-MM-DD HH:MM:SS.ffffff" in local time, without ".ffffff" when the
// microseconds are 0: how progress lines show the current time.
std::string progressTimestamp(std::chrono::system_clock::time_point t);

}  // namespace corvane::text
