#include "support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/process_state.hpp"

namespace corvane::commands::test {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file throws instead of reading as empty text, so a test cannot mistake one for the
  // other.
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string golden(const std::string& name) {
  return slurp(std::string(CORVANE_SOURCE_DIR) + "/tests/commands/testdata/" + name);
}

std::vector<std::string> listFolder(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so sorting makes comparisons with a literal list
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<HsSpokeCreateMemento> HsSpokeCreateMemento::fromDict(const Json& attributes) {
  MementoArgs args(kClassName, attributes);
  auto info = args.take("spoke_info");
  // Comes after the last take(), so that attributes nobody took can be detected.
  args.finish();
  return std::make_unique<HsSpokeCreateMemento>(std::move(info));
}

std::unique_ptr<StepMemento> StepMemento::fromDict(const Json& attributes) {
  MementoArgs args(kClassName, attributes);
  auto step = args.take("step");
  auto fail = args.take("fail", false);
  args.finish();
  // get<bool>() throws if "fail" is not a JSON boolean; 1 is not accepted as true.
  return std::make_unique<StepMemento>(std::move(step), fail.get<bool>());
}

Json StepMemento::toDict() const { return Json{{"step", step_}, {"fail", fail_}}; }

Json StepMemento::restore() {
  // Fails before the step is noted, so the log lists only restores that succeeded.
  if (fail_) throw Error("restore of step " + step_.dump() + " failed");
  restoreLog().push_back(step_);
  return nullptr;
}

std::vector<Json>& StepMemento::restoreLog() {
  static std::vector<Json> log;
  return log;
}

void FrameworkTest::SetUp() {
  resetProcessState();
  registerAllMementos();
  registerMemento<HsSpokeCreateMemento>();
  registerMemento<StepMemento>();
  StepMemento::restoreLog().clear();
  std::string tmpl = (fs::temp_directory_path() / "corvane-cmd-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and dir is set only once
  // the folder exists.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir = tmpl;
  logs.start();
}

void FrameworkTest::TearDown() {
  logs.stop();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, so the reset below still runs.
  fs::remove_all(dir, ec);
  resetProcessState();
}

}  // namespace corvane::commands::test
