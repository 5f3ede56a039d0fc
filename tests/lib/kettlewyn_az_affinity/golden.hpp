#pragma once
// Golden files of this folder's tests: testdata/<name>, compared byte for
// byte. CORVANE_UPDATE_GOLDEN=1 rewrites them from the actual output (to be
// reviewed before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::testing {

inline std::string goldenPath(const std::string& name) {
  return std::string(CORVANE_SOURCE_DIR) + "/tests/lib/kettlewyn_az_affinity/testdata/" + name;
}

inline void expectGolden(const std::string& name, const std::string& actual) {
  if (const char* u = std::getenv("CORVANE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(goldenPath(name), std::ios::binary) << actual;
  }
  std::ifstream in(goldenPath(name), std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << goldenPath(name);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(actual, ss.str()) << "golden file " << name;
}

}  // namespace corvane::testing
