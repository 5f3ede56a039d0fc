#!/usr/bin/env python3
"""Extracts the shapes of the EC2 and CloudWatch operations corvane calls from
the AWS API models (python3-botocore's service-2.json, paginators-1.json and
waiters-2.json) into src/platform/awssdk/query_shapes_data.cpp.

The generated file holds one compact JSON document that drives request
serialisation and reply parsing in query_shapes.cpp: for each service its
metadata, the operations with their input and output shapes, paging keys and
waiters, and every structure and list shape reachable from them. Scalar shapes
are folded into their primitive type ("#string", "#integer", ...). A member
the model marks as an idempotency token keeps that mark.

Run it again after changing OPERATIONS or updating the models:
    python3 tools/gen_query_shapes.py [--models DIR] [--out FILE]
With --check it writes nothing and exits 1 when FILE differs from what it
would write, or when the models are not installed.
"""
import argparse
import json
import os
import sys

SERVICES = {
    # service key: (model folder, api version, operations, waiters)
    "ec2": ("ec2", "2016-11-15", [
        "DescribeVpcs", "DescribeSubnets", "DescribeNatGateways", "CreateNatGateway",
        "DeleteNatGateway", "DescribeRouteTables", "CreateRoute", "ReplaceRoute",
        "DeleteRoute", "CreateRouteTable", "DeleteRouteTable", "AssociateRouteTable",
        "ReplaceRouteTableAssociation", "DisassociateRouteTable", "CreateTags",
        "DescribeAddresses", "AllocateAddress", "DescribeAccountAttributes",
        "EnableVgwRoutePropagation", "DisableVgwRoutePropagation",
        "DescribeVpcEndpoints", "ModifyVpcEndpoint",
    ], ["NatGatewayAvailable", "NatGatewayDeleted"]),
    "cloudwatch": ("cloudwatch", "2010-08-01", ["GetMetricStatistics"], []),
}

SCALARS = {"string", "integer", "long", "boolean", "double", "float", "timestamp", "blob"}
# Serialisation keys of a member or list-member reference that the query and
# ec2 protocols read.
REF_KEYS = ("locationName", "queryName", "flattened")


class Extractor:
    def __init__(self, model):
        self.model = model
        self.shapes = {}

    def ref(self, name):
        """Returns the reference text for shape `name`, pulling it in."""
        shape = self.model["shapes"][name]
        kind = shape["type"]
        if kind in SCALARS:
            if "timestampFormat" in shape:
                sys.exit("timestampFormat on %s is not supported" % name)
            return "#" + kind
        if name in self.shapes:
            return name
        out = {"type": kind}
        self.shapes[name] = out  # placed first so recursive shapes terminate
        if kind == "structure":
            if shape.get("required"):
                out["required"] = list(shape["required"])
            members = []
            for mname, mref in shape["members"].items():
                entry = {"name": mname, "shape": self.ref(mref["shape"])}
                for key in REF_KEYS:
                    if key in mref:
                        entry[key] = mref[key]
                if mref.get("idempotencyToken"):
                    entry["idempotencyToken"] = True
                if "location" in mref:
                    sys.exit("member %s.%s has a location, not a query body member" % (name, mname))
                members.append(entry)
            out["members"] = members
        elif kind == "list":
            member = {"shape": self.ref(shape["member"]["shape"])}
            for key in REF_KEYS:
                if key in shape["member"]:
                    member[key] = shape["member"][key]
            out["member"] = member
            if shape.get("flattened"):
                out["flattened"] = True
        elif kind == "map":
            out["key"] = {"shape": self.ref(shape["key"]["shape"])}
            out["value"] = {"shape": self.ref(shape["value"]["shape"])}
            for part in ("key", "value"):
                if "locationName" in shape[part]:
                    out[part]["locationName"] = shape[part]["locationName"]
            if shape.get("flattened"):
                out["flattened"] = True
        else:
            sys.exit("shape %s has unsupported type %s" % (name, kind))
        return name


def check_waiter(name, waiter):
    for acc in waiter["acceptors"]:
        if acc["matcher"] == "error":
            continue
        if acc["matcher"] not in ("pathAll", "pathAny"):
            sys.exit("waiter %s: matcher %s is not supported" % (name, acc["matcher"]))
        arg = acc["argument"]
        if arg.count("[].") != 1 or not all(p.isalnum() for p in arg.split("[].")):
            sys.exit("waiter %s: path %s is not of the form List[].Member" % (name, arg))


