// Reading the YAML migration configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/config.hpp"
#include "core/config/expect_raises.hpp"
#include "core/config/temp_dir.hpp"
#include "core/yaml_document.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

// A leading zero is what decides the kind here. Unquoted 012345678901 comes out as text with all
// twelve digits, just like the quoted one, whereas 123456789012 has no leading zero and becomes a
// number. Code that reads an account id therefore has to accept both kinds.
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
  // Comparing the dumped text checks the kind as well as the digits, since text is dumped in
  // quotes and a number is not.
  EXPECT_EQ(text::dumpJson(config["account_info"]),
            R"([{"account_id": "012345678901", "regions": []}, {"account_id": "012345678901"}, )"
            R"({"account_id": 123456789012}, {"account_id": "000000000042"}])");
}

TEST(YamlConfig, ScalarsResolveLikeAYaml11Reader) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  // The two long integers mark the 64-bit limit: 18446744073709551615 is 2^64 - 1 and stays a
  // number, while 99999999999999999999 lies past it and becomes text. 0123 stays text and is not
  // read as octal 83. Quotes or a !!str tag switch resolution off, so '12' tagged that way is
  // text, and !!float turns the whole number 3 into 3.0.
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
    // The added newline ends the value and also matters to the block scalar row: it closes the
    // line "lines", and the expected text keeps that one newline. The row with empty yaml becomes
    // a key with nothing after it, which reads as null.
    const auto doc = parseYamlDocument(std::string("v: ") + c.yaml + "\n", "test.yaml");
    EXPECT_EQ(text::dumpJson(doc["v"]), c.json) << c.yaml;
  }
}

TEST(YamlConfig, KeysKeepFileOrder) {
  const auto doc = parseYamlDocument("zeta: 1\nalpha: 2\nmid: {y: 1, b: 2}\n", "t.yaml");
  // The order shows only in the dumped text. Sorted keys would put alpha before zeta, and b before
  // y in the inner mapping.
  EXPECT_EQ(text::dumpJson(doc), R"({"zeta": 1, "alpha": 2, "mid": {"y": 1, "b": 2}})");
}

TEST(YamlConfig, RefusesWhatIsNotOneMappingOfPlainValues) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing.yaml";
  // This line proves that the load raises. The second load below only fetches the message, and its
  // check would be skipped silently if nothing were thrown.
  EXPECT_THROW(config::load_from_yaml(missing), Error);
  try {
    config::load_from_yaml(missing);
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  const std::string list = dir.write("list.yaml", "- a\n- b\n");
  expectRaises<TypeError>([&] { config::load_from_yaml(list); },
                          list + ": the migration configuration must be a mapping, not a list");
  // A file with nothing but a comment parses without a syntax error and yields no value, so it is
  // refused for its kind, as the list is.
  const std::string empty = dir.write("empty.yaml", "# nothing\n");
  expectRaises<TypeError>([&] { config::load_from_yaml(empty); },
                          empty + ": the migration configuration must be a mapping, not no value");
  // The --- line starts a second document. Both are well formed, so the refusal is about their
  // number and not their syntax.
  const std::string two = dir.write("two.yaml", "id: a\n---\nid: b\n");
  expectRaises<ValueError>([&] { config::load_from_yaml(two); },
                           two + ": holds 2 YAML documents where one is expected");
  expectRaises<TypeError>([] { parseYamlDocument("id: a\n5: five\n", "k.yaml"); },
                          "k.yaml, line 2: the mapping key 5 is not text");
  // The !! shorthand stands for the prefix tag:yaml.org,2002:, which is why the message shows a
  // longer tag than the input. An unknown tag is an error and does not fall back to plain text.
  expectRaises<ValueError>([] { parseYamlDocument("id: !!python/object:os.system x\n", "t.yaml"); },
                           "t.yaml, line 1: the tag tag:yaml.org,2002:python/object:os.system "
                           "is not supported");
  EXPECT_THROW(parseYamlDocument("id: [unclosed\n", "bad.yaml"), ValueError);
}

