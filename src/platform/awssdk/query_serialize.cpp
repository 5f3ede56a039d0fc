/*
 * Checks a JSON record against an operation's input shape and flattens it into name and value
 * pairs for a form-encoded request. Validation runs over the whole record first and gathers its
 * complaints, which are thrown together as one error. Serialization runs only on a record that
 * passed, and relies on that: it looks up members and reads values without checking again. Both
 * are recursive walks over the shape, one building a path for messages and the other a parameter
 * prefix. The EC2 and plain query protocols differ in how names and lists are written.
 */
#include "platform/awssdk/query_serialize.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/awssdk/query_time.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

// The messages name types as Python does, so a JSON null shows as NoneType.
const char* pythonType(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "<class 'str'>";
    case Json::value_t::boolean: return "<class 'bool'>";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "<class 'int'>";
    case Json::value_t::number_float: return "<class 'float'>";
    case Json::value_t::array: return "<class 'list'>";
    case Json::value_t::object: return "<class 'dict'>";
    default: return "<class 'NoneType'>";
  }
}

std::string shownValue(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  return v.dump();
}

// Shared by both walks: an empty result is a type error in Validator, so Serializer can
// dereference it. Integers are whole seconds since 1970; fractions are rounded to microseconds, so
// 1.5 gives 1500000.
std::optional<SysMicros> timestampValue(const Json& v) {
  if (v.is_string()) return parseIsoTimestamp(v.get_ref<const std::string&>());
  if (v.is_number_integer() || v.is_number_unsigned()) {
    return SysMicros{std::chrono::seconds{v.get<long long>()}};
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Infinity and NaN have no integer value, so they must not reach llround.
    if (!std::isfinite(d)) return std::nullopt;
    return SysMicros{std::chrono::microseconds{static_cast<long long>(std::llround(d * 1e6))}};
  }
  return std::nullopt;
}

// Collects messages in errors instead of throwing, so that one run reports several mistakes. After
// a container of the wrong type it does not descend further.
class Validator {
 public:
  std::vector<std::string> errors;

  // name is the path to the value, empty at the top. Item 1 of list B in the first record of list
  // A is reported as "A[0].B[1]".
  void check(const Shape& shape, const Json& v, const std::string& name) {
    switch (shape.type) {
      case ShapeType::Structure: structure(shape, v, name); break;
      case ShapeType::List:
        if (!v.is_array()) return typeError(v, name, "<class 'list'>, <class 'tuple'>");
        for (std::size_t i = 0; i < v.size(); ++i)
          check(*shape.member.shape, v[i], name + "[" + std::to_string(i) + "]");
        break;
      case ShapeType::Map:
        if (!v.is_object()) return typeError(v, name, "<class 'dict'>");
        for (const auto& [k, item] : v.items()) check(*shape.value.shape, item, name + "." + k);
        break;
      case ShapeType::String:
      case ShapeType::Blob:
        if (!v.is_string()) typeError(v, name, "<class 'str'>");
        break;
      case ShapeType::Integer:
      case ShapeType::Long:
        // A JSON boolean is not a number here, so true is refused for an integer.
        if (!v.is_number_integer() && !v.is_number_unsigned()) typeError(v, name, "<class 'int'>");
        break;
      case ShapeType::Boolean:
        if (!v.is_boolean()) typeError(v, name, "<class 'bool'>");
        break;
      case ShapeType::Double:
      case ShapeType::Float:
        if (!v.is_number()) typeError(v, name, "<class 'float'>, <class 'decimal.Decimal'>, <class 'int'>");
        break;
      case ShapeType::Timestamp:
        if (!timestampValue(v)) typeError(v, name, "<class 'datetime.datetime'>, timestamp-string");
        break;
    }
  }

 private:
  void typeError(const Json& v, const std::string& name, const char* valid) {
    errors.push_back("Invalid type for parameter " + (name.empty() ? std::string("input") : name) + ", value: " + shownValue(v) +
                     ", type: " + pythonType(v) + ", valid types: " + valid);
  }

  void structure(const Shape& shape, const Json& v, const std::string& name) {
    if (!v.is_object()) return typeError(v, name, "<class 'dict'>");
    const std::string where = name.empty() ? "input" : name;
    // Tests presence only. A required member given as null passes here and is then refused by its
    // type check below.
    for (const std::string& req : shape.required) {
      if (!v.contains(req)) errors.push_back("Missing required parameter in " + where + ": \"" + req + "\"");
    }
    for (const auto& [k, item] : v.items()) {
      const std::size_t idx = shape.memberIndex(k);
      if (idx == Shape::npos) {
        std::string valid;
        for (const ShapeRef& m : shape.members) valid += (valid.empty() ? "" : ", ") + m.name;
        errors.push_back("Unknown parameter in " + where + ": \"" + k + "\", must be one of: " + valid);
        // An unknown member has no shape to check its value against, so the walk goes on to the
        // next one.
        continue;
      }
      check(*shape.members[idx].shape, item, name.empty() ? k : name + "." + k);
    }
  }
};

// to_chars writes the shortest text that reads back as the same double, which fits easily in the
// buffer.
std::string numberText(const Json& v) {
  if (v.is_number_float()) {
    char buf[64];
    const double d = v.get<double>();
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    // The suffix is added only to text that looks like an integer: "3" becomes "3.0", while
    // "1e+20", "nan" and "inf" stay as they are.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 1.0, as the SDKs print it
    return s;
  }
  return v.dump();
}

