/*
 * Turns the embedded JSON document into linked service models and answers lookups in them. A
 * Loader fills one ServiceModel in a fixed order: empty shapes, shape contents, reply names,
 * operations, waiters. Shapes refer to each other, and operations to shapes, by plain pointers
 * into the model's own map or into a table of primitives shared by both models. The public
 * accessors build their model on first use and return the same object from then on, so these
 * pointers stay valid.
 */
#include "platform/awssdk/query_shapes.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

// Shapes that have no entry of their own in the document: the primitive
// types that scalar shapes were folded into.
const Shape* primitive(const std::string& ref) {
  // Built once and not changed afterwards, so the pointers handed out stay valid for every model.
  // A name that is not in the table gives null, which resolve takes as a sign to look in the
  // model.
  static const auto table = [] {
    std::unordered_map<std::string, Shape> t;
    const std::pair<const char*, ShapeType> kinds[] = {
        {"#string", ShapeType::String},   {"#integer", ShapeType::Integer},
        {"#long", ShapeType::Long},       {"#boolean", ShapeType::Boolean},
        {"#double", ShapeType::Double},   {"#float", ShapeType::Float},
        {"#timestamp", ShapeType::Timestamp}, {"#blob", ShapeType::Blob},
    };
    for (const auto& [name, type] : kinds) {
      Shape s;
      s.name = name;
      s.type = type;
      t.emplace(name, std::move(s));
    }
    return t;
  }();
  auto it = table.find(ref);
  return it == table.end() ? nullptr : &it->second;
}

class Loader {
 public:
  explicit Loader(ServiceModel& model) : model_(model) {}

  void load(const std::string& key, const Json& doc) {
    model_.key = key;
    model_.apiVersion = doc.at("apiVersion").get<std::string>();
    model_.protocol = doc.at("protocol").get<std::string>();
    model_.signingName = doc.at("signingName").get<std::string>();
    model_.endpointPrefix = doc.at("endpointPrefix").get<std::string>();
    // Create every shape first so that references can point at them.
    for (const auto& [name, body] : doc.at("shapes").items()) {
      // Pointers to these entries survive later insertions, because unordered_map does not move
      // its elements when it rehashes.
      Shape& s = model_.shapes[name];
      s.name = name;
    }
    // A second pass, since a structure may refer to a shape listed after it, or to itself.
    for (const auto& [name, body] : doc.at("shapes").items()) fill(model_.shapes.at(name), body);
    // Needs every shape filled: replyName reads the type, the flattened flag and the list member
    // of the shape a member refers to. The names are pushed in member order, so xmlNames[i]
    // belongs to members[i].
    for (auto& [name, shape] : model_.shapes) {
      for (const ShapeRef& m : shape.members) shape.xmlNames.push_back(replyName(m));
    }
    for (const auto& [name, body] : doc.at("operations").items()) {
      OperationModel op;
      op.name = name;
      // An operation without this entry keeps a null input; the same holds for output below.
      if (body.contains("input")) op.input = resolve(body["input"].get<std::string>());
      if (body.contains("output")) op.output = resolve(body["output"].get<std::string>());
      op.resultWrapper = body.value("resultWrapper", "");
      if (body.contains("paging")) {
        const Json& p = body["paging"];
        // All three paging entries are required once "paging" is present; at() throws if one is
        // absent.
        op.paging = Paging{p.at("inputToken").get<std::string>(), p.at("outputToken").get<std::string>(),
                           p.at("resultKey").get<std::string>()};
      }
      model_.operations.emplace(name, std::move(op));
    }
    for (const auto& [name, body] : doc.at("waiters").items()) {
      WaiterModel w;
      w.name = name;
      w.operation = body.at("operation").get<std::string>();
      w.delaySeconds = body.at("delay").get<int>();
      w.maxAttempts = body.at("maxAttempts").get<int>();
      for (const Json& a : body.at("acceptors")) {
        w.acceptors.push_back(WaiterAcceptor{a.at("state").get<std::string>(), a.at("matcher").get<std::string>(),
                                             a.value("argument", ""), a.at("expected").get<std::string>()});
      }
      model_.waiters.emplace(name, std::move(w));
    }
  }

