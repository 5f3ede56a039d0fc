// Reading the YAML migration configuration.
#include <gtest/gtest.h>

#include <string>

#include "core/config.hpp"
#include "core/config/expect_raises.hpp"
#include "core/config/temp_dir.hpp"
#include "core/yaml_document.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

TEST(YamlConfig, AccountIdsKeepTheirDigits) {
  TempDir dir;
  const std::string path = dir.write("config.yaml", R"(id: fennimar
account_info:
  - account_id: "012345678901"
    regions: []
  - account_id: 012345678901
  - account_id: 123456789012
  - account_id: '000000000042'
)");
  const auto config = config::load_from_yaml(path);
  EXPECT_EQ(text::dumpJson(config["account_info"]),
            R"([{"account_id": "012345678901", "regions": []}, {"account_id": "012345678901"}, )"
            R"({"account_id": 123456789012}, {"account_id": "000000000042"}])");
}

TEST(YamlConfig, ScalarsResolveLikeAYaml11Reader) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  const Case cases[] = {
      {"7", "7"},
      {"-7", "-7"},
      {"0", "0"},
      {"0123", "\"0123\""},
      {"18446744073709551615", "18446744073709551615"},
      {"99999999999999999999", "\"99999999999999999999\""},
      {"1.5", "1.5"},
      {"1e9", "1000000000.0"},
      {"1.0e+3", "1000.0"},
      {".5", "0.5"},
      {"-.inf", "-Infinity"},
      {"true", "true"},
      {"False", "false"},
      {"yes", "true"},
      {"OFF", "false"},
      {"~", "null"},
      {"null", "null"},
      {"", "null"},
      {"'true'", "\"true\""},
      {"\"5\"", "\"5\""},
      {"!!str 12", "\"12\""},
      {"!!float 3", "3.0"},
      {"12abc", "\"12abc\""},
      {"10.0.0.1", "\"10.0.0.1\""},
      {"|\n  two\n  lines", "\"two\\nlines\\n\""},
      {"[a, 1]", "[\"a\", 1]"},
  };
  for (const auto& c : cases) {
    const auto doc = parseYamlDocument(std::string("v: ") + c.yaml + "\n", "test.yaml");
    EXPECT_EQ(text::dumpJson(doc["v"]), c.json) << c.yaml;
  }
}

TEST(YamlConfig, KeysKeepFileOrder) {
  const auto doc = parseYamlDocument("zeta: 1\nalpha: 2\nmid: {y: 1, b: 2}\n", "t.yaml");
  EXPECT_EQ(text::dumpJson(doc), R"({"zeta": 1, "alpha": 2, "mid": {"y": 1, "b": 2}})");
}

TEST(YamlConfig, RefusesWhatIsNotOneMappingOfPlainValues) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing.yaml";
  EXPECT_THROW(config::load_from_yaml(missing), Error);
  try {
    config::load_from_yaml(missing);
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  const std::string list = dir.write("list.yaml", "- a\n- b\n");
  expectRaises<TypeError>([&] { config::load_from_yaml(list); },
                          list + ": the migration configuration must be a mapping, not a list");
  const std::string empty = dir.write("empty.yaml", "# nothing\n");
  expectRaises<TypeError>([&] { config::load_from_yaml(empty); },
                          empty + ": the migration configuration must be a mapping, not no value");
  const std::string two = dir.write("two.yaml", "id: a\n---\nid: b\n");
  expectRaises<ValueError>([&] { config::load_from_yaml(two); },
                           two + ": holds 2 YAML documents where one is expected");
  expectRaises<TypeError>([] { parseYamlDocument("id: a\n5: five\n", "k.yaml"); },
                          "k.yaml, line 2: the mapping key 5 is not text");
  expectRaises<ValueError>([] { parseYamlDocument("id: !!python/object:os.system x\n", "t.yaml"); },
                           "t.yaml, line 1: the tag tag:yaml.org,2002:python/object:os.system "
                           "is not supported");
  EXPECT_THROW(parseYamlDocument("id: [unclosed\n", "bad.yaml"), ValueError);
}

}  // namespace
}  // namespace corvane::core
