#pragma once
// Text forms of records that files, log lines and messages show, made the way
// a Python program prints them, since stored files and operators' scripts
// depend on the exact bytes.
#include <chrono>
#include <string>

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
