// The run's one file writer: a dry run leaves the disk as it is (nothing
// written, made or removed), while what is there is still read; outside a
// dry run files are written whole, and a backup once written is never
// replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Globals.hpp"
#include "lib/quorrel.hpp"
#include "lib/run_files.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-run-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "nat");
    std::ofstream(dir_ / "nat" / "deleted_nat_gws.txt") << R"([{"NatGatewayId": "nat-a"}])";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    resetProcessState();
  }
  fs::path dir_;
};

TEST_F(RunFiles, DryRunWritesNothingAndStillReads) {
  core::Globals::dry_run = true;
  EXPECT_FALSE(run_files::written());
  run_files::writeWhole((dir_ / "history.json").string(), "[]\n");
  EXPECT_FALSE(run_files::writeOnce((dir_ / "nat" / "nat-b.txt").string(), "{}"));
  EXPECT_FALSE(run_files::writeOnce((dir_ / "nat" / "deleted_nat_gws.txt").string(), "[]"));
  EXPECT_FALSE(run_files::makeFolders((dir_ / "rt" / "s1").string()));
  EXPECT_FALSE(run_files::removeAll((dir_ / "nat").string()));
  EXPECT_FALSE(fs::exists(dir_ / "history.json"));
  EXPECT_FALSE(fs::exists(dir_ / "nat" / "nat-b.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "rt"));
  EXPECT_EQ(slurp(dir_ / "nat" / "deleted_nat_gws.txt"), R"([{"NatGatewayId": "nat-a"}])");
  // What an earlier run left is read as ever.
  EXPECT_EQ(quorrel::read_deleted_natgws(dir_.string()), quorrel::Json::parse(R"([{"NatGatewayId": "nat-a"}])"));
}

TEST_F(RunFiles, OutsideADryRunWritesWholeAndBackupsOnce) {
  EXPECT_TRUE(run_files::written());
  EXPECT_FALSE(run_files::makeFolders((dir_ / "rt" / "s1").string()));
  EXPECT_TRUE(fs::is_directory(dir_ / "rt" / "s1"));
  run_files::writeWhole((dir_ / "history.json").string(), "[]\n");
  run_files::writeWhole((dir_ / "history.json").string(), "[1]\n");
  EXPECT_EQ(slurp(dir_ / "history.json"), "[1]\n");
  EXPECT_TRUE(run_files::writeOnce((dir_ / "nat" / "nat-b.txt").string(), "{}"));
  EXPECT_FALSE(run_files::writeOnce((dir_ / "nat" / "nat-b.txt").string(), "{\"x\": 1}"));
  EXPECT_EQ(slurp(dir_ / "nat" / "nat-b.txt"), "{}");
  EXPECT_FALSE(run_files::removeAll((dir_ / "nat").string()));
  EXPECT_FALSE(fs::exists(dir_ / "nat"));
  EXPECT_FALSE(run_files::removeAll((dir_ / "gone").string()));
}

}  // namespace
}  // namespace corvane::lib