 private:
  const Shape* resolve(const std::string& ref) {
    // Primitives win over a model shape of the same name. A name found in neither place stops the
    // load, so no reference is left with a null shape.
    if (const Shape* p = primitive(ref)) return p;
    auto it = model_.shapes.find(ref);
    if (it == model_.shapes.end()) throw ValueError("shape model: unknown shape " + ref);
    return &it->second;
  }

  // The element that holds a member in a reply: a flattened list's items
  // carry the list member's name; otherwise the member's locationName, else
  // its name.
  static std::string replyName(const ShapeRef& m) {
    // A flattened list has no enclosing element, so its items stand directly in the parent. For a
    // member Items whose flattened list names its items "item", the result is "item"; if the list
    // were not flattened, it would be the locationName of Items, or "Items" without one.
    if (m.shape->type == ShapeType::List && m.shape->flattened && !m.shape->member.locationName.empty())
      return m.shape->member.locationName;
    return m.locationName.empty() ? m.name : m.locationName;
  }

  ShapeRef makeRef(const Json& body) {
    ShapeRef r;
    // Optional entries fall back to empty or false; only the shape is required. List members and
    // map keys or values may thus come without a name.
    r.name = body.value("name", "");
    r.shape = resolve(body.at("shape").get<std::string>());
    r.locationName = body.value("locationName", "");
    r.queryName = body.value("queryName", "");
    r.idempotencyToken = body.value("idempotencyToken", false);
    return r;
  }

  void fill(Shape& s, const Json& body) {
    const std::string type = body.at("type").get<std::string>();
    s.flattened = body.value("flattened", false);
    if (type == "structure") {
      s.type = ShapeType::Structure;
      for (const Json& m : body.at("members")) {
        // The index is taken before the push, so the first member gets 0. It must keep matching
        // the position in members, which also indexes xmlNames.
        s.byName.emplace(m.at("name").get<std::string>(), s.members.size());
        s.members.push_back(makeRef(m));
      }
      if (body.contains("required")) s.required = body["required"].get<std::vector<std::string>>();
    } else if (type == "list") {
      s.type = ShapeType::List;
      s.member = makeRef(body.at("member"));
    } else if (type == "map") {
      s.type = ShapeType::Map;
      s.key = makeRef(body.at("key"));
      s.value = makeRef(body.at("value"));
    } else {
      // Scalars have to be referenced through the primitive names; one declared as a shape of its
      // own ends up here.
      throw ValueError("shape model: unsupported shape type " + type);
    }
  }

  ServiceModel& model_;
};

const Json& document() {
  // Parsed on the first call and shared by the loads of both services.
  static const Json doc = Json::parse(kQueryShapesJson);
  return doc;
}

ServiceModel loadService(const std::string& key) {
  ServiceModel m;
  Loader(m).load(key, document().at(key));
  // Returned without copying the shapes: a move hands over the map's elements in place. A copied
  // ServiceModel would still point into the shapes of the model it was copied from.
  return m;
}

}  // namespace

std::size_t Shape::memberIndex(const std::string& memberName) const {
  // Gives npos for an unknown name, so the result must be compared with npos before it is used as
  // an index.
  auto it = byName.find(memberName);
  return it == byName.end() ? npos : it->second;
}

const OperationModel& ServiceModel::operation(const std::string& name) const {
  auto it = operations.find(name);
  if (it == operations.end()) throw ValueError("Unknown " + key + " operation: " + name);
  return it->second;
}

const WaiterModel& ServiceModel::waiter(const std::string& name) const {
  auto it = waiters.find(name);
  if (it == waiters.end()) throw ValueError("Waiter does not exist: " + name);
  return it->second;
}

const ServiceModel& ec2Model() {
  // If loading throws, the static stays uninitialised and the next call tries again.
  static const ServiceModel m = loadService("ec2");
  return m;
}

const ServiceModel& cloudWatchModel() {
  static const ServiceModel m = loadService("cloudwatch");
  return m;
}

}  // namespace corvane::aws
