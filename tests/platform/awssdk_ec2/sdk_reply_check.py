#!/usr/bin/env python3
"""Parses every recorded EC2 and CloudWatch reply in tests/testdata/ec2 with
python3-botocore's own query parsers and compares the result with the record
our parser is expected to give (the .json beside each .xml).

This keeps the expected records honest: they must be what the official SDK
hands out for the same reply, member for member and type for type. Time
stamps are compared in their printed form (str() of the SDK's datetime),
which is how our records keep them. Of ResponseMetadata only RequestId and
HTTPStatusCode are compared; the SDK adds the raw headers.

Exits 0 when every pair agrees, 1 on a difference or when botocore is not
installed (scripts/setup.sh installs python3-botocore).
"""
import datetime
import glob
import json
import os
import sys

try:
    import botocore.parsers
    import botocore.session
except ImportError:
    print("botocore is not installed for %s; install python3-botocore "
          "(scripts/setup.sh does)" % sys.executable)
    sys.exit(1)


def printed(value):
    if isinstance(value, dict):
        return {k: printed(v) for k, v in value.items()}
    if isinstance(value, list):
        return [printed(v) for v in value]
    if isinstance(value, datetime.datetime):
        return str(value)
    return value


def operation_name(stem):
    return "".join(part.capitalize() for part in stem.split("_"))


def main(folder):
    session = botocore.session.get_session()
    models = {"ec2": session.get_service_model("ec2"),
              "cloudwatch": session.get_service_model("cloudwatch")}
    failures = 0
    checked = 0
    for xml_path in sorted(glob.glob(os.path.join(folder, "*.xml"))):
        json_path = xml_path[:-4] + ".json"
        if not os.path.exists(json_path):
            continue  # error replies have no record
        operation = operation_name(os.path.basename(xml_path)[:-4])
        model = models["cloudwatch"] if operation == "GetMetricStatistics" else models["ec2"]
        operation_model = model.operation_model(operation)
        parser = botocore.parsers.create_parser(model.metadata["protocol"])
        with open(xml_path, "rb") as f:
            body = f.read()
        sdk = printed(parser.parse({"body": body, "headers": {}, "status_code": 200},
                                   operation_model.output_shape))
        with open(json_path, encoding="utf-8") as f:
            ours = json.load(f)
        sdk_meta = sdk.pop("ResponseMetadata", {})
        our_meta = ours.pop("ResponseMetadata", {})
        problems = []
        # Same members, same order, same values and types.
        if json.dumps(sdk) != json.dumps(ours):
            problems.append("record differs:\n  sdk:  %s\n  ours: %s" % (json.dumps(sdk), json.dumps(ours)))
        for key in ("RequestId", "HTTPStatusCode"):
            if sdk_meta.get(key) != our_meta.get(key):
                problems.append("ResponseMetadata.%s: sdk %r, ours %r" % (key, sdk_meta.get(key), our_meta.get(key)))
        checked += 1
        for p in problems:
            failures += 1
            print("%s: %s" % (os.path.basename(xml_path), p))
    if checked == 0:
        print("no recorded replies found in " + folder)
        return 1
    print("%d recorded replies checked" % checked)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
