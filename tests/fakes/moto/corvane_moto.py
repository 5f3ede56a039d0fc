"""moto's server with some behaviours brought in line with EC2, and a test hold.

Started like the server itself, with the same options:

    python3 corvane_moto.py -H 127.0.0.1 -p PORT

Each patch below changes one behaviour, and only as far as the whole-run
tests of the single-VPC flow need it. Everything else is moto as installed.

1. A deleted NAT gateway gives its Elastic IP back. EC2 releases the
   association of a NAT gateway's EIP once the NAT gateway is deleted, so the
   address can be associated anew (a spoke gateway takes it over). moto keeps
   the EIP associated with the deleted NAT gateway's interface for good.

2. VGW route propagation. EC2 keeps, per route table, the virtual private
   gateways whose routes it propagates, reports them in DescribeRouteTables as
   PropagatingVgws, and switches them with Enable/DisableVgwRoutePropagation.
   moto answers both actions with a server error and reports no
   PropagatingVgws. While a table propagates a VGW, EC2 lists in its Routes
   the static routes of the VGW's VPN connections (CreateVpnConnectionRoute,
   which moto lacks), each with Origin "EnableVgwRoutePropagation" and the
   VGW as GatewayId; a table's own route to the same destination is listed
   instead. Such a route goes when propagation is switched off; DeleteRoute
   deletes static routes only and refuses it as a route the table does not
   hold (InvalidRoute.NotFound).

3. Blackhole routes. EC2 reports a route to a deleted NAT gateway as a
   "blackhole"; moto reports every route "active".

4. A request held at an exact step (set at run time; see the section below),
   so that tests can kill a client while its request is neither answered nor
   carried out.

5. CreateNatGateway honours its ClientToken. EC2 answers a repeated request
   with the token of an earlier one by describing the NAT gateway that
   request created, and creates nothing; moto creates another NAT gateway
   (or refuses the EIP, which the first one holds).

6. ModifyVpcEndpoint keeps a gateway endpoint's routes. EC2 adds the
   route to the endpoint's prefix list (target the endpoint) to every route
   table that AddRouteTableId names and removes it from every table that
   RemoveRouteTableId names; moto edits only the endpoint's list of tables.

7. The account attribute vpc-max-elastic-ips. EC2 reports the account's
   Elastic IP quota; moto always reports 5. With CORVANE_MOTO_EIP_LIMIT set
   to a number the attribute reports that number instead (unset or empty: 5).
   Only the attribute changes: AllocateAddress is not limited by it. As EC2
   does, and moto does not, a request that names attributes
   (AttributeName.N) gets only those.

9. A request refused at an exact step (set at run time, under the hold
   controls below), so that tests can show what a run does when EC2 refuses
   a change it asks for.

10. DescribeNatGateways honours its tag filters ("tag:<key>" with the
   values asked for), as EC2 does; moto passes them over and lists every
   NAT gateway.

Not a patch but a record: with CORVANE_MOTO_ACTION_LOG naming a file, the
name of every action the server carries out is appended to it, one a line
(the benchmark counts the AWS requests of a run with it). S3 requests are
not actions of moto's: with CORVANE_MOTO_S3_TRAIL also set (to any text but
empty), each S3 request is written there too, under its S3 operation name
(PutObject, GetObject, HeadObject, DeleteObject, ListObjects or
ListObjectsV2, DeleteObjects, CreateBucket, ...), so that a test can read
where a run's uploads fall among its other requests.

With CORVANE_MOTO_CHANGE_LOG naming a file, every query-protocol request
(EC2's) whose action is not a Describe*, Get* or List* is appended to it
with its parameters, one a line: the action, then "name=value" for each
parameter but Action and Version, in name order, separated by spaces; so
that a test can tell which route, table or NAT gateway a change named.

The variables are read at each request, from the server's environment as
started or as changed at run time under /corvane-env/ (see below), so that
one server can serve tests that need different values:
    POST /corvane-env/set?name=<CORVANE_MOTO_...>&value=<text>
    POST /corvane-env/unset?name=<CORVANE_MOTO_...>
Only names beginning with CORVANE_MOTO_ are accepted; moto's reset leaves
them alone.
"""

import os
import sys
import threading

