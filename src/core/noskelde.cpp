/*
 * Turns a parsed size document into a checked record, and such a record into pairs sorted by
 * throughput. The check functions share one pattern: a bad field gives no value and leaves its
 * reason in the Report passed in, while checking goes on, so that one report can name several
 * failures. load_from_dict uses two Reports in turn, first for the id alone and then for the whole
 * document, and must look at the second before it uses the config. A config built while failures
 * were added may hold only part of the entries.
 */
#include "core/noskelde.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

#include "core/record_access.hpp"
#include "core/yaml_document.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core::noskelde {
namespace {

constexpr const char* kTableId = "gateway_size_table";

// Text of blanks alone gives "", which is why callers test for empty after stripping. For "
// c5.xlarge " first is 1 and last is 9, so 9 characters are kept.
std::string stripped(const std::string& s) {
  constexpr const char* kBlanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// "NaN", "Infinity" or "-Infinity".
std::string nonFiniteText(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Infinity" : "Infinity";
}

// `v` with every number that is not finite replaced by its text, so that the
// report is valid JSON. Walks with a stack of its own.
Record withNonFiniteAsText(Record v) {
  // The stack holds pointers into `v`. They stay valid because values are only replaced in place
  // and no container grows or shrinks during the walk. An explicit stack also keeps deeply nested
  // input from using up the call stack.
  std::vector<Record*> todo{&v};
  while (!todo.empty()) {
    Record* r = todo.back();
    todo.pop_back();
    if (r->is_number_float() && !std::isfinite(r->get<double>())) {
      *r = nonFiniteText(r->get<double>());
    } else if (r->is_structured()) {
      for (auto& item : *r) todo.push_back(&item);
    }
  }
  return v;
}

// The failures of one check, each naming its field by its path.
class Report {
 public:
  void add(Record loc, const std::string& type, const std::string& msg,
           const Record* input = nullptr) {
    Record e = Record::object();
    e["type"] = type;
    e["loc"] = std::move(loc);
    e["msg"] = msg;
    // The input is copied before it is changed, so the caller's document keeps its own numbers.
    if (input != nullptr) e["input"] = withNonFiniteAsText(*input);
    errors_.push_back(std::move(e));
  }
  bool empty() const { return errors_.empty(); }

  // Writes the report on standard output and ends the process.
  [[noreturn]] void fail() const {
    // Flushed before the throw, so the report is already written when the process ends.
    std::cout << text::dumpJson(errors_, 2) << "\n" << std::flush;
    throw ProcessExit{1};
  }

 private:
  Record errors_ = Record::array();
};

// A required text field: stripped text, or a failure in `report`.
std::optional<std::string> textField(const Record& record, const std::string& key,
                                     const Record& loc, Report& report) {
  const auto it = record.find(key);
  if (it == record.end()) {
    report.add(loc, "missing", "Field required");
    return std::nullopt;
  }
  if (!it->is_string()) {
    report.add(loc, "string_type", "Input should be a valid string", &*it);
    return std::nullopt;
  }
  return stripped(it->get<std::string>());
}

// A required number above 0, or a failure in `report`. Whole numbers are accepted too and become
// double: 1250000000 gives 1250000000.0. Text that looks like a number is refused.
std::optional<double> numberField(const Record& record, const std::string& key, const Record& loc,
                                  Report& report) {
  const auto it = record.find(key);
  if (it == record.end()) {
    report.add(loc, "missing", "Field required");
    return std::nullopt;
  }
  if (!it->is_number()) {
    report.add(loc, "float_type", "Input should be a valid number", &*it);
    return std::nullopt;
  }
  const double v = it->get<double>();
  // Must come before the test against 0: NaN <= 0 is false, so NaN would pass that test, and so
  // would positive infinity.
  if (!std::isfinite(v)) {
    report.add(loc, "finite_number", "Input should be a finite number", &*it);
    return std::nullopt;
  }
  if (v <= 0) {
    report.add(loc, "greater_than", "Input should be greater than 0", &*it);
    return std::nullopt;
  }
  return v;
}

// Adds one failure for each key of `record` that is not in `declared`, with the key appended to
// `locPrefix`. `record` must be a mapping, since the loop reads keys.
void refuseUndeclared(const Record& record, std::initializer_list<const char*> declared,
                      const Record& locPrefix, Report& report) {
  for (auto it = record.begin(); it != record.end(); ++it) {
    const bool known =
        std::any_of(declared.begin(), declared.end(), [&](const char* k) { return it.key() == k; });
    if (known) continue;
    Record loc = locPrefix;
    loc.push_back(it.key());
    report.add(loc, "extra_forbidden", "Extra inputs are not permitted", &it.value());
  }
}

std::optional<std::string> checkModeId(const Record& doc, Report& report) {
  auto id = textField(doc, "id", Record::array({"id"}), report);
  if (!id) return std::nullopt;
  try {
    return ModeIdConfig::validate_id(*id);
  } catch (const ValueError& e) {
    // The report shows the id as written in the document, while the check above ran on the
    // stripped text.
    const Record input = member(doc, "id");
    report.add(Record::array({"id"}), "value_error", e.what(), &input);
    return std::nullopt;
  }
}

// Instance (stripped) -> the index of the entry that named it first.
using SeenInstances = std::map<std::string, std::size_t>;

// Checks one list entry and returns it only when both fields are good. `index` counts from 0 and
// appears in the path of each failure, such as ["gateway_size_table", 2, "throughput"].
std::optional<SizeConfig> checkEntry(const Record& entry, std::size_t index, SeenInstances& seen,
                                     Report& report) {
  const Record loc = Record::array({kTableId, index});
  if (!entry.is_object()) {
    report.add(loc, "dict_type", "Input should be a valid mapping", &entry);
    return std::nullopt;
  }
  auto at = [&](const char* key) {
    Record l = loc;
    l.push_back(key);
    return l;
  };
  auto instance = textField(entry, "instance", at("instance"), report);
  if (instance && instance->empty()) {
    report.add(at("instance"), "string_too_short", "String should have at least 1 character",
               &member(entry, "instance"));
    instance.reset();
  } else if (instance) {
    // emplace leaves an existing entry alone, so `first` still points at the earliest use. With
    // the same instance in entries 0, 2 and 5, the failures at 2 and 5 both name entry 0. A name
    // counts as seen even if its entry has a bad throughput.
    const auto [first, isNew] = seen.emplace(*instance, index);
    if (!isNew) {
      report.add(at("instance"), "value_error",
                 "instance " + text::repr(Record(*instance)) + " is already in entry " +
                     std::to_string(first->second),
                 &member(entry, "instance"));
      instance.reset();
    }
  }
  auto throughput = numberField(entry, "throughput", at("throughput"), report);
  refuseUndeclared(entry, {"instance", "throughput"}, loc, report);
  // Left until here so that instance, throughput and undeclared keys of one entry are all reported
  // together.
  if (!instance || !throughput) return std::nullopt;
  return SizeConfig{*instance, *throughput};
}

// Each branch that leaves gateway_size_table without a value also adds a failure, so a config with
// an empty report has at least one entry.
SizeTableConfig checkTable(const Record& doc, const std::string& id, Report& report) {
  SizeTableConfig config;
  config.id = id;
  const Record loc = Record::array({kTableId});
  const auto it = doc.find(kTableId);
  const std::string needOne = "At least one gateway size entry is required";
  if (it == doc.end()) {
    report.add(loc, "missing", needOne);
  } else if (it->is_null()) {
    report.add(loc, "too_short", needOne, &*it);
  } else if (!it->is_array()) {
    report.add(loc, "list_type", "Input should be a valid list", &*it);
  } else if (it->empty()) {
    report.add(loc, "too_short", needOne, &*it);
  } else {
    std::vector<SizeConfig> entries;
    SeenInstances seen;
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (auto e = checkEntry((*it)[i], i, seen, report)) entries.push_back(std::move(*e));
    }
    config.gateway_size_table = std::move(entries);
  }
  // Runs whatever the state of the table, so a misspelt key is reported next to the missing table
  // it caused.
  refuseUndeclared(doc, {"id", kTableId}, Record::array(), report);
  return config;
}

}  // namespace

