/*
 * Pins the exact text that dumpJson, repr and str give for JSON values, and the nesting limit that
 * jsonNestsTooDeep applies to raw text before it is parsed. The expected forms are Python's:
 * golden files cover a whole record at several indents, and tables cover quoting, escapes and
 * numbers. Two depth tests complement each other: one writes a value built in memory far beyond
 * the limit, the other checks text around the limit and sends accepted lists through parsing,
 * copying, comparing and writing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/base/atomic_file.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::text {
namespace {

// The golden files were written by Python's json.dumps from record.input.json,
// each followed by one line feed.
std::string golden(const std::string& name) {
  // The file's final line feed stays in the returned text, which is why the golden comparisons add
  // one to the dump.
  return readFile(std::string(CORVANE_SOURCE_DIR) + "/tests/platform/text/golden/" + name);
}

Json goldenRecord() { return Json::parse(golden("record.input.json")); }

// Indent 0 and no indent are different forms: 0 still puts each element on a line of its own,
// without leading blanks, while leaving the argument out gives a single line.
TEST(DumpJson, MatchesGoldenFilesForEveryIndent) {
  const Json record = goldenRecord();
  EXPECT_EQ(dumpJson(record, 2) + "\n", golden("record.indent2.json"));
  EXPECT_EQ(dumpJson(record, 4) + "\n", golden("record.indent4.json"));
  EXPECT_EQ(dumpJson(record, 0) + "\n", golden("record.indent0.json"));
  EXPECT_EQ(dumpJson(record) + "\n", golden("record.oneline.json"));
}

// An empty container stays closed on one line even when indented: the outer list breaks around its
// two elements, but [] and {} are not broken themselves.
TEST(DumpJson, EmptyContainersAndScalarsAtTopLevel) {
  struct Case {
    const char* name;
    Json value;
    std::string indented;
    std::string oneLine;
  };
  const Case cases[] = {
      {"empty list", Json::array(), "[]", "[]"},
      {"empty object", Json::object(), "{}", "{}"},
      {"null", Json(), "null", "null"},
      {"text", Json("x"), "\"x\"", "\"x\""},
      {"list of empties", Json::array({Json::array(), Json::object()}), "[\n  [],\n  {}\n]",
       "[[], {}]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dumpJson(c.value, 2), c.indented) << c.name;
    EXPECT_EQ(dumpJson(c.value), c.oneLine) << c.name;
  }
}

TEST(DumpJson, NonFiniteFloatsAsPythonWritesThem) {
  const Json v = Json::array({std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(dumpJson(v), "[NaN, Infinity, -Infinity]");
}

// The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that the end of the text
// cuts off. Each gives one replacement character, written as an ASCII escape.
TEST(DumpJson, InvalidUtf8BecomesReplacementCharacterNotDropped) {
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
  // letter b would become part of the escape.
  EXPECT_EQ(dumpJson(Json("a\xff"
                          "b\xc3")),
            "\"a\\ufffdb\\ufffd\"");
}

TEST(Repr, PrintedFormsTable) {
  struct Case {
    const char* name;
    Json value;
    const char* expected;
  };
  // 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit range, so its digits survive only
  // if it is kept unsigned. The row of other controls passes its length, 3, because its text
  // starts with a zero byte that would otherwise end it.
  const Case cases[] = {
      {"record", Json::parse(R"({"k": "v", "n": 1, "b": true, "x": null, "l": [1, 2.5],
                                 "e": {}, "el": []})"),
       "{'k': 'v', 'n': 1, 'b': True, 'x': None, 'l': [1, 2.5], 'e': {}, 'el': []}"},
      {"nested list", Json::parse(R"([{"a": [1, "x"]}, -3, 18446744073709551615])"),
       "[{'a': [1, 'x']}, -3, 18446744073709551615]"},
      {"single quote inside", Json("it's"), "\"it's\""},
      {"double quote inside", Json("say \"hi\""), "'say \"hi\"'"},
      {"both quotes", Json("both ' and \""), "'both \\' and \"'"},
      {"backslash", Json("back\\slash"), "'back\\\\slash'"},
      {"tab newline return", Json("tab\tnl\ncr\r"), "'tab\\tnl\\ncr\\r'"},
      {"other controls", Json(std::string("\x00\x1f\x7f", 3)), "'\\x00\\x1f\\x7f'"},
      {"printable non-ASCII kept", Json("caf\u00e9 \u20ac \U0001F600"),
       "'caf\u00e9 \u20ac \U0001F600'"},
      {"latin-1 controls and spaces", Json("\u0080\u00a0\u00ad"), "'\\x80\\xa0\\xad'"},
      {"invisible BMP characters", Json("\u2028\u200b\ufeff"), "'\\u2028\\u200b\\ufeff'"},
      {"private use", Json("\ue000\U000F0000"), "'\\ue000\\U000f0000'"},
      {"non-character", Json("\ufffe"), "'\\ufffe'"},
      {"nan", Json(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {"inf", Json(std::numeric_limits<double>::infinity()), "inf"},
      {"minus inf", Json(-std::numeric_limits<double>::infinity()), "-inf"},
      {"minus zero", Json(-0.0), "-0.0"},
      {"large float", Json(1e16), "1e+16"},
      {"whole float", Json(500.0), "500.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr(c.value), c.expected) << c.name;
}

// Only a text at the top level loses its quotes; inside a list it is printed with them, as the
// last line shows.
TEST(Str, TextAsItIsEverythingElsePrinted) {
  EXPECT_EQ(str(Json("x'y")), "x'y");
  EXPECT_EQ(str(Json(4321)), "4321");
  EXPECT_EQ(str(Json()), "None");
  EXPECT_EQ(str(Json(1.0)), "1.0");
  EXPECT_EQ(str(Json(true)), "True");
  EXPECT_EQ(str(Json::array({"a"})), "['a']");
}

// A list holding a record holding a list ... `depth` containers deep, with
// a 1 innermost; built without recursion (moves only).
Json nested(std::size_t depth) {
  Json v = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    // Built from the inside out: even steps wrap in a list, odd ones in a record. The outermost
    // container comes from step depth - 1, so an even depth ends with a record.
    Json outer = i % 2 ? Json::object() : Json::array();
    if (outer.is_array()) {
      outer.push_back(std::move(v));
    } else {
      outer["k"] = std::move(v);
    }
    v = std::move(outer);
  }
  return v;
}

// The writers keep their own stack: a value nested far deeper than any input
// may be (the readers refuse more than 512 levels) is written, not a crash.
TEST(DumpJson, DeepNestingIsWrittenWithoutRecursion) {
  const std::size_t depth = 200'000;
  const Json v = nested(depth);
  std::string opening, closing;
  // Walks from depth - 1 down to 0, the order in which the containers of nested() are opened. The
  // test comes before the decrement, so the unsigned counter ends the loop at 0.
  for (std::size_t i = depth; i-- > 0;) {
    opening += i % 2 ? "{\"k\": " : "[";
    closing += i % 2 ? "}" : "]";
  }
  // Closings were collected outermost first but are written innermost first; reversing by
  // character works because each is one character long.
  std::reverse(closing.begin(), closing.end());
  EXPECT_EQ(dumpJson(v), opening + "1" + closing);

  std::string printed = opening + "1" + closing;
  // The two forms differ here only in the quotes of the keys. The replacement is also three
  // characters long, so adding 3 steps just past it.
  for (std::size_t at = 0; (at = printed.find("\"k\"", at)) != std::string::npos; at += 3)
    printed.replace(at, 3, "'k'");
  EXPECT_EQ(repr(v), printed);

  const std::string lines = dumpJson(v, 0);
  EXPECT_EQ(lines.substr(0, 11), "{\n\"k\": [\n{\n");
  EXPECT_EQ(lines.substr(lines.size() - 7), "]\n}\n]\n}");
  // Each container breaks the line after its opening and before its closing, which makes 400,000
  // line feeds for 200,000 levels.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(2 * depth));
}

// Input nesting: at most 512 levels of lists and records; brackets inside
// strings (escaped quotes included) do not count.
TEST(JsonNesting, DeeperThan512LevelsIsRefusedBeforeParsing) {
  // Level 0 is the outermost here, so any depth above 0 starts with a list. `inner` goes in raw,
  // which lets a row pass a quoted string full of brackets.
  auto deep = [](std::size_t n, const std::string& inner = "1") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i % 2 ? "{\"k\": " : "[";
    s += inner;
    for (std::size_t i = n; i-- > 0;) s += i % 2 ? "}" : "]";
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    bool tooDeep;
  };
  // At 500 real levels, more than 12 brackets counted from inside a string would cross the limit.
  // The siblings reach 401 levels, though their openings add up to 801. The leading closings would
  // be refused if an unsigned count wrapped below zero.
  const Case cases[] = {
      {"512 levels", deep(512), false},
      {"513 levels", deep(513), true},
      {"100,000 levels", deep(100'000), true},
      {"100,000 openings without an end", std::string(100'000, '['), true},
      {"brackets in text", deep(500, "\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\""), false},
      {"escaped quote in text", deep(500, "\"\\\"[[[[[[[[[[[[[[[[[[[[\""), false},
      {"siblings do not add up", "[" + std::string(600, ' ') + deep(400) + ", " + deep(400) + "]",
       false},
      {"closings before openings", std::string(1000, ']') + deep(512), false},
      {"not JSON", "<html>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonNestsTooDeep(c.text), c.tooDeep);
    // Json::parse throws on text that is not JSON, so the first character keeps out "<html>" and
    // the leading closings; the second leaves out the siblings row, with its blanks after the
    // bracket.
    if (!c.tooDeep && c.text[0] == '[' && c.text[1] != ' ') {
      // What passes is safe to copy, compare and write.
      const Json v = Json::parse(c.text);
      const Json copy = v;
      EXPECT_EQ(copy, v);
      EXPECT_EQ(Json::parse(dumpJson(v)), v);
    }
  }
  EXPECT_EQ(jsonTooDeepText(), "nested deeper than 512 levels");
}

}  // namespace
}  // namespace corvane::text