from moto.core.responses import ActionResult, BaseResponse, EmptyResult
from moto.ec2.models.nat_gateways import NatGatewayBackend
from moto.ec2.exceptions import InvalidRouteError
from moto.ec2.models.route_tables import RouteTable, RouteBackend
from moto.ec2.responses.nat_gateways import NatGateways
from moto.ec2.responses.route_tables import RouteTables
from moto.ec2.responses.vpn_connections import VPNConnections


# --- 1. A deleted NAT gateway frees its EIP ---------------------------------

_moto_delete_nat_gateway = NatGatewayBackend.delete_nat_gateway


def _delete_nat_gateway(self, nat_gateway_id):
    nat_gateway = _moto_delete_nat_gateway(self, nat_gateway_id)
    for address in nat_gateway.address_set:
        allocation_id = address.get("allocationId")
        if not allocation_id:
            continue
        for eip in self.address_by_allocation([allocation_id]):
            if eip.association_id:
                self.disassociate_address(association_id=eip.association_id)
    return nat_gateway


NatGatewayBackend.delete_nat_gateway = _delete_nat_gateway


# --- 2. VGW route propagation per route table --------------------------------

def _propagating_vgw_ids(route_table):
    if not hasattr(route_table, "_corvane_propagating_vgws"):
        route_table._corvane_propagating_vgws = []
    return route_table._corvane_propagating_vgws


# DescribeRouteTables serialises the member PropagatingVgws from this
# attribute; a table without propagation gets the empty list, as EC2 sends.
RouteTable.propagating_vgws = property(
    lambda self: [{"GatewayId": vgw} for vgw in _propagating_vgw_ids(self)]
)


def _vgw_propagation_target(response):
    route_table = response.ec2_backend.get_route_table(response._get_param("RouteTableId"))
    vgw = response.ec2_backend.get_vpn_gateway(response._get_param("GatewayId"))
    return route_table, vgw.id


def _enable_vgw_route_propagation(self):
    route_table, vgw_id = _vgw_propagation_target(self)
    ids = _propagating_vgw_ids(route_table)
    if vgw_id not in ids:
        ids.append(vgw_id)
    return EmptyResult()


def _disable_vgw_route_propagation(self):
    route_table, vgw_id = _vgw_propagation_target(self)
    ids = _propagating_vgw_ids(route_table)
    if vgw_id in ids:
        ids.remove(vgw_id)
    return EmptyResult()


RouteTables.enable_vgw_route_propagation = _enable_vgw_route_propagation
RouteTables.disable_vgw_route_propagation = _disable_vgw_route_propagation


def _vpn_connection_routes(vpn_connection):
    if not hasattr(vpn_connection, "_corvane_static_routes"):
        vpn_connection._corvane_static_routes = []
    return vpn_connection._corvane_static_routes


def _create_vpn_connection_route(self):
    vpn_connection = self.ec2_backend.describe_vpn_connections(
        vpn_connection_ids=[self._get_param("VpnConnectionId")]
    )[0]
    cidr = self._get_param("DestinationCidrBlock")
    routes = _vpn_connection_routes(vpn_connection)
    if cidr not in routes:
        routes.append(cidr)
    return EmptyResult()


VPNConnections.create_vpn_connection_route = _create_vpn_connection_route


def _propagated_routes(route_table):
    """The routes the table's propagating VGWs put there, as EC2 lists them."""
    static = {route.destination_cidr_block for route in route_table._routes.values()}
    backend = route_table.ec2_backend
    routes = []
    for vgw_id in _propagating_vgw_ids(route_table):
        for vpn_connection in backend.vpn_connections.values():
            if vpn_connection.vpn_gateway_id != vgw_id or vpn_connection.state == "deleted":
                continue
            for cidr in _vpn_connection_routes(vpn_connection):
                if cidr in static:
                    continue
                static.add(cidr)
                routes.append(
                    {
                        "DestinationCidrBlock": cidr,
                        "GatewayId": vgw_id,
                        "Origin": "EnableVgwRoutePropagation",
                        "State": "active",
                    }
                )
    return routes


RouteTable.routes = property(
    lambda self: list(self._routes.values()) + _propagated_routes(self)
)

_moto_delete_route = RouteBackend.delete_route


def _delete_route(self, route_table_id, destination_cidr_block, *args, **kwargs):
    route_table = self.get_route_table(route_table_id)
    for route in _propagated_routes(route_table):
        if route["DestinationCidrBlock"] == destination_cidr_block:
            raise InvalidRouteError(route_table_id, destination_cidr_block)
    return _moto_delete_route(self, route_table_id, destination_cidr_block, *args, **kwargs)


