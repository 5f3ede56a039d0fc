#pragma once
// Shared pieces of the command framework tests: a fresh temporary folder and
// fresh process state per test, file helpers, and stand-in mementos.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/memento.hpp"
#include "fakes/s3mem/log_capture.hpp"

namespace corvane::commands::test {

namespace fs = std::filesystem;

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& content);
std::string golden(const std::string& name);
// The names of the entries of a folder, sorted.
std::vector<std::string> listFolder(const std::string& dir);

// Stand-in for the spoke gateway library's deployment memento: only its
// class name and its one attribute, spoke_info, matter to the histories.
class HsSpokeCreateMemento : public Memento {
 public:
  static constexpr const char* kClassName = "HsSpokeCreateMemento";
  explicit HsSpokeCreateMemento(Json spoke_info) : spoke_info_(std::move(spoke_info)) {}
  static std::unique_ptr<HsSpokeCreateMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json toDict() const override { return Json{{"spoke_info", spoke_info_}}; }
  Json restore() override { return nullptr; }

 private:
  Json spoke_info_;
};

// A memento that notes each restore() in restoreLog() (its "step" value) and
// fails its restore when "fail" is true. Attributes: step (required), fail
// (default false).
class StepMemento : public Memento {
 public:
  static constexpr const char* kClassName = "StepMemento";
  explicit StepMemento(Json step, bool fail = false) : step_(std::move(step)), fail_(fail) {}
  static std::unique_ptr<StepMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json toDict() const override;
  Json restore() override;
  static std::vector<Json>& restoreLog();

 private:
  Json step_;
  bool fail_;
};

// Fresh process state, the program's mementos plus the stand-ins, a temporary
// folder `dir`, the current folder unchanged.
class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& rel) const { return dir + "/" + rel; }

  std::string dir;
  testing::LogCapture logs;
};

}  // namespace corvane::commands::test
