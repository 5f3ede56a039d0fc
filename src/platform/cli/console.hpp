#pragma once
// Where a parser writes its help and its errors, and how wide its lines are.
#include <iosfwd>

namespace corvane::cli {

struct Console {
  std::ostream* out = nullptr;  // help; nullptr: standard output
  std::ostream* err = nullptr;  // usage line and error message; nullptr: standard error
  int columns = 0;              // line width + 2, as a terminal's; 0: terminalColumns()
};

// The width of the terminal: COLUMNS when it holds a positive whole number,
// else the width of the terminal on standard output, else 80.
int terminalColumns();

}  // namespace corvane::cli