RouteBackend.delete_route = _delete_route


# --- Record of the actions received -------------------------------------------

_moto_call_action = BaseResponse.call_action
_action_log_lock = threading.Lock()


_READ_PREFIXES = ("Describe", "Get", "List")


def _call_action(self):
    action_log = os.environ.get("CORVANE_MOTO_ACTION_LOG")
    if action_log:
        with _action_log_lock, open(action_log, "a", encoding="utf-8") as log:
            log.write(self._get_action() + "\n")
    change_log = os.environ.get("CORVANE_MOTO_CHANGE_LOG")
    action = self._get_action()
    query = getattr(self, "querystring", None)
    if change_log and isinstance(query, dict) and not action.startswith(_READ_PREFIXES):
        params = " ".join(
            name + "=" + ",".join(str(v) for v in (values if isinstance(values, list) else [values]))
            for name, values in sorted(query.items())
            if name not in ("Action", "Version"))
        with _action_log_lock, open(change_log, "a", encoding="utf-8") as log:
            log.write((action + " " + params).rstrip() + "\n")
    return _moto_call_action(self)


BaseResponse.call_action = _call_action


from moto.s3.responses import S3Response as _S3Response

_S3_KEY_ACTIONS = {"GET": "GetObject", "PUT": "PutObject", "HEAD": "HeadObject",
                   "DELETE": "DeleteObject", "POST": "PostObject"}
_S3_BUCKET_ACTIONS = {"GET": "ListObjects", "PUT": "CreateBucket", "HEAD": "HeadBucket",
                      "DELETE": "DeleteBucket", "POST": "PostBucket"}


def _s3_trail(request, full_url, on_key):
    action_log = os.environ.get("CORVANE_MOTO_ACTION_LOG")
    if not action_log or not os.environ.get("CORVANE_MOTO_S3_TRAIL"):
        return
    method = request.method.upper()
    query = full_url.partition("?")[2]
    params = [part.partition("=")[0] for part in query.split("&") if part]
    if on_key:
        name = _S3_KEY_ACTIONS.get(method, method)
    elif method == "GET" and "list-type=2" in query.split("&"):
        name = "ListObjectsV2"
    elif method == "POST" and "delete" in params:
        name = "DeleteObjects"
    else:
        name = _S3_BUCKET_ACTIONS.get(method, method)
    with _action_log_lock, open(action_log, "a", encoding="utf-8") as log:
        log.write(name + "\n")


_moto_s3_key_response = _S3Response.key_response
_moto_s3_bucket_response = _S3Response.bucket_response


def _s3_key_response(self, request, full_url, headers):
    _s3_trail(request, full_url, True)
    return _moto_s3_key_response(self, request, full_url, headers)


def _s3_bucket_response(self, request, full_url, headers):
    _s3_trail(request, full_url, False)
    return _moto_s3_bucket_response(self, request, full_url, headers)


_S3Response.key_response = _s3_key_response
_S3Response.bucket_response = _s3_bucket_response


# --- 3. Routes to a deleted NAT gateway are blackholes -----------------------
# EC2 reports a route whose NAT gateway was deleted with the state
# "blackhole"; moto reports every route "active". Only the state of such a
# route changes; moto's Route class is otherwise used as installed.

from moto.ec2.models.route_tables import Route as _MotoRoute


def _route_state(self):
    nat_gateway = self.nat_gateway
    if nat_gateway is not None and getattr(nat_gateway, "state", "available") == "deleted":
        return "blackhole"
    return "active"


_MotoRoute.state = property(_route_state)


# --- 4. Holding a request, so that tests can kill a client at an exact step -----
#
# Controlled at run time under the path /corvane-hold/ (moto's reset leaves
# it alone):
#   POST /corvane-hold/set?action=<action>&nth=<n>  the n-th request of
#       <action> from now on (n from 1) is held: neither carried out nor
#       answered, and not written to the action log, until released;
#   POST /corvane-hold/set?action=<action>&nth=<n>&after=1  the same, but
#       the request is carried out (and written to the action log) and only
#       its answer is held; on release the answer goes out as it was;
#   GET  /corvane-hold/held      answers the number of requests held so far;
#   POST /corvane-hold/refuse?action=<action>&nth=<n>&count=<c>  from the
#       n-th request of <action> on (n from 1, default 1), c requests
#       (default 1) are refused as EC2 refuses a request the caller may not
#       make (status 403, code UnauthorizedOperation), not carried out and
#       not written to the action log; the requests after them go through.
#       moto's reset leaves a pending refusal alone; release drops it;
#   POST /corvane-hold/release   every held request ends with status 503,
#       still not carried out, and pending holds and refusals are dropped.