std::string ModeIdConfig::validate_id(const std::string& v) {
  if (std::find(Globals::ModeIds.begin(), Globals::ModeIds.end(), v) == Globals::ModeIds.end()) {
    throw ValueError("id must be one of " + modeIdsText(Globals::ModeIds));
  }
  return v;
}

Record load_from_yaml(const std::string& yml_path) {
  return load_from_dict(readYamlDocument(yml_path));
}

Record load_from_dict(const Record& config_dict) {
  if (!config_dict.is_object()) {
    throw TypeError("the gateway size table must be a mapping, not " + kindOf(config_dict));
  }
  Report modeReport;
  const auto id = checkModeId(config_dict, modeReport);
  // fail() does not return, so `id` holds a value from here on.
  if (!id) modeReport.fail();
  if (*id != kTableId) {
    throw ValueError(std::string("YAML id attribute is NOT set to \"") + kTableId + "\"");
  }
  Report tableReport;
  const SizeTableConfig config = checkTable(config_dict, *id, tableReport);
  if (!tableReport.empty()) tableReport.fail();
  return dump_to_dict(config);
}

Record dump_to_dict(const SizeTableConfig& config) {
  Record out = Record::object();
  out["id"] = config.id;
  // Not reached from load_from_dict, whose report refuses a config without a table; it serves
  // callers that build a config themselves.
  if (!config.gateway_size_table) {
    out[kTableId] = nullptr;
    return out;
  }
  Record entries = Record::array();
  for (const auto& e : *config.gateway_size_table) {
    Record entry = Record::object();
    entry["instance"] = e.instance;
    entry["throughput"] = e.throughput;
    entries.push_back(std::move(entry));
  }
  out[kTableId] = std::move(entries);
  return out;
}

// Checks only the kinds of the values, not ranges or duplicates, which load_from_dict has ruled
// out for the records it returns.
GatewaySizeTable toGatewaySizeTable(const Record& table) {
  const Record& entries = member(table, kTableId);
  if (!entries.is_array()) {
    throw TypeError(std::string(kTableId) + " must be a list, not " + kindOf(entries));
  }
  GatewaySizeTable pairs;
  for (const auto& entry : entries) {
    const Record& instance = member(entry, "instance");
    const Record& throughput = member(entry, "throughput");
    if (!instance.is_string() || !throughput.is_number()) {
      throw TypeError("a gateway size needs text as instance and a number as throughput");
    }
    pairs.emplace_back(instance.get<std::string>(), throughput.get<double>());
  }
  // The comparison is a valid order only without NaN. Throughputs 2, 1, 2 for a, b, c give b, a,
  // c: the stable sort keeps a before c.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const GatewaySize& a, const GatewaySize& b) { return a.second < b.second; });
  return pairs;
}

}  // namespace corvane::core::noskelde
