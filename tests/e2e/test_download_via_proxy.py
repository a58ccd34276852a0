"""A network that lets only its proxy out: when the main download gets no
response and the environment names a proxy, the same download is made once
more through it ("DOWNLOAD VIA PROXY"); otherwise no such section.

The download server's address is reachable only through the lab's forward
proxy: 127.0.0.2 on a closed port, which the proxy routes to nginx. The
lab's own services (echo, location, mail) are on 127.0.0.1 and localhost,
which no_proxy keeps direct."""

import re

import pytest

import report_twin
from lab import Lab, free_port

VIA = "DOWNLOAD VIA PROXY"


def sections(report):
    """[(banner, body)] in order, without the location answers that report
    finishing puts after each IPv4 address."""
    report = re.sub(r"((?:[0-9]{1,3}\.){3}[0-9]{1,3})\[[^\]\n]*\]", r"\1", report)
    return report_twin.sections(report)


@pytest.fixture(scope="module")
def proxy_lab():
    with Lab() as lb:
        closed = free_port()
        target = f"127.0.0.2:{closed}"
        lb.start_forward_proxy(routes={target: f"127.0.0.1:{lb.nginx_port()}"})
        lb.closed_target = target
        yield lb


@pytest.fixture
def lab(proxy_lab):
    proxy_lab.clear_logs()
    return proxy_lab


def proxy_env(lab):
    return {"http_proxy": lab.forward_proxy_url, "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}


def downloads(lab):
    return [(e["uri"], e["status"], e["host"], e["body_bytes"]) for e in lab.nginx_log() if e["method"] == "GET"]


@pytest.mark.parametrize("aimed", [False, True], ids=["general", "from address"])
def test_failed_download_is_made_again_through_the_proxy(lab, aimed):
    url = f"http://{lab.closed_target}/600000.bin"
    if aimed:
        # -from names the closed address; the URL's own name stays the Host.
        args = ["-s", "http://files.example.com/600000.bin", "-from", lab.closed_target]
        main, host = f"DOWNLOAD FROM {lab.closed_target}", "files.example.com"
    else:
        args = ["-s", url]
        main, host = "GENERAL DOWNLOAD", "127.0.0.2"
    r = lab.run_korvanix(["-download", *args], env=proxy_env(lab))
    assert r.status == 0, r

    names = [n for n, _ in sections(r.findings_text)]
    assert names[-2:] == [main, VIA], names  # no range download after it
    body = dict(sections(r.findings_text))
    assert "\nGet Response error => " in body[main], body[main]
    via = body[VIA]
    assert via.startswith(f"\n[ Request Info ]\nGET {url} HTTP/1.1\n> User-Agent: Korvanix/1.0\n> Accept: */*"
                          f"\n> Host: {host}\n\n[ Response Info ]\n> Status: 200 OK\n"), via
    assert "\n> Bytes read from body: 600000 bytes\n" in via, via
    # The body came from the proxy, whose node is not measured.
    port = lab.service("forward_proxy").port
    assert re.search(rf"\n> Remote Address: 127\.0\.0\.1:{port}\n$", via), via
    assert "Latency" not in r.report

    # The proxy carried that one request; the location lookups of the
    # report stayed direct (no_proxy), and the base information names the proxy.
    assert [(e["method"], e["target"], e["host"], e["upstream"], e["status"]) for e in lab.forward_proxy_log()] == [
        ("GET", url, host, f"127.0.0.1:{lab.nginx_port()}", 200)]
    assert lab.location_log(), "the report's addresses were looked up"
    assert downloads(lab) == [("/600000.bin", 200, host, 600000)]
    assert f"\nProxy: {lab.forward_proxy_url}" in body["Base Info"]

    fetches = [f for f in r.report_json["findings"] if f["kind"] == "fetch"]
    assert [f["title"] for f in fetches] == [main, VIA]
    assert fetches[0]["response"] is None and fetches[0]["error"]
    assert (fetches[1]["response"]["status_code"], fetches[1]["body_bytes"]) == (200, 600000)


@pytest.mark.parametrize("case", ["no proxy set", "no_proxy names the host", "direct download works"])
def test_no_download_via_proxy_unless_the_direct_one_got_no_response(lab, case):
    if case == "no proxy set":
        env, url, main_ok = None, f"http://{lab.closed_target}/511999.bin", False
    elif case == "no_proxy names the host":
        # libcurl would go direct again: a "proxy" fetch would prove nothing.
        closed_port = lab.closed_target.rsplit(":", 1)[1]
        env, url, main_ok = proxy_env(lab), f"http://localhost:{closed_port}/511999.bin", False
    else:
        env, url, main_ok = proxy_env(lab), lab.http_url("511999.bin"), True
    r = lab.run_korvanix(["-download", "-s", url], env=env)
    assert r.status == 0, r
    names = [n for n, _ in sections(r.findings_text)]
    assert VIA not in names and names[-1] == "GENERAL DOWNLOAD", names
    general = dict(sections(r.findings_text))["GENERAL DOWNLOAD"]
    assert ("\n> Status: 200 OK\n" in general) == main_ok, general
    assert lab.forward_proxy_log() == []
