#pragma once
// The shapes of the EC2 and CloudWatch operations we call, as the AWS API
// models define them: member names, list and structure layout, value types
// and the wire names (locationName / queryName) of the query and ec2
// protocols. Loaded once from the document that tools/gen_query_shapes.py
// extracts from the models (query_shapes_data.cpp); request serialisation
// and reply parsing are driven by it.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::aws {

extern const char* const kQueryShapesJson;

enum class ShapeType { Structure, List, Map, String, Integer, Long, Boolean, Double, Float, Timestamp, Blob };

struct Shape;

// A reference to a shape from a structure member, a list member or a map
// key/value, with the serialisation names the reference carries.
struct ShapeRef {
  std::string name;          // member name (structure members only)
  const Shape* shape = nullptr;
  std::string locationName;  // empty when the model gives none
  std::string queryName;     // empty when the model gives none
  // The member makes a repeated request harmless: the service acts once on
  // every request that carries the same value (ClientToken).
  bool idempotencyToken = false;
};

struct Shape {
  std::string name;
  ShapeType type = ShapeType::String;
  // Structure
  std::vector<ShapeRef> members;
  std::vector<std::string> required;
  std::vector<std::string> xmlNames;  // element name of each member in replies
  // List (member) and map (key, value)
  ShapeRef member, key, value;
  bool flattened = false;

  // Index of the member called `memberName`, or npos.
  std::size_t memberIndex(const std::string& memberName) const;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::unordered_map<std::string, std::size_t> byName;
};

struct Paging {
  std::string inputToken, outputToken, resultKey;
};

struct WaiterAcceptor {
  std::string state;     // "success", "failure" or "retry"
  std::string matcher;   // "pathAll", "pathAny" or "error"
  std::string argument;  // "<List>[].<Member>" for the path matchers
  std::string expected;
};

struct WaiterModel {
  std::string name, operation;
  int delaySeconds = 0;
  int maxAttempts = 0;
  std::vector<WaiterAcceptor> acceptors;
};

struct OperationModel {
  std::string name;
  const Shape* input = nullptr;   // null when the operation takes no input
  const Shape* output = nullptr;  // null when the reply carries no members
  std::string resultWrapper;      // query protocol: element that holds the result
  std::optional<Paging> paging;
};

class ServiceModel {
 public:
  std::string key;  // "ec2" or "cloudwatch"
  std::string apiVersion, protocol, signingName, endpointPrefix;

  bool isEc2Protocol() const { return protocol == "ec2"; }
  // Throws corvane::ValueError for an operation or waiter we did not extract.
  const OperationModel& operation(const std::string& name) const;
  const WaiterModel& waiter(const std::string& name) const;

  std::unordered_map<std::string, OperationModel> operations;
  std::unordered_map<std::string, WaiterModel> waiters;
  std::unordered_map<std::string, Shape> shapes;
};

// The two models, built on first use (thread-safe) and kept for the life of
// the process.
const ServiceModel& ec2Model();
const ServiceModel& cloudWatchModel();

}  // namespace corvane::aws
