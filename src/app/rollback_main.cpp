// The rollback program.
#include <string>
#include <vector>

#include "app/rollback.hpp"
#include "app/run_main.hpp"
#include "platform/base/error.hpp"

// Passes the arguments after the program name to runRollback and throws its status as ProcessExit
// inside runMain.
int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  return corvane::app::runMain(
      [&] { throw corvane::ProcessExit{corvane::app::runRollback(words)}; });
}
