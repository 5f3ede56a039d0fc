#pragma once
// The loader of the YAML migration configuration (--yaml_file).
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::core::config {

// The configuration document at `path` as a record, keys in file order,
// scalars resolved as readYamlDocument does (a quoted account id keeps its
// leading zero). The caller may change the record (the VPC selection narrows
// it in place). Raises corvane::Error when the file cannot be read,
// ValueError when it is not one valid YAML document, TypeError when the
// document is not a mapping with text keys.
nlohmann::ordered_json load_from_yaml(const std::string& path);

}  // namespace corvane::core::config
