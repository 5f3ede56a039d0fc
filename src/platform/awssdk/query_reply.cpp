/*
 * Parses the XML of a successful reply and walks it alongside the operation's output shape to
 * build an ordered JSON record. The walk is recursive: structures, lists and maps descend into
 * their member shapes, and scalars convert the element's text. The model steers the walk, so
 * elements it does not name in a structure are ignored. Text that does not fit its numeric or time
 * type aborts the parse with an error naming the operation and service. The request id and HTTP
 * status are added last.
 */
#include "platform/awssdk/query_reply.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include <pugixml.hpp>

#include "platform/awssdk/query_time.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

// Element name without a namespace prefix.
const char* localName(const pugi::xml_node& n) {
  // "ns2:Code" and "Code" both compare as "Code", so the model's names need no prefix.
  const char* name = n.name();
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

// Looks at direct children only and returns the first match, or a null node that tests false.
pugi::xml_node child(const pugi::xml_node& parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && std::strcmp(localName(c), name) == 0) return c;
  }
  return {};
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

class Parser {
 public:
  Parser(const ServiceModel& service, const OperationModel& op) : service_(service), op_(op) {}

  // Chooses the conversion by the model's type, not by what the XML looks like. Types without
  // child elements fall to scalar() with the node's text, which is empty for an empty element.
  Json shape(const Shape& s, const pugi::xml_node& node) {
    switch (s.type) {
      case ShapeType::Structure: return structure(s, node);
      case ShapeType::List: {
        Json out = Json::array();
        auto& arr = out.get_ref<Json::array_t&>();
        // Every child element counts as an item, whatever its name; text and comments between
        // items are skipped.
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
          if (c.type() == pugi::node_element) arr.push_back(shape(*s.member.shape, c));
        }
        return out;
      }
      case ShapeType::Map: return map(s, node);
      default: return scalar(s, node.child_value());
    }
  }

  // Works in two passes. The first sorts the child elements to their members by XML name; the
  // second writes the members in model order, so the order in the reply does not matter. Members
  // without an element are left out.
  Json structure(const Shape& s, const pugi::xml_node& node) {
    std::vector<pugi::xml_node> found(s.members.size());
    std::vector<std::vector<pugi::xml_node>> flat;  // items of flattened lists, by member
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const char* name = localName(c);
      for (std::size_t i = 0; i < s.xmlNames.size(); ++i) {
        if (s.xmlNames[i] != name) continue;
        const Shape& ms = *s.members[i].shape;
        if (ms.type == ShapeType::List && ms.flattened) {
          // Sized on the first flattened item, so an empty flat means that this structure has
          // none.
          flat.resize(s.members.size());
          flat[i].push_back(c);
        } else if (!found[i]) {
          // Of repeated elements for a member that is not a flattened list, the first is kept.
          found[i] = c;
        }
        break;
      }
    }
    Json out = Json::object();
    auto& obj = out.get_ref<Json::object_t&>();
    // An ordered_json object is a vector of pairs. Appending directly skips the search for an
    // existing key, which is fine as the loop visits each member once.
    obj.reserve(s.members.size());
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      const ShapeRef& m = s.members[i];
      if (!flat.empty() && !flat[i].empty()) {
        Json items = Json::array();
        // A flattened list has no wrapping element: each collected element is itself an item and
        // is read with the item shape.
        for (const pugi::xml_node& n : flat[i]) items.push_back(shape(*m.shape->member.shape, n));
        obj.emplace_back(m.name, std::move(items));
      } else if (found[i]) {
        obj.emplace_back(m.name, shape(*m.shape, found[i]));
      }
    }
    return out;
  }

  // In a flattened map the node itself is an entry; otherwise each child element is one. A
  // repeated key keeps its last value.
  Json map(const Shape& s, const pugi::xml_node& node) {
    const std::string keyName = s.key.locationName.empty() ? "key" : s.key.locationName;
    const std::string valueName = s.value.locationName.empty() ? "value" : s.value.locationName;
    Json out = Json::object();
    auto entry = [&](const pugi::xml_node& e) {
      pugi::xml_node k = child(e, keyName.c_str()), v = child(e, valueName.c_str());
      if (!k || !v) fail("map entry without " + keyName + " or " + valueName);
      out[k.child_value()] = shape(*s.value.shape, v);
    };
    if (s.flattened) {
      entry(node);
    } else {
      for (pugi::xml_node e = node.first_child(); e; e = e.next_sibling()) {
        if (e.type() == pugi::node_element) entry(e);
      }
    }
    return out;
  }

  // Numbers and time stamps are trimmed before conversion; booleans and strings are taken as they
  // stand, so a string keeps its spaces.
  Json scalar(const Shape& s, std::string_view text) {
    switch (s.type) {
      case ShapeType::Boolean: return text == "true";
      case ShapeType::Integer:
      case ShapeType::Long: {
        std::string_view t = trimmed(text);
        // from_chars does not accept a leading plus sign, so " +42 " has to be reduced to "42"
        // first.
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        long long v = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole text must be consumed: "12a" stops at the "a" and fails, as do an empty text
        // and a number too large for the type.
        if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
          fail("integer value '" + std::string(text) + "'");
        return v;
      }
      case ShapeType::Double:
      case ShapeType::Float: {
        std::string_view t = trimmed(text);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        double v = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), v);
        if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
          fail("number value '" + std::string(text) + "'");
        return v;
      }
      case ShapeType::Timestamp: {
        const std::string_view t = trimmed(text);
        // ISO form is tried first, then a plain number of seconds since 1970: "1.5" becomes
        // 1500000 microseconds.
        if (auto ts = parseIsoTimestamp(t)) return recordTimestamp(*ts);
        double epoch = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), epoch);
        if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
          fail("time stamp '" + std::string(text) + "'");
        return recordTimestamp(SysMicros{std::chrono::microseconds{static_cast<long long>(epoch * 1e6)}});
      }
      default: return std::string(text);
    }
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw ReplyParseError("Unable to parse the " + op_.name + " reply of " + service_.key + ": " + what);
  }

 private:
  const ServiceModel& service_;
  const OperationModel& op_;
};

}  // namespace

