#pragma once
#include <string>

namespace corvane::cli {

// `text` in quotes the way error messages show a value: single quotes, or
// double quotes when the text holds a single quote and no double quote;
// backslashes, the chosen quote and control characters escaped.
std::string quoted(const std::string& text);

}  // namespace corvane::cli
