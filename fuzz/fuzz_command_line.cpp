// corvane's command line: the input is split at NUL bytes into words. The
// parse either returns, or ends with ProcessExit 0 (help) or 2 (refused);
// nothing else.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_options.hpp"
#include "app/config_mode.hpp"
#include "platform/base/error.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  std::ostringstream out, err;
  try {
    const app::CommandLine line =
        app::parseCommandLine(words, {.out = &out, .err = &err, .columns = 80});
    if (line.args) (void)app::splitNatGwTag(line.args->nat_gw_tag);
    (void)app::loggedCommandLine(words);
  } catch (const ProcessExit& e) {
    if (e.status != 0 && e.status != 2) __builtin_trap();
  } catch (const Error&) {
  }
  return 0;
}