Json parseReply(const ServiceModel& service, const OperationModel& op, const QueryReply& reply) {
  Parser parser(service, op);
  pugi::xml_document doc;
  // parse_ws_pcdata_single keeps white space that is an element's sole content, so a value of one
  // blank is not read as empty. Indentation between elements is still dropped.
  const auto loaded = doc.load_buffer(reply.body.data(), reply.body.size(),
                                      pugi::parse_default | pugi::parse_ws_pcdata_single);
  const pugi::xml_node root = doc.document_element();
  if (!loaded || !root) parser.fail(std::string("invalid XML (") + loaded.description() + ")");

  Json out = Json::object();
  // An operation without an output shape gives a record of ResponseMetadata alone, though its body
  // must still be well-formed XML.
  if (op.output != nullptr) {
    pugi::xml_node start = root;
    if (!op.resultWrapper.empty()) {
      start = child(root, op.resultWrapper.c_str());
      if (!start) parser.fail("no " + op.resultWrapper + " element");
    }
    out = parser.structure(*op.output, start);
  }
  // The id that came with the reply is the fallback; one found in the body replaces it. The EC2
  // protocol has it directly under the root, the other inside ResponseMetadata.
  std::string requestId = reply.requestId;
  if (service.isEc2Protocol()) {
    if (pugi::xml_node id = child(root, "requestId")) requestId = id.child_value();
  } else if (pugi::xml_node meta = child(root, "ResponseMetadata")) {
    if (pugi::xml_node id = child(meta, "RequestId")) requestId = id.child_value();
  }
  Json meta = Json::object();
  meta["RequestId"] = requestId;
  meta["HTTPStatusCode"] = reply.httpStatus;
  out["ResponseMetadata"] = std::move(meta);
  return out;
}

}  // namespace corvane::aws
