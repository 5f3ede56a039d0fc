#include "core/yaml_document.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kStdTag = "tag:yaml.org,2002:";

bool isOneOf(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (s == w) return true;
  }
  return false;
}

std::string where(const std::string& source, const YAML::Node& node) {
  return source + ", line " + std::to_string(node.Mark().line + 1);
}

// An integer, or nothing when `s` is not a decimal integer without leading
// zeros that fits 64 bits.
bool resolveInt(const std::string& s, Json& out) {
  static const std::regex kInt("[-+]?(0|[1-9][0-9]*)");
  if (!std::regex_match(s, kInt)) return false;
  errno = 0;
  if (s[0] == '-') {
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  if (v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v);
  } else {
    out = static_cast<std::uint64_t>(v);
  }
  return true;
}

bool resolveFloat(const std::string& s, Json& out) {
  static const std::regex kFloat("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
  if (isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (isOneOf(s, {"-.inf", "-.Inf", "-.INF"})) {
    out = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (isOneOf(s, {".nan", ".NaN", ".NAN"})) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // A fraction or an exponent makes a float; digits alone are an integer
  // or, with leading zeros or out of range, text.
  if (!std::regex_match(s, kFloat) || s.find_first_of(".eE") == std::string::npos) return false;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

bool resolveBool(const std::string& s, Json& out) {
  if (isOneOf(s, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})) {
    out = true;
    return true;
  }
  if (isOneOf(s, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})) {
    out = false;
    return true;
  }
  return false;
}

bool resolveNull(const std::string& s, Json& out) {
  if (isOneOf(s, {"", "~", "null", "Null", "NULL"})) {
    out = nullptr;
    return true;
  }
  return false;
}

Json plainScalar(const std::string& s) {
  Json out;
  if (resolveNull(s, out) || resolveBool(s, out) || resolveInt(s, out) || resolveFloat(s, out)) {
    return out;
  }
  return s;
}

Json scalar(const YAML::Node& node, const std::string& source) {
  const std::string& tag = node.Tag();
  const std::string& s = node.Scalar();
  if (tag == "?") return plainScalar(s);
  if (tag == "!" || tag == std::string(kStdTag) + "str") return s;
  Json out;
  const std::string stdName =
      tag.rfind(kStdTag, 0) == 0 ? tag.substr(std::string(kStdTag).size()) : "";
  if ((stdName == "int" && resolveInt(s, out)) ||
      (stdName == "float" && (resolveFloat(s, out) || resolveInt(s, out))) ||
      (stdName == "bool" && resolveBool(s, out)) || (stdName == "null" && resolveNull(s, out))) {
    if (stdName == "float" && out.is_number_integer()) out = out.get<double>();
    return out;
  }
  if (stdName == "int" || stdName == "float" || stdName == "bool" || stdName == "null") {
    throw ValueError(where(source, node) + ": " + text::repr(Json(s)) + " is not a valid " +
                     stdName);
  }
  throw ValueError(where(source, node) + ": the tag " + tag + " is not supported");
}

void checkContainerTag(const YAML::Node& node, const std::string& source, const char* kind) {
  const std::string& tag = node.Tag();
  if (tag == "?" || tag == "!" || tag.empty() || tag == std::string(kStdTag) + kind) return;
  throw ValueError(where(source, node) + ": the tag " + tag + " is not supported");
}

Json convert(const YAML::Node& node, const std::string& source) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      return scalar(node, source);
    case YAML::NodeType::Sequence: {
      checkContainerTag(node, source, "seq");
      Json list = Json::array();
      for (const auto& item : node) list.push_back(convert(item, source));
      return list;
    }
    case YAML::NodeType::Map: {
      checkContainerTag(node, source, "map");
      Json map = Json::object();
      for (auto it = node.begin(); it != node.end(); ++it) {
        const bool plainKey = it->first.IsScalar() || it->first.IsNull();
        const Json key = it->first.IsScalar() ? scalar(it->first, source) : Json();
        if (!key.is_string()) {
          const std::string shown = plainKey ? text::repr(key) : "of a list or mapping";
          throw TypeError(where(source, it->first) + ": the mapping key " + shown + " is not text");
        }
        // A repeated key keeps its first place and takes the last value.
        map[key.get<std::string>()] = convert(it->second, source);
      }
      return map;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::ordered_json parseYamlDocument(const std::string& text, const std::string& source) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(text);
  } catch (const YAML::Exception& e) {
    throw ValueError(source + ": not valid YAML: " + e.what());
  }
  if (docs.size() > 1) {
    throw ValueError(source + ": holds " + std::to_string(docs.size()) +
                     " YAML documents where one is expected");
  }
  if (docs.empty()) return nullptr;
  return convert(docs.front(), source);
}

nlohmann::ordered_json readYamlDocument(const std::string& path) {
  return parseYamlDocument(readFile(path), path);
}

}  // namespace corvane::core
