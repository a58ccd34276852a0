"""The diagnosis matrix of real software, a name with IPv4 and IPv6
addresses: dual.lab.test has an A and an AAAA entry (in the client's
/etc/hosts and in the lab's DNS), nginx serves it on both families. Each row
breaks or slows one family on the router's link toward its client; the rows
without both families (a name of one, an address URL, -from) must give
neither comparison section. See realmatrix.py and reallab.py."""

import pytest

from namespaces import IP, TC, _run
from reallab import ADDR, DUAL_V6, ZONE
from realmatrix import Row, check, run_rows, shaped
from report_twin import titles

DUAL = f"dual.{ZONE}"
DUAL_FILE = 6 << 20                  # more than the comparison's 4 MiB: its fetches ask for a Range
DUAL_URL = f"http://{DUAL}/big-{DUAL_FILE}.bin"
HOSTS = {DUAL: (ADDR["dual"], DUAL_V6)}
V4_TITLE, V6_TITLE = "DOWNLOAD OVER IPV4", "DOWNLOAD OVER IPV6"


def drop_tcp(family):
    """The router drops the client's TCP toward dual.lab.test over one
    family (its pings still get through)."""
    def setup(c):
        if family == 6:
            c.router6("-A", "FORWARD", "-i", c.link, "-d", DUAL_V6, "-p", "tcp", "-j", "DROP")
        else:
            c.router("-A", "FORWARD", "-i", c.link, "-d", ADDR["dual"], "-p", "tcp", "-j", "DROP")
    return setup


def slow_ipv6(c):
    """The client's IPv6 goes over a link of its own to the router (a
    second veth pair), with a tbf queue of 8 Mbit/s toward the client;
    its IPv4 stays on the unshaped first link."""
    router, link = c.net.router, f"{c.link}v6"
    _run([IP, "-n", router, "link", "add", link, "type", "veth", "peer", "name", "eth6", "netns", c.ns])
    _run([IP, "-n", router, "addr", "add", f"fd00:d:{c.n}::1/64", "dev", link, "nodad"])
    _run([IP, "-n", router, "link", "set", link, "up"])
    _run([IP, "-n", c.ns, "addr", "add", f"fd00:d:{c.n}::2/64", "dev", "eth6", "nodad"])
    _run([IP, "-n", c.ns, "link", "set", "eth6", "up"])
    _run([IP, "-n", c.ns, "-6", "route", "replace", "default", "via", f"fd00:d:{c.n}::1", "dev", "eth6"])
    c.net.exec_in(router, [TC, "qdisc", "replace", "dev", link, "root", "tbf", "rate", "8mbit", "burst", "32kb",
                           "latency", "50ms"])


# Both families on the same fixed-rate link: the comparison measures the
# link, not the scheduler of a loaded machine.
EVEN = shaped("40mbit", "20ms")

ROWS = [
    Row("dualstack_healthy", "none", "nothing", f"{DUAL} over IPv4 and IPv6, both through tbf 40mbit",
        url=DUAL_URL, hosts=HOSTS, setup=EVEN, absent=("ipv6_broken", "ipv4_broken", "family_slow")),
    Row("dualstack_ipv6_dropped", "ipv6_broken", "IPv6 connections to the name fail",
        f"ip6tables on the router drops the client's TCP to {DUAL_V6}", url=DUAL_URL, hosts=HOSTS,
        setup=drop_tcp(6), shows=(f"IPv6 addresses for {DUAL}",), absent=("ipv4_broken", "connect_timeout")),
    Row("dualstack_ipv4_dropped", "ipv4_broken", "IPv4 connections to the name fail",
        f"iptables on the router drops the client's TCP to {ADDR['dual']}", url=DUAL_URL, hosts=HOSTS,
        setup=drop_tcp(4), shows=(f"IPv4 addresses for {DUAL}",), absent=("ipv6_broken", "connect_timeout")),
    Row("dualstack_ipv6_slow", "family_slow", "IPv6 is much slower than IPv4",
        "the client's IPv6 over a second link with tbf 8mbit, its IPv4 unshaped", url=DUAL_URL, hosts=HOSTS,
        setup=slow_ipv6, shows=("IPv6",), absent=("ipv6_broken", "ipv4_broken")),
    Row("dualstack_one_family", "none", "nothing", f"www.{ZONE} has IPv4 only",
        url=f"http://www.{ZONE}/600000.bin"),
    Row("dualstack_address_url", "none", "nothing", "the URL names the IPv4 address of the dual-stack name",
        url=f"http://{ADDR['dual']}/600000.bin", hosts=HOSTS),
    Row("dualstack_from", "none", "nothing", f"-from the IPv4 address of {DUAL}", url=f"http://{DUAL}/600000.bin",
        args=("-from", ADDR["dual"]), hosts=HOSTS),
]
COMPARED = {"dualstack_healthy", "dualstack_ipv6_dropped", "dualstack_ipv4_dropped", "dualstack_ipv6_slow"}


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return run_rows(ROWS, tmp_path_factory.mktemp("real_dualstack"), big_files=(DUAL_FILE,), workers=7)


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_real_row(outcomes, row):
    check(outcomes, row)
    r = outcomes[(row.id, 0)].result
    text = r.report.replace("\r\n", "\n")
    found = titles(text)
    fetches = [f for f in r.report_json["findings"] if f["kind"] == "fetch"]
    pings = [f for f in r.report_json["findings"] if f["kind"] == "command" and f["program"] == "ping"]
    if row.id not in COMPARED:
        assert V4_TITLE not in found and V6_TITLE not in found, found
        assert not [f for f in fetches if "family" in f], fetches
        assert not [p for p in pings if "family" in p or "-4" in p["args"] or "-6" in p["args"]], pings
        return
    # Both sections after the general download, IPv4 first, before the
    # range download; the one ping of the name became ping -4 then ping -6.
    assert found.index("GENERAL DOWNLOAD") < found.index(V4_TITLE) < found.index(V6_TITLE), found
    if "RANGE DOWNLOAD" in found:
        assert found.index(V6_TITLE) < found.index("RANGE DOWNLOAD"), found
    by_title = {f["title"]: f for f in fetches}
    assert by_title[V4_TITLE]["family"] == "ipv4" and by_title[V6_TITLE]["family"] == "ipv6"
    assert [p["args"][:1] + p["args"][-1:] for p in pings if p["args"][-1] == DUAL] == [["-4", DUAL], ["-6", DUAL]]
    assert [p["family"] for p in pings if p["args"][-1] == DUAL] == ["ipv4", "ipv6"]
    for title, family in ((V4_TITLE, "ipv4"), (V6_TITLE, "ipv6")):
        f = by_title[title]
        broken = (row.id, family) in (("dualstack_ipv6_dropped", "ipv6"), ("dualstack_ipv4_dropped", "ipv4"))
        if broken:
            assert f["response"] is None, f
            continue
        # The server takes ranges: the first 4 MiB, read whole.
        assert {"name": "Range", "value": "bytes=0-4194303"} in f["request_headers"], f["request_headers"]
        assert f["response"]["status_code"] == 206 and f["body_bytes"] == 4 << 20, f
        assert ":" in f["peer"]["address"] if family == "ipv6" else "." in f["peer"]["address"], f["peer"]
        assert "> Remote Address: " in text