// A file that is not UTF-8 is refused with its line, before any value is
// read: the reader would put U+FFFD in place of each such byte, and a
// gateway would be named with it. UTF-8 text, a byte order mark included,
// reads as written.
TEST(YamlConfig, TextThatIsNotUtf8IsRefusedWithItsLine) {
  // The yaml member is a std::string because the UTF-16 row holds zero bytes. That row passes its
  // length of 14, as a plain C string would end at the first zero, after three bytes.
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;
  };
  // The byte named is the first of the bad sequence, not the one where it breaks: the cut-short E2
  // 82 is reported as 0xE2, and the encoded surrogate ED A0 80 as 0xED. The row with 0x80 in a
  // comment shows that the whole text is checked, not just the values.
  const Case cases[] = {
      {"0xFF in a value", "id: ostrelun\nvpc:\n  spoke_gw_name: gw-\xff\n",
       "u.yaml, line 3: not UTF-8 text (byte 0xFF)"},
      {"Latin-1 text", "id: x\nname: caf\xe9\n", "u.yaml, line 2: not UTF-8 text (byte 0xE9)"},
      {"a sequence cut short at the end", "id: x\nname: \xe2\x82", "u.yaml, line 2: not UTF-8 text (byte 0xE2)"},
      {"an overlong '/'", "id: \xc0\xaf\n", "u.yaml, line 1: not UTF-8 text (byte 0xC0)"},
      {"a surrogate", "a: 1\nb: 2\nc: \xed\xa0\x80\n", "u.yaml, line 3: not UTF-8 text (byte 0xED)"},
      {"a stray continuation byte in a comment", "# \x80\nid: x\n", "u.yaml, line 1: not UTF-8 text (byte 0x80)"},
      {"UTF-16 with its byte order mark", std::string("\xff\xfei\0d\0:\0 \0x\0\n\0", 14),
       "u.yaml, line 1: not UTF-8 text (byte 0xFF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRaises<ValueError>([&] { parseYamlDocument(c.yaml, "u.yaml"); }, c.error);
  }
  // The name holds sequences of two, three and four bytes, so each valid multi-byte length is
  // accepted.
  EXPECT_EQ(parseYamlDocument("id: x\nname: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82\n", "u.yaml")["name"],
            "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82");
  // Finding the key "id" shows that the byte order mark is dropped and does not become part of the
  // first key.
  EXPECT_EQ(parseYamlDocument("\xef\xbb\xbfid: x\n", "u.yaml")["id"], "x");
}

