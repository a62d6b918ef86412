#!/usr/bin/env python3
"""Signs requests with botocore's S3 signer, as a reference for the door's.

Reads one JSON object a line from the file named by the first argument:
method, endpoint ("http://host:port"), path (not encoded), query (pairs, not
encoded), headers (pairs), body, access, secret, token, region, date
("YYYYMMDDTHHMMSSZ"). Writes one Authorization header a line.
"""
import datetime
import json
import sys
from unittest import mock

import botocore.auth
import botocore.credentials
import botocore.utils
from botocore.awsrequest import AWSRequest


def sign(case):
    url = case["endpoint"] + botocore.utils.percent_encode(case["path"], safe="/~")
    request = AWSRequest(method=case["method"], url=url, data=case["body"].encode("utf-8"),
                         headers=dict(case["headers"]), params=[tuple(p) for p in case["query"]])
    keys = botocore.credentials.Credentials(case["access"], case["secret"], case["token"] or None)
    when = datetime.datetime.strptime(case["date"], "%Y%m%dT%H%M%SZ")
    with mock.patch.object(botocore.auth, "get_current_datetime", return_value=when):
        botocore.auth.S3SigV4Auth(keys, "s3", case["region"]).add_auth(request)
    return request.headers["Authorization"]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            if line.strip():
                print(sign(json.loads(line)))


if __name__ == "__main__":
    main()
