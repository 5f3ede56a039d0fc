/*
 * Maps each EC2 operation to its API action name and sends it through one of three paths. Look-ups
 * go to callAllPages() or call() directly; operations that alter something go through change(),
 * which is the one place that decides whether they are sent. The waiters test the same
 * sendsChanges_ flag, then poll through runWaiter(), which sends its requests with this client's
 * call(). A new operation that alters EC2 has to use change(), or a dry run would really carry it
 * out.
 */
#include "platform/awssdk/ec2_client.hpp"

#include <utility>

#include "platform/awssdk/ec2_waiters.hpp"

namespace corvane::aws {

Ec2Client::Ec2Client(std::shared_ptr<QueryCaller> caller) : QueryClient(ec2Model(), std::move(caller)) {}

using Json = QueryClient::Json;

// The plain form and its Page form send the same action; they differ only in whether later pages
// are fetched too.
Json Ec2Client::describeVpcs(const Json& p) { return callAllPages("DescribeVpcs", p); }
Json Ec2Client::describeVpcsPage(const Json& p) { return call("DescribeVpcs", p); }
Json Ec2Client::describeSubnets(const Json& p) { return callAllPages("DescribeSubnets", p); }
Json Ec2Client::describeSubnetsPage(const Json& p) { return call("DescribeSubnets", p); }
Json Ec2Client::describeNatGateways(const Json& p) { return callAllPages("DescribeNatGateways", p); }
Json Ec2Client::describeNatGatewaysPage(const Json& p) { return call("DescribeNatGateways", p); }
Json Ec2Client::describeRouteTables(const Json& p) { return callAllPages("DescribeRouteTables", p); }
Json Ec2Client::describeRouteTablesPage(const Json& p) { return call("DescribeRouteTables", p); }
Json Ec2Client::describeVpcEndpoints(const Json& p) { return callAllPages("DescribeVpcEndpoints", p); }
Json Ec2Client::describeVpcEndpointsPage(const Json& p) { return call("DescribeVpcEndpoints", p); }
// These two operations have no further pages, so call() already gives the whole reply.
Json Ec2Client::describeAddresses(const Json& p) { return call("DescribeAddresses", p); }
Json Ec2Client::describeAccountAttributes(const Json& p) { return call("DescribeAccountAttributes", p); }

// From here on each operation can answer null. Callers that read an id from the reply must test
// notSent() first when changes may be held.
Json Ec2Client::createNatGateway(const Json& p) { return change("CreateNatGateway", p); }
Json Ec2Client::deleteNatGateway(const Json& p) { return change("DeleteNatGateway", p); }
Json Ec2Client::allocateAddress(const Json& p) { return change("AllocateAddress", p); }
Json Ec2Client::createRoute(const Json& p) { return change("CreateRoute", p); }
Json Ec2Client::replaceRoute(const Json& p) { return change("ReplaceRoute", p); }
Json Ec2Client::deleteRoute(const Json& p) { return change("DeleteRoute", p); }
Json Ec2Client::createRouteTable(const Json& p) { return change("CreateRouteTable", p); }
Json Ec2Client::deleteRouteTable(const Json& p) { return change("DeleteRouteTable", p); }
Json Ec2Client::associateRouteTable(const Json& p) { return change("AssociateRouteTable", p); }
Json Ec2Client::replaceRouteTableAssociation(const Json& p) { return change("ReplaceRouteTableAssociation", p); }
Json Ec2Client::disassociateRouteTable(const Json& p) { return change("DisassociateRouteTable", p); }
Json Ec2Client::createTags(const Json& p) { return change("CreateTags", p); }
Json Ec2Client::enableVgwRoutePropagation(const Json& p) { return change("EnableVgwRoutePropagation", p); }
Json Ec2Client::disableVgwRoutePropagation(const Json& p) { return change("DisableVgwRoutePropagation", p); }
Json Ec2Client::modifyVpcEndpoint(const Json& p) { return change("ModifyVpcEndpoint", p); }

Json Ec2Client::change(const std::string& action, const Json& p) {
  // nullptr becomes a JSON null, which is what notSent() tests for. The return comes before
  // call(), so the parameters of a held change are not looked at.
  if (!sendsChanges_) return nullptr;
  return call(action, p);
}

// A held client changed nothing to wait for.
void Ec2Client::waitNatGatewayAvailable(const Json& p, const WaiterConfig& c) {
  // Without this return a dry run would poll for a gateway that was never created, until the
  // attempts ran out.
  if (!sendsChanges_) return;
  runWaiter(*this, model().waiter("NatGatewayAvailable"), p, c);
}

void Ec2Client::waitNatGatewayDeleted(const Json& p, const WaiterConfig& c) {
  // A held delete leaves the gateway in place, so polling for its end could not succeed.
  if (!sendsChanges_) return;
  runWaiter(*this, model().waiter("NatGatewayDeleted"), p, c);
}

}  // namespace corvane::aws
