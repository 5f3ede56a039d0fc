/*
 * Reads a YAML file into an ordered record and rejects one whose top level is not a mapping,
 * naming path and kind.
 */
#include "core/config.hpp"

#include "core/record_access.hpp"
#include "core/yaml_document.hpp"
#include "platform/base/error.hpp"

namespace corvane::core::config {

nlohmann::ordered_json load_from_yaml(const std::string& path) {
  nlohmann::ordered_json doc = readYamlDocument(path);
  if (!doc.is_object()) {
    throw TypeError(path + ": the migration configuration must be a mapping, not " + kindOf(doc));
  }
  return doc;
}

}  // namespace corvane::core::config
