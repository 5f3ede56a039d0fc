/*
 * Gives the in-memory mirror tests a unique base folder, a bucket and a log capture, and clears up
 * after them; the capture starts last, so setup steps stay out of the log.
 */
#include "mirror_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/process_state.hpp"

namespace corvane::lib::test {

void MirrorTest::SetUp() {
  resetProcessState();
  std::string tmpl = (fs::temp_directory_path() / "corvane-s3-XXXXXX").string();
  // mkdtemp replaces the X's inside tmpl, so base may be set only afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  base = tmpl;
  s3.createBucket(kBucket);
  logs.start();
}

void MirrorTest::TearDown() {
  logs.stop();
  // With an error code, a failed removal does not throw.
  std::error_code ec;
  fs::remove_all(base, ec);
  resetProcessState();
}

void MirrorTest::writeLocal(const std::string& rel, const std::string& content) {
  const fs::path p = fs::path(vpcFolder()) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string MirrorTest::readLocal(const std::string& rel) const {
  // A missing file reads as an empty string.
  std::ifstream in(fs::path(vpcFolder()) / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> MirrorTest::changes() const {
  std::vector<std::string> out;
  for (const auto& c : s3.calls())
    if (c.rfind("ListObjectsV2", 0) != 0) out.push_back(c);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace corvane::lib::test
