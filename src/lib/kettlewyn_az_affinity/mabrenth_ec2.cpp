// Re-creation of a route table in EC2, with the tag operations that go with
// it.
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"

#include <exception>

#include "core/record_access.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

// Leaves out tags whose key begins with "aws:", a prefix AWS reserves and refuses in create
// requests. Given "Name" and "aws:cloudformation:stack-id", only Name is appended to `data`.
void populateTags(Json& data, const Json& rt_tags) {
  for (const Json& tag : rt_tags) {
    const std::string key = textMember(tag, "Key");
    if (key.starts_with("aws:")) continue;
    Json record = Json::object();
    record["Key"] = key;
    record["Value"] = core::member(tag, "Value");
    data.push_back(std::move(record));
  }
}

// Sends the table's own `tags` whatever list the caller passes. The qualified call is needed
// because the plain name would find this member again instead of the free function.
void RouteTable::populateTags(Json& data, const Json& /*rt_tags*/) const {
  kettlewyn_az_affinity::populateTags(data, tags);
}

// A tag whose key is already in tagKeyList is dropped rather than merged, so its value does not
// replace the one held.
void RouteTable::addAdditonalTags(const Json& more) {
  for (const Json& tag : more) {
    const std::string key = textMember(tag, "Key");
    bool known = false;
    for (const auto& k : tagKeyList) known = known || k == key;
    if (!known) tags.push_back(tag);
  }
}

// Creates the table first, then sends one CreateRoute for each route held. A refused request is
// logged and not rethrown, so the caller gets no signal, and the new table can end up with only
// part of its routes.
void RouteTable::toRouteTable(aws::Ec2Client& ec2_client, const std::string& vpcId) const {
  auto& logger = log::getLogger(kMabrenthLogger);
  Json tagSpec = Json::object();
  tagSpec["ResourceType"] = "route-table";
  tagSpec["Tags"] = Json::array();
  populateTags(tagSpec["Tags"], tags);
  Json request = Json::object();
  request["VpcId"] = vpcId;
  request["TagSpecifications"] = Json::array({tagSpec});

  std::string newId;
  try {
    const Json reply = ec2_client.createRouteTable(request);
    newId = textMember(core::member(reply, "RouteTable"), "RouteTableId");
  } catch (const std::exception& e) {
    // Every route request needs the new table's id: with none there is
    // nothing more to send.
    logger.error(std::string("  **Error** ") + e.what());
    return;
  }
  for (const auto& [key, route] : routes) {
    const Json fields = createRouteFields(*route, newId);
    if (!targetFieldOf(route->getTarget())) {
      logger.info("  **Error** unsupported route " + route->getDest() + " to " + route->getTarget());
    }
    // The try block stands inside the loop so that one refused route does not keep the later ones
    // from being sent.
    try {
      ec2_client.createRoute(fields);
    } catch (const std::exception& e) {
      logger.error(std::string("  **Error** ") + e.what());
    }
  }
}

}  // namespace corvane::lib::kettlewyn_az_affinity
