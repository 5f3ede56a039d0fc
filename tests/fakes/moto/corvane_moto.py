"""moto's server with two behaviours brought in line with EC2, and a test hold.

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
   PropagatingVgws.

3. A request held at an exact step (set at run time; see the section below),
   so that tests can kill a client while its request is neither answered nor
   carried out.

Not a patch but a record: with CORVANE_MOTO_ACTION_LOG naming a file, the
name of every action the server carries out is appended to it, one a line
(the benchmark counts the AWS requests of a run with it).
"""

import os
import sys
import threading

from moto.core.responses import BaseResponse, EmptyResult
from moto.ec2.models.nat_gateways import NatGatewayBackend
from moto.ec2.models.route_tables import RouteTable
from moto.ec2.responses.route_tables import RouteTables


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


# --- Record of the actions received -------------------------------------------

_action_log = os.environ.get("CORVANE_MOTO_ACTION_LOG")
if _action_log:
    _moto_call_action = BaseResponse.call_action
    _action_log_lock = threading.Lock()

    def _call_action(self):
        with _action_log_lock, open(_action_log, "a", encoding="utf-8") as log:
            log.write(self._get_action() + "\n")
        return _moto_call_action(self)

    BaseResponse.call_action = _call_action


# --- 3. Holding a request, so that tests can kill a client at an exact step -----
#
# Controlled at run time under the path /corvane-hold/ (moto's reset leaves
# it alone):
#   POST /corvane-hold/set?action=<action>&nth=<n>  the n-th request of
#       <action> from now on (n from 1) is held: neither carried out nor
#       answered, and not written to the action log, until released;
#   GET  /corvane-hold/held      answers the number of requests held so far;
#   POST /corvane-hold/release   every held request ends with status 503,
#       still not carried out, and pending holds are dropped.

from urllib.parse import parse_qs

from moto.server import DomainDispatcherApplication

_hold_lock = threading.Lock()
_holds = {}  # action -> requests of it still to pass before the held one
_held_count = 0
_release = threading.Event()


def _hold_control(environ, start_response):
    global _held_count, _release
    path = environ.get("PATH_INFO", "")
    query = parse_qs(environ.get("QUERY_STRING", ""))
    with _hold_lock:
        if path == "/corvane-hold/set":
            _holds[query["action"][0]] = int(query.get("nth", ["1"])[0]) - 1
            body = "set"
        elif path == "/corvane-hold/held":
            body = str(_held_count)
        elif path == "/corvane-hold/release":
            _holds.clear()
            _release.set()
            _release = threading.Event()
            body = "released"
        else:
            start_response("404 Not Found", [("Content-Type", "text/plain")])
            return [b"unknown hold control"]
    start_response("200 OK", [("Content-Type", "text/plain")])
    return [body.encode()]


_moto_dispatcher_call = DomainDispatcherApplication.__call__


def _dispatcher_call(self, environ, start_response):
    if environ.get("PATH_INFO", "").startswith("/corvane-hold/"):
        return _hold_control(environ, start_response)
    return _moto_dispatcher_call(self, environ, start_response)


DomainDispatcherApplication.__call__ = _dispatcher_call

_moto_call_action_before_holds = BaseResponse.call_action


def _call_action_with_holds(self):
    global _held_count
    action = self._get_action()
    release = None
    with _hold_lock:
        if action in _holds:
            if _holds[action] == 0:
                del _holds[action]
                _held_count += 1
                release = _release
            else:
                _holds[action] -= 1
    if release is not None:
        release.wait()
        return 503, {}, "held and released; not carried out"
    return _moto_call_action_before_holds(self)


BaseResponse.call_action = _call_action_with_holds


if __name__ == "__main__":
    from moto.server import main

    main(sys.argv[1:])
