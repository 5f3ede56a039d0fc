#pragma once
// The gateway size table (--gateway_size_table): a YAML document
//
//   id: gateway_size_table
//   gateway_size_table:
//     - instance: c5.xlarge
//       throughput: 1250000000     # bits per second
//
// read, checked and turned into the table record
// {"id": "gateway_size_table", "gateway_size_table": [{"instance", "throughput"}, ...]}
// with entries in file order, text stripped of surrounding blanks and every
// throughput a floating-point number.
//
// It is loaded at start-up, before logging is set up, so nothing here logs: a
// document that fails the checks gets a JSON report of every failed field on
// standard output and ends the process with status 1 (ProcessExit{1}); every
// other failure is an error for the caller.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Globals.hpp"

namespace corvane::core::noskelde {

using Record = nlohmann::ordered_json;

struct SizeConfig {
  std::string instance;
  double throughput = 0.0;
};

struct SizeTableConfig {
  std::string id;
  std::optional<std::vector<SizeConfig>> gateway_size_table;
};

struct ModeIdConfig {
  std::string id;
  // Returns `v` when it is one of Globals::ModeIds; else raises ValueError
  // "id must be one of ['brisolde', ...]".
  static std::string validate_id(const std::string& v);
};

// Reads the single YAML document at `yml_path` and returns load_from_dict of
// it. A file that cannot be read, invalid YAML or more than one document
// raise an error (nothing on standard output).
Record load_from_yaml(const std::string& yml_path);

// Checks a parsed document, in this order:
//  1. not a mapping: TypeError;
//  2. id missing, not text, or (stripped) not one of Globals::ModeIds: report,
//     ProcessExit{1}; other keys are not looked at yet;
//  3. id not "gateway_size_table": ValueError
//     'YAML id attribute is NOT set to "gateway_size_table"', no report;
//  4. the whole document: only the keys id and gateway_size_table; the table
//     a non-empty list of mappings holding exactly instance (text, not empty
//     once stripped, no two entries the same) and throughput (a finite
//     number greater than 0); every failure is reported together, then
//     ProcessExit{1}. The report is valid JSON: an input that is not a
//     finite number shows as the text "NaN", "Infinity" or "-Infinity".
// A missing, null or empty table is refused, since sizing needs at least one
// entry.
Record load_from_dict(const Record& config_dict);

// The checked table as a plain record: id, then gateway_size_table (no value,
// or the entries with instance and throughput, in order).
Record dump_to_dict(const SizeTableConfig& config);

// The pairs (instance, throughput) of a table record, ascending by throughput;
// entries of equal throughput keep their order. This is the form
// Globals::GATEWAY_SIZE_TABLE holds.
GatewaySizeTable toGatewaySizeTable(const Record& table);

}  // namespace corvane::core::noskelde
