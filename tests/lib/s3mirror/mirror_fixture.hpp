#pragma once
// A VPC backup folder in a fresh temporary base folder, an in-memory S3 with
// the run's bucket, and the log lines of the mirror.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/s3mem/log_capture.hpp"
#include "fakes/s3mem/mem_s3_client.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::test {

namespace fs = std::filesystem;

class MirrorTest : public ::testing::Test {
 public:
  static constexpr const char* kBucket = "backups";
  static constexpr const char* kRel = "natgw/123456789012/vpc-1";

 protected:

  void SetUp() override;
  void TearDown() override;

  // Writes a file below the VPC backup folder (parents created).
  void writeLocal(const std::string& rel, const std::string& content);
  std::string readLocal(const std::string& rel) const;
  std::string vpcFolder() const { return base + "/" + kRel; }
  // The mirror's log lines (logger corvane.lib.s3).
  std::vector<std::string> lines() const { return logs.messages("corvane.lib.s3"); }
  // The S3 requests other than listings.
  std::vector<std::string> changes() const;

  std::string base;
  fakes::MemS3Client s3;
  testing::LogCapture logs;
};

std::vector<std::string> sorted(std::vector<std::string> v);

}  // namespace corvane::lib::test
