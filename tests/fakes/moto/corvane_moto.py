"""moto's server with three behaviours brought in line with EC2.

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

3. CreateNatGateway honours its ClientToken. EC2 answers a repeated request
   with the token of an earlier one by describing the NAT gateway that
   request created, and creates nothing; moto creates another NAT gateway
   (or refuses the EIP, which the first one holds).

Not a patch but a record: with CORVANE_MOTO_ACTION_LOG naming a file, the
name of every action the server carries out is appended to it, one a line
(the benchmark counts the AWS requests of a run with it).
"""

import os
import sys
import threading

from moto.core.responses import ActionResult, BaseResponse, EmptyResult
from moto.ec2.models.nat_gateways import NatGatewayBackend
from moto.ec2.models.route_tables import RouteTable
from moto.ec2.responses.nat_gateways import NatGateways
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


# --- 3. CreateNatGateway honours its ClientToken ------------------------------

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


if __name__ == "__main__":
    from moto.server import main

    main(sys.argv[1:])
