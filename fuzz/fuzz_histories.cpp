// history.json and memento.json as a later run reads them back: the same
// input is loaded as both files, then the command history is queried and
// written out (a dry run writes no file, but logs the whole history), and
// every memento record is rebuilt into its class, newest first. Bad input
// must end in corvane::Error, nothing else.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "commands/history.hpp"
#include "commands/memento.hpp"
#include "core/Globals.hpp"
#include "fuzz_support.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

using namespace corvane;
using commands::CommandHistory;
using commands::MementoHistory;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  ::mkdir((fuzz::scratchDir() + "/vpc-1").c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts from a fresh process state (the histories add up
  // counts across loads).
  resetProcessState();
  core::Globals::dry_run = true;  // nothing is written back
  commands::registerAllMementos();
  fuzz::writeScratchFile("vpc-1/history.json", data, size);
  fuzz::writeScratchFile("vpc-1/memento.json", data, size);
  try {
    CommandHistory::init(fuzz::scratchDir(), "vpc-1");
    for (long long i = 0; i < 4; ++i) (void)CommandHistory::is_command_i_done(i);
    CommandHistory::save_history(true);
    (void)CommandHistory::get_discovered_natgws();
  } catch (const Error&) {
  }
  try {
    MementoHistory::init(fuzz::scratchDir() + "/vpc-1");
    (void)MementoHistory::isCmdBegin();
    (void)MementoHistory::getDeployedSpokeCount();
    while (!MementoHistory::isEmpty()) {
      auto memento = MementoHistory::pop();
      (void)memento->toDict();
    }
  } catch (const Error&) {
  }
  return 0;
}