from urllib.parse import parse_qs

from moto.server import DomainDispatcherApplication

_hold_lock = threading.Lock()
_holds = {}  # action -> requests of it still to pass before the held one
_refusals = {}  # action -> [requests of it still to pass, requests then to refuse]
_held_count = 0
_release = threading.Event()


def _hold_control(environ, start_response):
    global _held_count, _release
    path = environ.get("PATH_INFO", "")
    query = parse_qs(environ.get("QUERY_STRING", ""))
    with _hold_lock:
        if path == "/corvane-hold/set":
            _holds[query["action"][0]] = [
                int(query.get("nth", ["1"])[0]) - 1,
                query.get("after", ["0"])[0] == "1",
            ]
            body = "set"
        elif path == "/corvane-hold/held":
            body = str(_held_count)
        elif path == "/corvane-hold/refuse":
            _refusals[query["action"][0]] = [
                int(query.get("nth", ["1"])[0]) - 1,
                int(query.get("count", ["1"])[0]),
            ]
            body = "set"
        elif path == "/corvane-hold/release":
            _holds.clear()
            _refusals.clear()
            _release.set()
            _release = threading.Event()
            body = "released"
        else:
            start_response("404 Not Found", [("Content-Type", "text/plain")])
            return [b"unknown hold control"]
    start_response("200 OK", [("Content-Type", "text/plain")])
    return [body.encode()]


_moto_dispatcher_call = DomainDispatcherApplication.__call__


def _env_control(environ, start_response):
    path = environ.get("PATH_INFO", "")
    query = parse_qs(environ.get("QUERY_STRING", ""))
    name = query.get("name", [""])[0]
    if not name.startswith("CORVANE_MOTO_") or path not in (
        "/corvane-env/set",
        "/corvane-env/unset",
    ):
        start_response("400 Bad Request", [("Content-Type", "text/plain")])
        return [b"unknown environment control"]
    if path == "/corvane-env/set":
        os.environ[name] = query.get("value", [""])[0]
    else:
        os.environ.pop(name, None)
    start_response("200 OK", [("Content-Type", "text/plain")])
    return [b"done"]


def _dispatcher_call(self, environ, start_response):
    if environ.get("PATH_INFO", "").startswith("/corvane-hold/"):
        return _hold_control(environ, start_response)
    if environ.get("PATH_INFO", "").startswith("/corvane-env/"):
        return _env_control(environ, start_response)
    return _moto_dispatcher_call(self, environ, start_response)


DomainDispatcherApplication.__call__ = _dispatcher_call

_moto_call_action_before_holds = BaseResponse.call_action

_REFUSAL = (
    '<?xml version="1.0" encoding="UTF-8"?><Response><Errors><Error>'
    "<Code>UnauthorizedOperation</Code>"
    "<Message>You are not authorized to perform this operation. (refused by the test)</Message>"
    "</Error></Errors><RequestID>corvane-refused</RequestID></Response>"
)


def _call_action_with_holds(self):
    global _held_count
    action = self._get_action()
    release = None
    after = False
    with _hold_lock:
        if action in _refusals:
            pending = _refusals[action]
            if pending[0] > 0:
                pending[0] -= 1
            else:
                pending[1] -= 1
                if pending[1] <= 0:
                    del _refusals[action]
                return 403, {}, _REFUSAL
        if action in _holds:
            if _holds[action][0] == 0:
                after = _holds.pop(action)[1]
                _held_count += 1
                release = _release
            else:
                _holds[action][0] -= 1
    if release is None:
        return _moto_call_action_before_holds(self)
    if after:
        answer = _moto_call_action_before_holds(self)
        release.wait()
        return answer
    release.wait()
    return 503, {}, "held and released; not carried out"


BaseResponse.call_action = _call_action_with_holds


