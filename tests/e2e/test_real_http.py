"""The diagnosis matrix of real software, servers: nginx with TLS faults,
status pages, a closed, a filtered and a SYN-losing port, a response that
never comes, a redirect loop, a body its upstream cuts short, a slow
upstream, a server whose clock is behind (faketime), captive portals by
DNAT on the router, a node of another provider, and a network where only
tinyproxy gets through. See realmatrix.py and reallab.py."""

import pytest

from reallab import ADDR, PROXY_PORT, SKEW, TRUNCATED_LENGTH, ZONE
from realmatrix import WWW, Row, check, only_proxy, portal, run_rows

ROWS = [
    Row("tls_expired", "tls_expired", "the certificate has expired",
        "nginx HTTPS with a certificate of the lab CA valid only in January 2020",
        url=f"https://expired.{ZONE}/600000.bin"),
    Row("tls_untrusted", "tls_untrusted", "the certificate signs itself",
        "nginx HTTPS with a self-signed certificate for its name", url=f"https://selfsigned.{ZONE}/600000.bin"),
    Row("tls_name_mismatch", "tls_name_mismatch", "the certificate is for another name",
        "nginx HTTPS with a certificate of the lab CA for other.example only",
        url=f"https://wrong.{ZONE}/600000.bin"),
    Row("http_forbidden", "http_forbidden", "the server refuses the file", "nginx `deny all` (403)",
        url=f"{WWW}/forbidden/600000.bin", shows=("403",)),
    Row("http_not_found", "http_not_found", "no file at the URL", "nginx, a file that does not exist (404)",
        url=f"{WWW}/no-such-file.bin", shows=("404",)),
    Row("http_server_error", "http_server_error", "the server is unavailable", "nginx `return 503`",
        url=f"{WWW}/unavailable/600000.bin", shows=("503",)),
    Row("connect_refused", "connect_refused", "nothing listens on the port",
        "port 81 of the server: closed (the kernel answers RST)", url=f"http://www.{ZONE}:81/600000.bin",
        shows=(ADDR["www"],)),
    Row("connect_timeout", "connect_timeout", "a firewall drops every connection attempt",
        "port 8081 of the server: iptables DROP in the server namespace", url=f"http://www.{ZONE}:8081/600000.bin",
        shows=(ADDR["www"],), long=True),
    Row("connect_slow", "connect_slow", "connection attempts lost",
        "port 8080 of the server: iptables `recent` drops every first SYN of a client, its retry (1 s later) passes",
        url=f"http://www.{ZONE}:8080/600000.bin", long=True),
    Row("no_response", "no_response", "the server never answers the request",
        "nginx echo module: `echo_sleep 600` before the response", url=f"{WWW}/hang/600000.bin", long=True),
    Row("redirect_loop", "http_redirect_loop", "redirects that never end",
        "nginx: /loop/ answers 302 to /loop/again/, which answers 302 to /loop/", url=f"{WWW}/loop/600000.bin",
        shows=("/loop/",)),
    Row("transfer_broken", "transfer_broken", "the body is cut short",
        f"nginx proxies (unbuffered) to an upstream that announces {TRUNCATED_LENGTH} bytes, sends 100 and closes",
        url=f"{WWW}/cut/600000.bin", shows=(str(TRUNCATED_LENGTH),)),
    Row("portal_302", "captive_portal", "a login page in the way (redirect)",
        f"the router DNATs the client's port 80 to a portal nginx that answers 302 to "
        f"http://login.{ZONE}/login.html", setup=portal(ADDR["portal"]), shows=(f"login.{ZONE}",)),
    Row("portal_200", "captive_portal", "a login page in the way (200)",
        "the router DNATs the client's port 80 (the download and the echo services) to an nginx that answers every "
        "request with 200 and a login form", setup=portal(ADDR["portal200"]), shows=(f"login.{ZONE}",)),
    Row("clock_skew", "clock_skew", "the server's clock is wrong",
        f"nginx under `faketime -f {SKEW}`: its Date is 20 minutes behind this machine and the other services",
        url=f"http://skew.{ZONE}/600000.bin", shows=(f"skew.{ZONE}",)),
    Row("slow_first_byte", "slow_first_byte", "the server waits before answering (cache miss)",
        "nginx proxies to an upstream location that waits 1.5 s (echo module `echo_sleep`), adds X-Cache: MISS",
        url=f"{WWW}/cold/600000.bin", long=True),
    Row("far_node", "far_node", "the node is on another provider",
        f"the location table puts far.{ZONE} on another provider (联通) than the client (电信)",
        url=f"http://far.{ZONE}/600000.bin", shows=(ADDR["far"],)),
    Row("proxy_required", "proxy_required", "only the proxy gets through",
        f"the router drops everything from the client except to tinyproxy (proxy.{ZONE}:{PROXY_PORT}), the "
        "resolver and korvanix's services; http_proxy names tinyproxy", setup=only_proxy,
        env={"http_proxy": f"http://proxy.{ZONE}:{PROXY_PORT}"}, long=True),
]


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return run_rows(ROWS, tmp_path_factory.mktemp("real_http"))


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_real_row(outcomes, row):
    check(outcomes, row)