// Appends to the caller's list through a reference, in the order of the record's members. Must be
// given only values that Validator accepted.
class Serializer {
 public:
  Serializer(bool ec2, QueryParams& out) : ec2_(ec2), out_(out) {}

  void value(const Shape& shape, const Json& v, const std::string& prefix) {
    switch (shape.type) {
      case ShapeType::Structure:
        for (const auto& [k, item] : v.items()) {
          // The index needs no test, since Validator has already refused members the shape does
          // not have.
          const ShapeRef& m = shape.members[shape.memberIndex(k)];
          const std::string name = memberName(m, m.name);
          // The top-level record has no prefix, so its members' names start without a dot.
          value(*m.shape, item, prefix.empty() ? name : prefix + "." + name);
        }
        break;
      case ShapeType::List: list(shape, v, prefix); break;
      case ShapeType::Map: map(shape, v, prefix); break;
      case ShapeType::Boolean: out_.emplace_back(prefix, v.get<bool>() ? "true" : "false"); break;
      case ShapeType::Integer:
      case ShapeType::Long:
      case ShapeType::Double:
      case ShapeType::Float: out_.emplace_back(prefix, numberText(v)); break;
      case ShapeType::Timestamp: out_.emplace_back(prefix, requestTimestamp(*timestampValue(v))); break;
      case ShapeType::String:
      case ShapeType::Blob: out_.emplace_back(prefix, v.get<std::string>()); break;
    }
  }

 private:
  // EC2 prefers queryName, then locationName with its first letter in upper case ("instanceId"
  // becomes "InstanceId"), then the fallback. The plain query protocol uses locationName as
  // written, or the fallback.
  std::string memberName(const ShapeRef& ref, const std::string& fallback) const {
    if (ec2_) {
      if (!ref.queryName.empty()) return ref.queryName;
      if (!ref.locationName.empty()) {
        std::string n = ref.locationName;
        if (n[0] >= 'a' && n[0] <= 'z') n[0] = static_cast<char>(n[0] - 'a' + 'A');
        return n;
      }
      return fallback;
    }
    return ref.locationName.empty() ? fallback : ref.locationName;
  }

  // EC2 numbers the items directly under the prefix, "Name.1", whether or not the list is
  // flattened, and an empty list sends nothing. The plain protocol sends an empty list as the bare
  // name with an empty value.
  void list(const Shape& shape, const Json& v, const std::string& prefix) {
    std::string itemPrefix = prefix;
    if (!ec2_) {
      if (v.empty()) {
        out_.emplace_back(prefix, "");
        return;
      }
      if (shape.flattened) {
        if (!shape.member.locationName.empty()) {
          // In a flattened list the item name replaces the last part of the prefix: "A.Items" with
          // item name "Item" gives "A.Item.1".
          const auto dot = prefix.rfind('.');
          itemPrefix = (dot == std::string::npos ? "" : prefix.substr(0, dot + 1)) + shape.member.locationName;
        }
      } else {
        // Lists that are not flattened get an extra level: "Names" becomes "Names.member.1" unless
        // the model names the item otherwise.
        itemPrefix = prefix + "." + (shape.member.locationName.empty() ? "member" : shape.member.locationName);
      }
    }
    for (std::size_t i = 0; i < v.size(); ++i) value(*shape.member.shape, v[i], itemPrefix + "." + std::to_string(i + 1));
  }

  // Each entry becomes a numbered key and value pair, counted from 1: "Tags.entry.1.key" and
  // "Tags.entry.1.value" with the default names. A flattened map leaves out ".entry".
  void map(const Shape& shape, const Json& v, const std::string& prefix) {
    const std::string base = shape.flattened ? prefix : prefix + ".entry";
    const std::string keyName = shape.key.locationName.empty() ? "key" : memberName(shape.key, "key");
    const std::string valueName = shape.value.locationName.empty() ? "value" : memberName(shape.value, "value");
    std::size_t i = 0;
    for (const auto& [k, item] : v.items()) {
      const std::string entry = base + "." + std::to_string(++i) + ".";
      // Keys are always strings in JSON, so the key is wrapped in a Json value to go through the
      // same path as any other value.
      value(*shape.key.shape, Json(k), entry + keyName);
      value(*shape.value.shape, item, entry + valueName);
    }
  }

  bool ec2_;
  QueryParams& out_;
};

}  // namespace

// A null record counts as an empty one, so required members are still reported as missing.
QueryParams serializeRequest(const ServiceModel& service, const OperationModel& op, const Json& params) {
  static const Json kNoParams = Json::object();
  const Json& record = params.is_null() ? kNoParams : params;
  QueryParams out;
  // Without an input shape there is nothing to validate against, so only an empty record is
  // accepted.
  if (op.input == nullptr) {
    if (!record.is_object() || !record.empty()) {
      throw ParamValidationError("Parameter validation failed:\nUnknown parameter in input: " + op.name +
                                 " takes no parameters");
    }
    return out;
  }
  Validator validator;
  validator.check(*op.input, record, "");
  if (!validator.errors.empty()) {
    std::string text = "Parameter validation failed:";
    for (const std::string& e : validator.errors) text += "\n" + e;
    throw ParamValidationError(text);
  }
  Serializer(service.isEc2Protocol(), out).value(*op.input, record, "");
  return out;
}

}  // namespace corvane::aws