// Scalars are resolved by a plain scanner: a number of any length is read in
// one pass (a regular expression recursed per digit and overflowed the
// stack at some 50,000 digits).
TEST(YamlConfig, LongScalarsResolveWithoutRecursion) {
  const std::string digits(50'000, '7');
  // Each key takes another way through the scanner: a is a plain integer, b has a long fraction, c
  // a sign and an exponent, d a leading zero, and e a letter after all its digits.
  const auto doc = parseYamlDocument("a: " + digits + "\nb: 1." + digits + "\nc: -" + digits +
                                         "e-5\nd: 0" + digits + "\ne: 1." + digits + "x\n",
                                     "long.yaml");
  EXPECT_EQ(doc["a"], digits) << "too large for 64 bits: text";
  EXPECT_DOUBLE_EQ(doc["b"].get<double>(), 1.7777777777777777);
  EXPECT_TRUE(doc["c"].is_number_float());
  // 50,000 digits scaled by e-5 still leave a magnitude near 10^49995, far past the largest double
  // of about 1.8 * 10^308, so the result is infinite and not an error.
  EXPECT_TRUE(std::isinf(doc["c"].get<double>()));
  EXPECT_EQ(doc["d"], "0" + digits);
  // The final x settles the matter only after the whole number has been read, and the scalar must
  // then come back as text with nothing lost.
  EXPECT_EQ(doc["e"], "1." + digits + "x");
}

// Anchors and aliases within the limits read as copies of what they name.
TEST(YamlConfig, AliasesAreCopiesOfWhatTheyName) {
  // The cases cover an alias to a mapping, one list used twice, and an alias as a key. The space
  // in "*n :" is needed, since the colon could otherwise be taken as part of the alias name.
  const auto doc = parseYamlDocument(
      "base: &b {region: us-east-1, sizes: &s [1, 2]}\n"
      "one: *b\ntwo: [*s, *s]\nname: &n vpc-1\nkey: {*n : x}\n",
      "a.yaml");
  EXPECT_EQ(text::dumpJson(doc),
            R"({"base": {"region": "us-east-1", "sizes": [1, 2]}, )"
            R"("one": {"region": "us-east-1", "sizes": [1, 2]}, "two": [[1, 2], [1, 2]], )"
            R"("name": "vpc-1", "key": {"vpc-1": "x"}})");
}

// What a careless or hostile hand may write: each is refused with its own
// exact error, in well under a second, with no crash.
TEST(YamlConfig, RefusesHostileDocumentsWithTheirError) {
  // Gives balanced empty lists, so nested(2) is "[[]]".
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // Nine levels of nine aliases: 9^9 texts in 342 bytes.
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char level = 'b', prev = 'a'; level <= 'i'; prev = level++) {
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  // One 64 KiB text used 600 times: 37.5 MiB.
  std::string textBomb = "t: &t " + std::string(64 * 1024, 'x') + "\nl: [";
  // The written text stays far below the 4 MiB input limit, so only the count of expanded text can
  // refuse it. At 64 KiB a use, 32 MiB is reached after 512 uses.
  for (int i = 0; i < 600; ++i) textBomb += i ? ", *t" : "*t";
  textBomb += "]\n";
  // An anchor on each of 200 levels: copies of copies.
  std::string anchors;
  for (int i = 0; i < 200; ++i) anchors += "&a" + std::to_string(i) + " [";
  // The innermost list holds one scalar of 20,000 digits. The 200 closing brackets are still open
  // here and are added where the text is parsed.
  anchors += std::string(20'000, '1').insert(0, "[").append("]");
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;
  };
  // Depth counts the outer mapping too: "v: " with 256 lists makes 257 levels. It also counts
  // through an alias: 1 mapping, 100 lists and the 200 lists behind *a make 301, though neither
  // line alone is too deep. The size row exceeds 4 MiB by just four bytes, "a: " and the newline.
  // Keys are compared after aliases are resolved, so *n clashes with a written k.
  const Case cases[] = {
      {"alias bomb", bomb,
       "h.yaml, line 6: the document grows past 1000000 values (an alias counts as often as it is "
       "used)"},
      {"text bomb", textBomb,
       "h.yaml, line 2: the document grows past 32 MiB of text (an alias counts as often as it is "
       "used)"},
      {"alias inside what it names", "k: &a [1, {b: *a}]\n",
       "h.yaml, line 1: an alias names the list or mapping it is in"},
      {"mapping that names itself", "&m {a: *m}\n",
       "h.yaml, line 1: an alias names the list or mapping it is in"},
      {"257 levels", "v: " + nested(256) + "\n", "h.yaml, line 1: nested deeper than 256 levels"},
      {"100,000 levels", nested(100'000), "h.yaml, line 1: nested deeper than 256 levels"},
      // yaml-cpp reads unclosed brackets as the start of a key.
      {"100,000 openings", "v:\n" + std::string(100'000, '['),
       "h.yaml, line 2: the mapping key of a list or mapping is not text"},
      {"block nesting", [] {
         // Every "- " on the one line opens a block list inside the one before, which gives 300
         // levels without a bracket.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "- ";
         return s + "x\n";
       }(),
       "h.yaml, line 1: nested deeper than 256 levels"},
      {"alias that nests too deep", "a: &a " + nested(200) + "\nb: " + std::string(100, '[') +
                                        "*a" + std::string(100, ']') + "\n",
       "h.yaml, line 2: nested deeper than 256 levels"},
      {"stray comma", ",\n", "h.yaml: not valid YAML: error at line 1, column 1: unexpected ','"},
      {"stray comma after a value", "a: 1\n,b\n",
       "h.yaml: not valid YAML: yaml-cpp: error at line 2, column 1: end of map not found"},
      {"more than 4 MiB", "a: " + std::string(4 << 20, 'x') + "\n", "h.yaml: larger than 4 MiB"},
      // A key given twice would drop one of its values unseen: a second id
      // chooses another mode, a second vpc_id another VPC.
      {"a top-level key twice", "id: ostrelun\nhs_mode: 2\nid: garbisk\n",
       "h.yaml, line 3: the key 'id' appears twice in one mapping, on lines 1 and 3"},
      {"a section key twice", "vpc:\n  vpc_id: vpc-1\n  region: us-east-1\n  vpc_id: vpc-2\nid: x\n",
       "h.yaml, line 4: the key 'vpc_id' appears twice in one mapping, on lines 2 and 4"},
      {"a key twice in a flow mapping", "a: {b: 1, b: 2}\n",
       "h.yaml, line 1: the key 'b' appears twice in one mapping, on lines 1 and 1"},
      {"a key twice through an alias", "n: &n k\nm:\n  k: 1\n  *n : 2\n",
       "h.yaml, line 4: the key 'k' appears twice in one mapping, on lines 3 and 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseYamlDocument(c.yaml, "h.yaml");
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // 255 lists and the outer mapping make exactly 256, so the limit itself is allowed.
  EXPECT_NO_THROW(parseYamlDocument("v: " + nested(255) + "\n", "h.yaml")) << "256 levels";
  // With the innermost list this nests 201 levels deep, and its anchors must not push it past the
  // limits on values or text.
  EXPECT_NO_THROW(parseYamlDocument(anchors + std::string(200, ']'), "h.yaml"));
  // One key in several mappings is no repeat.
  EXPECT_NO_THROW(parseYamlDocument("a: {k: 1}\nb: {k: 2}\nl: [{k: 1}, {k: 2}]\n", "h.yaml"));
}

}  // namespace
}  // namespace corvane::core
