"""Seeds and reports the sandbox VPC of scripts/sandbox.sh in the AWS emulator.

    python3 sandbox_seed.py seed   ENDPOINT REGION   -> prints the ids as JSON
    python3 sandbox_seed.py report ENDPOINT REGION IDS_FILE

Runs in the interpreter that serves the emulator, which brings boto3 with it.
Talks to ENDPOINT only (a loopback address), with the emulator's test keys.
"""

import json
import sys

import boto3


def ec2_client(endpoint, region):
    return boto3.client(
        "ec2",
        endpoint_url=endpoint,
        region_name=region,
        aws_access_key_id="testing",
        aws_secret_access_key="testing",
    )


def seed(ec2, region):
    """A VPC with two public subnets, an internet gateway, a NAT gateway on
    its own EIP in each subnet, a VGW, and a private route table per NAT
    gateway with a private subnet of its AZ: 0.0.0.0/0 to it, plus an RFC1918
    route and VGW propagation."""
    vpc = ec2.create_vpc(CidrBlock="10.0.0.0/16")["Vpc"]["VpcId"]
    ec2.create_tags(Resources=[vpc], Tags=[{"Key": "Name", "Value": "sandbox"}])
    igw = ec2.create_internet_gateway()["InternetGateway"]["InternetGatewayId"]
    ec2.attach_internet_gateway(InternetGatewayId=igw, VpcId=vpc)
    vgw = ec2.create_vpn_gateway(Type="ipsec.1")["VpnGateway"]["VpnGatewayId"]
    ec2.attach_vpn_gateway(VpnGatewayId=vgw, VpcId=vpc)
    public_rt = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
    ec2.create_route(RouteTableId=public_rt, DestinationCidrBlock="0.0.0.0/0", GatewayId=igw)

    ids = {"vpc": vpc, "igw": igw, "vgw": vgw, "public_route_table": public_rt,
           "subnets": [], "nat_gateways": [], "public_ips": [], "route_tables": []}
    for i, az in enumerate(["a", "b"]):
        subnet = ec2.create_subnet(VpcId=vpc, CidrBlock=f"10.0.{i + 1}.0/24",
                                   AvailabilityZone=region + az)["Subnet"]["SubnetId"]
        ec2.associate_route_table(RouteTableId=public_rt, SubnetId=subnet)
        eip = ec2.allocate_address(Domain="vpc")
        nat = ec2.create_nat_gateway(SubnetId=subnet, AllocationId=eip["AllocationId"],
                                     TagSpecifications=[{"ResourceType": "natgateway",
                                                         "Tags": [{"Key": "Name", "Value": f"nat-{az}"}]}]
                                     )["NatGateway"]["NatGatewayId"]
        rt = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
        ec2.create_route(RouteTableId=rt, DestinationCidrBlock="0.0.0.0/0", NatGatewayId=nat)
        # A private subnet on the table, which gives the table its AZ.
        private = ec2.create_subnet(VpcId=vpc, CidrBlock=f"10.0.{i + 11}.0/24",
                                    AvailabilityZone=region + az)["Subnet"]["SubnetId"]
        ec2.associate_route_table(RouteTableId=rt, SubnetId=private)
        ids["subnets"].append(subnet)
        ids["nat_gateways"].append(nat)
        ids["public_ips"].append(eip["PublicIp"])
        ids["route_tables"].append(rt)
    ec2.create_route(RouteTableId=ids["route_tables"][0], DestinationCidrBlock="192.168.0.0/16",
                     GatewayId=vgw)
    ec2.enable_vgw_route_propagation(RouteTableId=ids["route_tables"][0], GatewayId=vgw)
    return ids


def target(route):
    for key in ("NatGatewayId", "GatewayId", "TransitGatewayId", "NetworkInterfaceId"):
        if route.get(key):
            return route[key]
    return "?"


def report(ec2, ids):
    print("NAT gateways of", ids["vpc"])
    nats = ec2.describe_nat_gateways(Filters=[{"Name": "vpc-id", "Values": [ids["vpc"]]}])
    for nat in nats["NatGateways"]:
        name = next((t["Value"] for t in nat.get("Tags", []) if t["Key"] == "Name"), "-")
        ips = ",".join(a.get("PublicIp", "?") for a in nat.get("NatGatewayAddresses", []))
        print(f"  {nat['NatGatewayId']}  {name:9} {nat['State']:10} {ips}")
    print("Route tables")
    for rt_id in ids["route_tables"]:
        rt = ec2.describe_route_tables(RouteTableIds=[rt_id])["RouteTables"][0]
        routes = ", ".join(f"{r.get('DestinationCidrBlock', '?')} -> {target(r)}" for r in rt["Routes"])
        vgws = ",".join(v["GatewayId"] for v in rt.get("PropagatingVgws", [])) or "none"
        print(f"  {rt_id}: {routes}; propagation: {vgws}")
    print("EIPs of the old NAT gateways")
    for ip in ids["public_ips"]:
        addr = ec2.describe_addresses(PublicIps=[ip])["Addresses"][0]
        print(f"  {ip}: {'associated' if addr.get('AssociationId') else 'free'}")


def main(argv):
    if len(argv) < 3 or argv[0] not in ("seed", "report"):
        print(__doc__, file=sys.stderr)
        return 2
    ec2 = ec2_client(argv[1], argv[2])
    if argv[0] == "seed":
        print(json.dumps(seed(ec2, argv[2])))
    else:
        with open(argv[3], encoding="utf-8") as f:
            report(ec2, json.load(f))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
