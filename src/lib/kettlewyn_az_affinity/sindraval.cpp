// Route-table discovery: reads every route table of a VPC, lists its routes
// with alerts, keeps or skips it, and decides which tables the controller is
// to manage.
#include "lib/kettlewyn_az_affinity/sindraval.hpp"

#include "core/record_access.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

// The fields that carry a route's next hop, in the order they are taken.
constexpr const char* kNextHopFields[] = {
    "GatewayId",     "TransitGatewayId",          "VpcPeeringConnectionId", "NatGatewayId",
    "NetworkInterfaceId", "EgressOnlyInternetGatewayId", "LocalGatewayId",        "CarrierGatewayId",
};

// Takes the first field that holds non-empty text, so null and empty values are passed over and
// the order of kNextHopFields settles a record with several. No value means the route has none of
// these fields filled, which discoverRouteTables reports as unsupported.
std::optional<std::string> nextHopOf(const Json& route) {
  for (const char* field : kNextHopFields) {
    const auto it = route.find(field);
    if (it != route.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Text as long as the column or longer is returned whole, with no blank after it. The size test
// also keeps the subtraction from wrapping below zero.
std::string padded(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string originLabel(const std::string& origin) {
  if (origin == "CreateRouteTable") return "auto";
  if (origin == "CreateRoute") return "manual";
  if (origin == "EnableVgwRoutePropagation") return "VGW";
  return origin;
}

std::string listingLine(const Json& route, const std::string& nhop) {
  if (route.contains("DestinationPrefixListId")) {
    return "  " + padded(textMember(route, "DestinationPrefixListId"), 25) + padded(nhop, 30) + "manual";
  }
  const auto v6 = route.find("DestinationIpv6CidrBlock");
  if (v6 != route.end() && v6->is_string() && !v6->get<std::string>().empty()) {
    return "  " + textMember(route, "Origin") + " - " + v6->get<std::string>() + " - " + nhop;
  }
  return "  " + padded(textMember(route, "DestinationCidrBlock"), 25) + padded(nhop, 30) +
         originLabel(textMember(route, "Origin"));
}

// Quiet mode: the logger stands at ERROR from construction until restore()
// or the end of the scope, whichever comes first, and at INFO afterwards, so
// that a failure half-way does not leave it raised.
class QuietScope {
 public:
  // When `quiet` is false the scope never touches the level, neither here nor in restore().
  QuietScope(log::Logger& logger, bool quiet) : logger_(logger), active_(quiet) {
    if (active_) logger_.setLevel(log::ERROR);
  }
  ~QuietScope() { restore(); }
  // Copying is ruled out because the end of a copy would raise the level back to INFO while the
  // first scope still runs.
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;
  void restore() {
    if (active_) logger_.setLevel(log::INFO);
    // Clearing the flag makes a second call harmless: after an explicit restore() the destructor
    // leaves the level alone.
    active_ = false;
  }

 private:
  log::Logger& logger_;
  bool active_;
};

}  // namespace

// Handles each table in one pass: associations, routes, alerts, then the keep rules that decide
// whether it is added and managed. The main table's implicit subnets and the AZ check wait until
// after the loop, because they need the whole VPC to have been read. EC2 failures in the calls
// made here are not caught and end the discovery.
void DiscoveryLib::discoverRouteTables(aws::Ec2Client& ec2_client, const std::string& vpc_id,
                                       RouteTables& routeTables, const std::vector<std::string>& attachmentSubnets,
                                       bool disable_logging) {
  auto& logger = log::getLogger(kSindravalLogger);
  logger.info("- Find route table (with NATgw route) associated to cross AZ subnets");
  // Begins after the heading line is logged, so quiet mode does not suppress that line.
  QuietScope quiet(logger, disable_logging);

  const Json listing = ec2_client.describeRouteTables(aws::inVpc(vpc_id));
  const Json& records = core::member(listing, "RouteTables");

  if (logger.isEnabledFor(log::INFO)) {
    for (const Json& record : records) logger.info("  " + textMember(record, "RouteTableId"));
  }
  const std::string countText = vpc_id + " has " + std::to_string(records.size()) + " route table(s)";
  // 99 tables still count as normal; the alert starts at 100.
  if (records.size() > 99) {
    if (logger.isEnabledFor(log::WARNING)) logger.warning("  **Alert** " + countText);
  } else if (logger.isEnabledFor(log::DEBUG)) {
    logger.debug("  " + countText);
  }

  for (const Json& record : records) {
    const std::string rtbId = textMember(record, "RouteTableId");
    const SubnetAssociations found =
        discoverSubnetAssociations(ec2_client, routeTables, record, attachmentSubnets);
    if (logger.isEnabledFor(log::INFO)) logger.info("- Discover route(s) for " + rtbId);
    auto table = std::make_shared<RouteTable>(rtbId, core::member(record, "Tags"), false);
    table->setSubnetAzInfos(found.subnetAzInfos);
    table->setAssociations(core::member(record, "Associations"));
    table->setMain(found.isMainRTB);
    if (found.isMainRTB) routeTables.setMainRouteTable(rtbId);

    // The routes come from a second request for this one table, not from the listing, so each
    // table costs an extra EC2 call.
    Json byId = Json::object();
    byId["RouteTableIds"] = Json::array({rtbId});
    const Json detail = ec2_client.describeRouteTables(byId);
    const Json& routes = core::member(core::itemOf(core::member(detail, "RouteTables"), 0), "Routes");

    const bool listing_ = logger.isEnabledFor(log::INFO);
    if (listing_) {
      const std::string rule = "  " + std::string(63, '.');
      logger.info(rule);
      logger.info("  " + padded("Prefix", 25) + padded("Next-hop", 30) + "Origin");
      logger.info(rule);
    }
    for (const Json& route : routes) {
      const auto nhop = nextHopOf(route);
      // Logged at ERROR, so it shows in quiet mode too. Only this route is lost; the rest of the
      // table is still read.
      if (!nhop) {
        logger.error("**Error** unsupported " + text::repr(route) + " - NOT copied");
        continue;
      }
      if (listing_) logger.info(listingLine(route, *nhop));
      auto r = std::make_shared<Route>(route, *nhop);
      // The local route is listed but not added: EC2 puts it into every new table itself, so it
      // must not be created again. Its Route object is still built, so a missing Origin or State
      // throws for it as well.
      if (*nhop != "local") table->add(r);
    }

    const std::string type = table->isPublic() ? "Public" : "Private";
    if (logger.isEnabledFor(log::WARNING)) {
      if (routes.empty()) logger.warning("  **Alert** empty route table " + rtbId);
      if (table->isPublic() && table->hasRfc1918Route()) {
        logger.warning("  **Alert** " + rtbId + " is associated to an IGW and has RFC1918 routes");
      }
      const std::string countOf = std::to_string(table->staticRouteCount);
      // 35 static routes pass without an alert and 36 raise it. Below that the count is only
      // information, hence the second level test.
      if (table->staticRouteCount > 35) {
        logger.warning("  **Alert** " + rtbId + " (" + type + ") has " + countOf + " (> 35) static routes");
      } else if (logger.isEnabledFor(log::INFO)) {
        logger.info("  " + rtbId + " (" + type + ") has " + countOf + " static routes");
      }
    }

    // Keep rules: the first that holds decides.
    if (found.isMainRTB) {
      // The main table has no path that skips it, even with no subnets, because the code after the
      // loop fetches it and uses it at once. Here only its managed flag can change.
      if (!table->isAccessInternalNetwork()) table->ctrl_managed = false;
    } else if (found.nonAttachmentCount == 0) {
      if (logger.isEnabledFor(log::WARNING)) {
        logger.warning(found.subnetCount == 0
                           ? "  **Alert** " + rtbId + " has no subnet associations (skipped)"
                           : "  **Alert** " + rtbId + " associated ONLY to tgw VPC attachment subnet(s) (skipped)");
      }
      continue;
    } else if (table->isAccessNatGw()) {
      // stays controller-managed
    } else if (table->isPublic()) {
      table->ctrl_managed = false;
    } else if (!table->isAccessInternalNetwork()) {
      table->ctrl_managed = false;
    }
    routeTables.add(table);
  }

  // Must run after the loop: a subnet counts as implicit only if no table names it, and the
  // associations of every table have been recorded by then, those of skipped tables included.
  SubnetAzInfoList infos = dicoverSubnetAssociationWithMainRtb(ec2_client, vpc_id, routeTables, attachmentSubnets);
  auto mainTable = routeTables.get(routeTables.getMainRouteTable());
  // The returned list starts with the subnets the main table already had, so replacing the earlier
  // list loses none of them.
  mainTable->setSubnetAzInfos(infos);
  mainTable->setImplicitSubnetAzInfos(infos);

  // Ends quiet mode before the AZ check, so that its reports are not held back by the ERROR level.
  // If something above throws, the destructor resets the level instead.
  quiet.restore();
  for (const auto& [id, table] : routeTables.rTables) {
    if (table->isAccessNatGw()) checkRouteTableAzAssociation(*table, table->getSubnetAzInfos());
  }
}

}  // namespace corvane::lib::kettlewyn_az_affinity
