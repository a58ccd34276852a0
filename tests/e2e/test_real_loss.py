"""The diagnosis matrix of real software, loss and queues: netfilter loss
on the router (on the client's link, on the server's), pings that a gateway,
an origin or a node drop, tbf queues (a slow link, a deep queue filled by
cubic, a deep queue with loss) and a download that the run's own time limit
cuts on a slow link. See realmatrix.py and reallab.py."""

import pytest

from reallab import PUBLIC, ZONE
from realmatrix import (LOSS, PING_LOSS_EVERY, TCP_LOSS, WWW, Row, both, check, client_link_loss,
                        no_outgoing_ping, public_link_loss, run_rows, server_link_loss, shaped)

LOW_SPEED_FILE = 1100000      # over the 1 MiB the speed rule needs; about 18 s at 500 kbit/s
BLOAT_FILE = 4 << 20          # about 4.5 s at 8 Mbit/s
CUT_FILE = 16 << 20           # far more than a minute at 400 kbit/s

LOSS_HOW = (f"every {PING_LOSS_EVERY}nd echo reply of each host lost (iptables statistic nth, one counter per "
            f"host: 2 of a ping's 5), the other packets {TCP_LOSS:.0%} at random each way")

ROWS = [
    Row("client_link_loss", ("local_loss", "packet_loss"), "packets lost on the client's own link",
        f"on the router's interface toward the client: {LOSS_HOW}", setup=client_link_loss, long=True),
    Row("server_link_loss", ("path_loss", "packet_loss"), "packets lost on the server's link",
        f"on the router's interface toward the server, for this client's traffic: {LOSS_HOW}; the public host "
        "(another link) loses nothing", setup=server_link_loss, long=True),
    Row("public_link_loss", "packet_loss", "packets lost toward the public host only",
        f"on the router's interface toward the public host ({PUBLIC}), for this client's traffic: {LOSS_HOW}; "
        "the URL's host and the origin lose nothing", setup=public_link_loss, shows=("public host",)),
    Row("gateway_drops_ping", "none", "the gateway drops every outgoing ping (healthy otherwise)",
        "the router drops the client's ICMP echo requests", setup=no_outgoing_ping, absent=LOSS),
    Row("origin_filters_ping", "none", "the origin host drops pings (healthy otherwise)",
        f"origin_download_host = quiet-origin.{ZONE}, whose address drops echo requests",
        settings={"origin_download_host": f"quiet-origin.{ZONE}"}, absent=LOSS),
    Row("node_filters_ping", "none", "the download node drops pings (healthy otherwise)",
        f"the URL's host noping.{ZONE} drops echo requests", url=f"http://noping.{ZONE}/600000.bin", absent=LOSS),
    Row("low_throughput", "low_throughput", "the link is slow",
        f"tbf rate 500kbit toward the client; a {LOW_SPEED_FILE}-byte file", setup=shaped("500kbit", "50ms"),
        url=f"{WWW}/big-{LOW_SPEED_FILE}.bin", long=True),
    Row("bufferbloat", "bufferbloat", "a deep queue fills while downloading",
        f"tbf rate 8mbit latency 1s toward the client, the server's route to it `congctl cubic`; a {BLOAT_FILE}-byte "
        "file", setup=shaped("8mbit", "1s", "cubic", burst="16kb"), url=f"{WWW}/big-{BLOAT_FILE}.bin", long=True),
    Row("loss_deep_queue", ("local_loss", "packet_loss"), "loss on a link with a deep queue and cubic",
        f"the client-link loss above and tbf rate 8mbit latency 1s with cubic; a {BLOAT_FILE}-byte file",
        setup=both(client_link_loss, shaped("8mbit", "1s", "cubic", burst="16kb")),
        url=f"{WWW}/big-{BLOAT_FILE}.bin", absent=("bufferbloat",), long=True),
    Row("cut_by_timeout", ("low_throughput", "incomplete"), "the download outlasts the run's time limit on a slow link",
        f"tbf rate 400kbit toward the client; a {CUT_FILE}-byte file; `-timeout 1` (the run ends after a minute)",
        setup=shaped("400kbit", "50ms"), url=f"{WWW}/big-{CUT_FILE}.bin", args=("-timeout", "1"), status=255,
        present=("low_throughput", "incomplete"), absent=("none",), long=True),
]


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return run_rows(ROWS, tmp_path_factory.mktemp("real_loss"), big_files=(LOW_SPEED_FILE, BLOAT_FILE, CUT_FILE))


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_real_row(outcomes, row):
    check(outcomes, row)
