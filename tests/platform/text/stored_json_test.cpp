// The one loader of stored JSON files: what it gives back, and how each bad
// file is refused, always naming the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::text {
namespace {

namespace fs = std::filesystem;

class StoredJson : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-stored-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(StoredJson, GivesTheValueOrRefusesNamingTheFile) {
  const std::string million = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // puts the file at `path`
    std::string value;  // the value given back as one-line JSON, or
    std::string error;  // the error's text; PATH stands for the file's path
  } cases[] = {
      {"a backup record", [](const std::string& p) {
         std::ofstream(p) << "{\"SubnetId\": \"subnet-1\", \"Tags\": [{\"Key\": \"k\"}]}";
       },
       "{\"SubnetId\": \"subnet-1\", \"Tags\": [{\"Key\": \"k\"}]}", ""},
      {"truncated", [](const std::string& p) { std::ofstream(p) << "{\"Tags\": [1, "; }, "",
       "invalid JSON in PATH: [json.exception.parse_error.101] parse error at line 1, column 14: "
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
      {"a tag nested a million deep",
       [&](const std::string& p) { std::ofstream(p) << "{\"Tags\": [{\"Value\": " + million + "}]}"; },
       "", "invalid JSON in PATH: nested deeper than 512 levels"},
      {"a number too large for any type", [](const std::string& p) { std::ofstream(p) << "[1e999]"; },
       "", "invalid JSON in PATH: [json.exception.out_of_range.406] number overflow parsing '1e999'"},
      {"missing", [](const std::string&) {}, "", "cannot read PATH: No such file or directory"},
      {"larger than 16 MiB", [](const std::string& p) {
         std::ofstream(p) << "[" << std::string(16 << 20, ' ') << "]";
       },
       "", "cannot read PATH: it is larger than 16 MiB"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/file-" + std::to_string(n++) + ".txt";
    c.make(path);
    try {
      const Json value = loadStoredJson(path);
      EXPECT_EQ(dumpJson(value), c.value);
      EXPECT_EQ(c.error, "");
    } catch (const Error& e) {
      std::string want = c.error;
      if (const auto at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
      EXPECT_EQ(e.what(), want);
      // Not JSON is a ValueError; a file that cannot be read an OSError.
      EXPECT_EQ(dynamic_cast<const ValueError*>(&e) != nullptr,
                want.rfind("invalid JSON", 0) == 0);
    }
  }
}

}  // namespace
}  // namespace corvane::text
