/*
 * Finds the line width from COLUMNS, then the terminal, then a fixed 80.
 */
#include "platform/cli/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvane::cli {

int terminalColumns() {
  if (const char* env = std::getenv("COLUMNS")) {
    try {
      size_t used = 0;
      const int n = std::stoi(env, &used);
      // stoi reads "80x" as 80 but uses only 2 of its 3 characters, so it is refused.
      if (used == std::string(env).size() && n > 0) return n;
    } catch (const std::exception&) {
      // not a number: ask the terminal
    }
  }
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace corvane::cli