# --- 5. CreateNatGateway honours its ClientToken ------------------------------

_moto_create_nat_gateway_response = NatGateways.create_nat_gateway


def _create_nat_gateway_response(self):
    token = self._get_param("ClientToken")
    if not token:
        return _moto_create_nat_gateway_response(self)
    backend = self.ec2_backend
    if not hasattr(backend, "_corvane_nat_gateway_tokens"):
        backend._corvane_nat_gateway_tokens = {}
    earlier = backend._corvane_nat_gateway_tokens.get(token)
    if earlier is not None and earlier in backend.nat_gateways:
        return ActionResult({"ClientToken": token, "NatGateway": backend.nat_gateways[earlier]})
    result = _moto_create_nat_gateway_response(self)
    # The gateway just created is the last one the backend holds.
    backend._corvane_nat_gateway_tokens[token] = list(backend.nat_gateways)[-1]
    return result


NatGateways.create_nat_gateway = _create_nat_gateway_response


# --- 6. ModifyVpcEndpoint adds and removes the prefix-list routes -------------

from moto.ec2.models.vpcs import VPCBackend

_moto_modify_vpc_endpoint = VPCBackend.modify_vpc_endpoint


def _modify_vpc_endpoint(self, vpc_id, policy_doc, add_subnets, remove_subnets,
                         remove_route_tables, add_route_tables, *args, **kwargs):
    endpoint = self.describe_vpc_endpoints(vpc_end_point_ids=[vpc_id])[0]
    before = list(endpoint.route_table_ids or [])
    result = _moto_modify_vpc_endpoint(self, vpc_id, policy_doc, add_subnets, remove_subnets,
                                       remove_route_tables, add_route_tables, *args, **kwargs)
    prefix_list = getattr(endpoint, "destination_prefix_list_id", None)
    if prefix_list:
        for route_table_id in add_route_tables or []:
            if route_table_id not in before:
                self.create_route(route_table_id, None, gateway_id=endpoint.id,
                                  destination_prefix_list_id=prefix_list)
        for route_table_id in remove_route_tables or []:
            if route_table_id in before:
                self.delete_route(route_table_id, None, destination_prefix_list_id=prefix_list)
    return result


VPCBackend.modify_vpc_endpoint = _modify_vpc_endpoint


# Not patched: DescribeAddresses sends a free Elastic IP's NetworkInterfaceId
# and InstanceId as empty members, where EC2 leaves them out. The program
# reads both shapes as "no interface", and the tests keep moto's shape so
# that this stays covered.

# --- 7. The account's Elastic IP quota -----------------------------------------

from moto.ec2.responses.account_attributes import AccountAttributes

_moto_describe_account_attributes = AccountAttributes.describe_account_attributes


def _describe_account_attributes(self):
    answer = _moto_describe_account_attributes(self)
    limit = os.environ.get("CORVANE_MOTO_EIP_LIMIT", "")
    if limit:
        for attribute in answer.result["AccountAttributes"]:
            if attribute["AttributeName"] == "vpc-max-elastic-ips":
                attribute["AttributeValues"] = [{"AttributeValue": limit}]
    # EC2 answers only the attributes asked for (AttributeName.N), in the
    # order asked; moto answers all of them.
    numbered = []
    for key, values in self.querystring.items():
        prefix, _, number = key.partition(".")
        if prefix == "AttributeName" and number.isdigit():
            numbered.append((int(number), values[0]))
    asked = [name for _, name in sorted(numbered)]
    if asked:
        attributes = {a["AttributeName"]: a for a in answer.result["AccountAttributes"]}
        answer.result["AccountAttributes"] = [attributes[n] for n in asked if n in attributes]
    return answer


AccountAttributes.describe_account_attributes = _describe_account_attributes


# --- 10. Tag filters on DescribeNatGateways -------------------------------------

_moto_describe_nat_gateways = NatGatewayBackend.describe_nat_gateways


def _describe_nat_gateways(self, filters, nat_gateway_ids):
    found = _moto_describe_nat_gateways(self, filters, nat_gateway_ids)
    for name, values in (filters or {}).items():
        if name.startswith("tag:"):
            found = [n for n in found if n.get_filter_value(name) in values]
    return found


NatGatewayBackend.describe_nat_gateways = _describe_nat_gateways


if __name__ == "__main__":
    from moto.server import main

    main(sys.argv[1:])