def extract(models_dir):
    services = {}
    for key, (folder, version, operations, waiters) in SERVICES.items():
        base = os.path.join(models_dir, folder, version)
        with open(os.path.join(base, "service-2.json")) as f:
            model = json.load(f)
        with open(os.path.join(base, "paginators-1.json")) as f:
            paginators = json.load(f)["pagination"]
        waiter_defs = {}
        if waiters:
            with open(os.path.join(base, "waiters-2.json")) as f:
                waiter_defs = json.load(f)["waiters"]
        meta = model["metadata"]
        ex = Extractor(model)
        ops = {}
        for op in operations:
            om = model["operations"][op]
            entry = {}
            if "input" in om:
                entry["input"] = ex.ref(om["input"]["shape"])
            if "output" in om:
                entry["output"] = ex.ref(om["output"]["shape"])
                if "resultWrapper" in om["output"]:
                    entry["resultWrapper"] = om["output"]["resultWrapper"]
            page = paginators.get(op)
            if page:
                if not all(isinstance(page.get(k), str) for k in ("input_token", "output_token", "result_key")):
                    sys.exit("paginator of %s is not a single-token, single-result one" % op)
                entry["paging"] = {"inputToken": page["input_token"],
                                   "outputToken": page["output_token"],
                                   "resultKey": page["result_key"]}
            ops[op] = entry
        wait = {}
        for w in waiters:
            check_waiter(w, waiter_defs[w])
            wd = waiter_defs[w]
            if wd["operation"] not in ops:
                sys.exit("waiter %s uses %s, which is not extracted" % (w, wd["operation"]))
            wait[w] = {"operation": wd["operation"], "delay": wd["delay"],
                       "maxAttempts": wd["maxAttempts"],
                       "acceptors": [{k: a[k] for k in ("state", "matcher", "argument", "expected") if k in a}
                                     for a in wd["acceptors"]]}
        services[key] = {
            "apiVersion": meta["apiVersion"],
            "protocol": meta["protocol"],
            "signingName": meta.get("signingName", meta["endpointPrefix"]),
            "endpointPrefix": meta["endpointPrefix"],
            "operations": ops,
            "waiters": wait,
            "shapes": dict(sorted(ex.shapes.items())),
        }
    return services


def render(services):
    """One JSON document, one operation, waiter or shape per line."""
    lines = ["{"]
    for si, (key, svc) in enumerate(services.items()):
        lines.append('"%s": {' % key)
        for field in ("apiVersion", "protocol", "signingName", "endpointPrefix"):
            lines.append('"%s": %s,' % (field, json.dumps(svc[field])))
        for group in ("operations", "waiters", "shapes"):
            items = list(svc[group].items())
            lines.append('"%s": {' % group)
            for i, (name, body) in enumerate(items):
                comma = "," if i + 1 < len(items) else ""
                lines.append("%s: %s%s" % (json.dumps(name), json.dumps(body, separators=(",", ":")), comma))
            lines.append("}" + ("," if group != "shapes" else ""))
        lines.append("}" + ("," if si + 1 < len(services) else ""))
    lines.append("}")
    text = "\n".join(lines)
    json.loads(text)  # the rendering must stay valid JSON
    if ')json"' in text:
        sys.exit("data holds the raw-string delimiter")
    return text


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", default="/usr/lib/python3/dist-packages/botocore/data")
    parser.add_argument("--out", default=os.path.join(here, "..", "src", "platform", "awssdk",
                                                      "query_shapes_data.cpp"))
    parser.add_argument("--check", action="store_true",
                        help="compare with --out instead of writing it")
    args = parser.parse_args()
    if args.check and not os.path.isdir(os.path.join(args.models, "ec2")):
        print("AWS API models not found under %s; install python3-botocore "
              "(scripts/setup.sh does)" % args.models)
        sys.exit(1)
    content = ("// Generated by tools/gen_query_shapes.py from the AWS API models; do not edit.\n"
               '#include "platform/awssdk/query_shapes.hpp"\n\n'
               "namespace corvane::aws {\n\n"
               'const char* const kQueryShapesJson = R"json(\n' +
               render(extract(args.models)) +
               '\n)json";\n\n}  // namespace corvane::aws\n')
    if args.check:
        with open(args.out) as f:
            if f.read() != content:
                print("%s is out of date: run tools/gen_query_shapes.py" % args.out)
                sys.exit(1)
        return
    with open(args.out, "w") as f:
        f.write(content)


if __name__ == "__main__":
    main()
