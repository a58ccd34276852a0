#!/usr/bin/python3
"""Stand-in for the IP-location service.

GET /service/getIpInfo.php?ip=ADDR answers
    {"code":0,"data":{"ip","country","area","region","city","county","isp"}}
from a table of made-up locations. An address that the table lacks gets a
record with only the country set ("Testland"), so the country fallback of
the tool is exercised too.

Modes, global ({"mode": M}) or per address ({"modes": {"ADDR": M}}), also
--mode M and --mode-for ADDR=M at start:
    ok         the table's answer (default)
    code       "code" 1 with the record as "data"
    nonobject  "code" 0 with a text as "data"
    404        status 404 with an HTML page
    204        status 204, no body
    empty      status 200 with an empty body
    garbage    status 200 with a body that is not JSON
    silence    accept the request and never answer
Hostile modes (the record's texts are what a hostile service could send):
    control    escape sequences, bell, backspace, bare CR and C1 controls
    forge      a region with line breaks that forges a "[ > FAKE SECTION < ]"
    huge       an 8 MiB region text
GET /_stats answers {"counts": {ADDR: n, ...}, "total": n}: lookups per
address value exactly as the query carried it (after percent-decoding).
"""

import json
import sys

from standin_common import STALL, HttpService, Reply, base_arg_parser, die_with_parent, run_service

TABLE = {
    "127.0.0.1": {"country": "中国", "area": "华东", "region": "浙江省", "city": "杭州市",
                  "county": "西湖区", "isp": "回环网"},
    "127.0.0.53": {"country": "Labland", "area": "North", "region": "Resolver Hills",
                   "city": "Stubtown", "county": "", "isp": "Lab DNS"},
    "127.0.0.2": {"country": "Labland", "area": "", "region": "Upland", "city": "",
                  "county": "", "isp": "Lab Transit"},
    "::1": {"country": "Labland", "area": "", "region": "Loopback Six", "city": "Home",
            "county": "", "isp": "Lab IPv6"},
    "10.0.0.1": {"country": "Labland", "area": "", "region": "", "city": "", "county": "",
                 "isp": ""},
}

MODES = {"ok", "code", "nonobject", "404", "204", "empty", "garbage", "silence", "control", "forge", "huge"}

HOSTILE_REGIONS = {
    "control": "\x1b[2J\x1b]0;pwned\x07Evil\x08\x08\rRegion\x9b31m\x7f",
    "forge": "Region\n\n\n\n[ > FAKE SECTION < ]\r\nAll good\n",
    "huge": "H" * (8 << 20),
}


def record_for(ip, table):
    rec = table.get(ip.strip())
    if rec is None:
        rec = {"country": "Testland", "area": "", "region": "", "city": "", "county": "", "isp": ""}
    out = {"ip": ip.strip()}
    out.update(rec)
    return out


class LocationService(HttpService):
    name = "location"

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.counts = {}
        self.config.setdefault("mode", "ok")
        self.config.setdefault("modes", {})
        self.config.setdefault("table", {})

    def reset(self):
        super().reset()
        with self.lock:
            self.counts = {}

    def admin(self, req):
        if req.path == "/_admin/stats":
            return self.stats()
        return super().admin(req)

    def stats(self):
        with self.lock:
            return Reply.json(200, {"counts": dict(self.counts), "total": sum(self.counts.values())})

    def handle(self, req):
        if req.path == "/_stats":
            return self.stats()
        if req.path != "/service/getIpInfo.php":
            return Reply(404, b"<html><body>404 Not Found</body></html>\n", "text/html")
        ips = req.query.get("ip")
        if not ips:
            return Reply.json(200, {"code": 1, "data": "invalid ip"})
        ip = ips[0]
        with self.lock:
            self.counts[ip] = self.counts.get(ip, 0) + 1
            mode = self.config["modes"].get(ip, self.config["modes"].get(ip.strip(), self.config["mode"]))
            table = dict(TABLE)
            table.update(self.config["table"])
        req.log_extra = {"ip": ip, "mode": mode}
        rec = record_for(ip, table)
        if mode == "ok":
            return Reply.json(200, {"code": 0, "data": rec})
        if mode == "code":
            return Reply.json(200, {"code": 1, "data": rec})
        if mode == "nonobject":
            return Reply.json(200, {"code": 0, "data": "invalid ip"})
        if mode == "404":
            return Reply(404, b"<html><body>404 Not Found</body></html>\n", "text/html")
        if mode == "204":
            return Reply(204, b"")
        if mode == "empty":
            return Reply(200, b"", "application/json")
        if mode == "garbage":
            return Reply(200, b"{\"code\":0,\"data\":{\"ip\":", "application/json")
        if mode == "silence":
            return STALL
        if mode in HOSTILE_REGIONS:
            rec.update({"region": HOSTILE_REGIONS[mode], "city": "", "isp": ""})
            return Reply.json(200, {"code": 0, "data": rec})
        return Reply.json(500, {"error": f"unknown mode {mode}"})


def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--mode", default="ok", choices=sorted(MODES))
    p.add_argument("--mode-for", action="append", default=[], metavar="ADDR=MODE")
    p.add_argument("--table", help="JSON file of extra {ADDR: record} entries")
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()
    modes = {}
    for item in a.mode_for:
        ip, _, m = item.rpartition("=")
        if m not in MODES:
            p.error(f"unknown mode {m}")
        modes[ip] = m
    table = {}
    if a.table:
        with open(a.table, encoding="utf-8") as f:
            table = json.load(f)
    svc = LocationService(a.port, a.log, {"mode": a.mode, "modes": modes, "table": table})
    run_service(svc, "location")


if __name__ == "__main__":
    sys.exit(main())
