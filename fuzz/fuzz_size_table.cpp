// The gateway size table (--gateway_size_table): load, check and turn into
// the sorted table. A refused table ends in corvane::Error or in
// ProcessExit{1} after its report; nothing else.
#include <cstddef>
#include <cstdint>

#include "core/noskelde.hpp"
#include "fuzz_support.hpp"
#include "platform/base/error.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeScratchFile("sizes.yaml", data, size);
  try {
    const auto table = core::noskelde::load_from_yaml(path);
    const auto sorted = core::noskelde::toGatewaySizeTable(table);
    (void)sorted;
  } catch (const Error&) {
  } catch (const ProcessExit& e) {
    if (e.status != 1) __builtin_trap();
  }
  return 0;
}
