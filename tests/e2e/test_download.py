"""The download half of the report, end to end: base information, the five
network commands, the general and range downloads with -src, -from, -o and
-H, time-outs, TLS names and bad input, all against the lab on loopback.

The location service is down in this lab, so report finishing leaves every
address as it is and the report text can be compared line by line."""

import base64
import json
import os
import re
import socket
import signal
import stat
import time

import pytest

from lab import Lab
from report_twin import banner, section, sections, titles


@pytest.fixture(scope="module")
def dl_lab():
    with Lab(down={"location"}) as lb:
        yield lb


@pytest.fixture
def lab(dl_lab):
    dl_lab.clear_logs()
    yield dl_lab
    dl_lab.set_command_mode("*", "normal")
    dl_lab.set_echo(plain=None, resolver="v4", status=200)


def own_line(out):
    """Command output as the report shows it: on a line of its own."""
    return out if out.startswith(("\n", "\r\n")) else "\n" + out


def run(lab, *args, timeout=120):
    r = lab.run_korvanix(["-download", *args], timeout=timeout)
    assert r.status == 0, r
    return r


def origin(lab):
    return lab.settings()["origin_download_host"]


def origin_name(lab):
    """The origin host as ping gets it: without the port of the setting."""
    return origin(lab).rsplit(":", 1)[0]


def downloads(lab):
    """nginx requests other than the lab's own."""
    return [e for e in lab.nginx_log() if e["method"] == "GET"]


STATS_RE = r"\n\n\[ Statistics \]\n> Bytes read from body: {n} bytes\n> Time Elapsed: \d+ ms\n"
# The phase timings that follow "Time Elapsed" (TLS only over https).
STATS_RE += (r"> Name Lookup: \d+ ms\n> Connect: \d+ ms\n(?:> TLS Handshake: \d+ ms\n)?"
             r"> Transfer Time: \d+ ms\n> Average Speed: \d+ KB/s\n(?:> Bytes on the wire: \d+ bytes\n)?"
             # The address the body came from (its location may follow the IP).
             r"> Remote Address: [^\n]+:\d+\n")
# The main download (general, or from an address) measures latency to the
# node its body came from: idle before the request, loaded while it flows.
LATENCY_RE = r"> Latency Idle: (\d+) ms\n> Latency Loaded: (\d+) ms\n"
# A body that flows for a moment only (a local file at loopback speed) gives
# fewer loaded samples than a median needs: the loaded line may be missing.
FAST_LATENCY_RE = r"> Latency Idle: (\d+) ms\n(?:> Latency Loaded: (\d+) ms\n)?"


def test_http_download_writes_every_section_in_order(lab):
    url = lab.http_url("600000.bin", host="localhost")
    r = run(lab, "-s", url)

    assert r.stdout.startswith("Get base info ..\nTesting network condition ..\nTesting download ..\n"), r.stdout
    assert titles(r.findings_text) == [
        "Base Info", "PING", "PING", "PING", "TRACEROUTE", "DIG", "GENERAL DOWNLOAD", "RANGE DOWNLOAD"]

    # Base Info: two empty lines, banner, empty line, then the labelled lines.
    assert r.report.startswith(
        banner("Base Info") + f"\nTest Url: {url}\nLocal addr: 127.0.0.1\nDns resolver: 127.0.0.53"
        f"\nOperating System: linux_amd64\nTesting command: {lab.korvanix_bin} -download -s {url}"), r.report[:600]

    # The command table, each argument one word; the commands run side by
    # side, their sections come in this order.
    calls = [
        ("ping", ["-c", "5", "localhost"]),
        ("ping", ["-c", "5", origin_name(lab)]),
        ("ping", ["-c", "5", lab.settings()["public_ping_host"]]),
        ("traceroute", ["-n", "-w", "3", "-m", "20", "-q", "4", "localhost"]),
        ("dig", ["localhost"]),
    ]
    assert sorted((c["cmd"], c["args"]) for c in lab.command_calls()) == sorted(calls)
    # Each command section: command line, the failure line when the command
    # failed (ping cannot look up the origin's "host:port"), then the output
    # as printed on a line of its own, then an empty line.
    cmd_sections = [s for n, s in sections(r.findings_text) if n in ("PING", "TRACEROUTE", "DIG")]
    for (cmd, args), body in zip(calls, cmd_sections):
        out = lab.command_output(cmd, args).decode()
        failure = r"\nCommand Failed => exit status [1-9]\d*" if ":" in args[-1] else ""
        assert re.fullmatch(re.escape(f"\nCommand => {cmd} {' '.join(args)}") + failure + re.escape(f"{own_line(out)}\n\n"),
                            body), body

    general = section(r.report, "GENERAL DOWNLOAD")
    assert re.fullmatch(
        re.escape(f"\n[ Request Info ]\nGET {url} HTTP/1.1\n> User-Agent: Korvanix/1.0\n> Accept: */*"
                  "\n> Host: localhost\n\n[ Response Info ]\n> Status: 200 OK")
        + r"(\n> [^\n]+)+" + STATS_RE.format(n=600000) + FAST_LATENCY_RE, general), general
    assert "\n> Content-Length: 600000\n" in general

    rng = section(r.report, "RANGE DOWNLOAD")
    assert re.fullmatch(
        re.escape(f"\n[ Request Info ]\nGET {url} HTTP/1.1\n> User-Agent: Korvanix/1.0\n> Accept: */*"
                  "\n> Range: bytes=511999-512000\n\n[ Response Info ]\n> Status: 206 Partial Content")
        + r"(\n> [^\n]+)+" + STATS_RE.format(n=2), rng), rng
    assert "\n> Content-Range: bytes 511999-512000/600000\n" in rng

    log = downloads(lab)
    assert [(e["uri"], e["status"], e["range"], e["body_bytes"]) for e in log] == [
        ("/600000.bin", 200, "", 600000), ("/600000.bin", 206, "bytes=511999-512000", 2)]
    # The override names the host without port; the range download sends no
    # override, so libcurl's own Host (with port) goes out.
    assert log[0]["host"] == "localhost"
    assert log[1]["host"] == f"localhost:{lab.nginx_port()}"
    # Plain http asks for gzip by itself, but never with a Range header.
    assert log[0]["accept_encoding"] == "gzip"
    assert log[1]["accept_encoding"] == ""


@pytest.mark.parametrize("name,size,range_bytes", [("511999.bin", 511999, None), ("512000.bin", 512000, 1)])
def test_range_download_only_from_512000_bytes(lab, name, size, range_bytes):
    r = run(lab, "-s", lab.http_url(name, host="localhost"))
    names = titles(r.findings_text)
    assert re.search(STATS_RE.format(n=size), section(r.report, "GENERAL DOWNLOAD"))
    if range_bytes is None:
        assert names[-1] == "GENERAL DOWNLOAD"
        assert len(downloads(lab)) == 1
    else:
        assert names[-1] == "RANGE DOWNLOAD"
        assert re.search(STATS_RE.format(n=range_bytes), section(r.report, "RANGE DOWNLOAD"))


def test_src_aims_at_the_origin_host_and_keeps_the_host_name(lab):
    r = run(lab, "-s", "http://files.example.com/600000.bin", "-src")
    src = origin(lab)
    general = section(r.report, "GENERAL DOWNLOAD")
    assert f"\nGET http://{src}/600000.bin HTTP/1.1\n" in general
    assert "\n> Host: files.example.com\n" in general
    rng = section(r.report, "RANGE DOWNLOAD")
    assert f"\nGET http://{src}/600000.bin HTTP/1.1\n" in rng
    assert "> Host:" not in rng
    assert [e["host"] for e in downloads(lab)] == ["files.example.com", src]
    # The commands still name the URL's host.
    assert ["-c", "5", "files.example.com"] in [c["args"] for c in lab.command_calls() if c["cmd"] == "ping"]


def test_from_aims_at_the_given_address_and_wins_over_src(lab):
    addr = f"127.0.0.1:{lab.nginx_port()}"
    r = run(lab, "-s", "http://files.example.com/600000.bin", "-from", addr, "-src")
    assert titles(r.findings_text)[5:] == [
        "DIG", "PING", f"DOWNLOAD FROM {addr}", f"RANGE DOWNLOAD FROM {addr}"]
    # ping takes no port: the address is pinged by its host alone.
    assert lab.command_calls()[-1]["args"] == ["-c", "5", "127.0.0.1"]
    for name in (f"DOWNLOAD FROM {addr}", f"RANGE DOWNLOAD FROM {addr}"):
        body = section(r.report, name)
        assert f"\nGET http://{addr}/600000.bin HTTP/1.1\n" in body
        assert "\n> Host: files.example.com\n\n[ Response Info ]" in body
    log = downloads(lab)
    assert [(e["host"], e["status"]) for e in log] == [("files.example.com", 200), ("files.example.com", 206)]


def test_output_file_holds_the_general_download_and_is_not_executable(lab, tmp_path):
    out = tmp_path / "saved.bin"
    out.write_bytes(b"an older file")
    out.chmod(0o755)

    old_umask = os.umask(0o022)  # korvanix inherits it
    try:
        run(lab, "-s", lab.http_url("600000.bin"), "-o", str(out))
    finally:
        os.umask(old_umask)
    # The range download that follows never touches the saved body.
    assert out.read_bytes() == lab.file_bytes("600000.bin")
    mode = stat.S_IMODE(out.stat().st_mode)
    assert mode == 0o644, oct(mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["saved.bin"]

    run(lab, "-s", lab.http_url("511999.bin"), "-o", str(out))
    assert out.read_bytes() == lab.file_bytes("511999.bin")


def test_gzip_body_is_counted_and_saved_inflated(lab, tmp_path):
    out = tmp_path / "text.txt"
    r = run(lab, "-s", lab.http_url("text.txt"), "-o", str(out))
    text = lab.file_bytes("text.txt")
    assert out.read_bytes() == text
    general = section(r.report, "GENERAL DOWNLOAD")
    assert "\n> Content-Encoding: gzip\n" in general
    assert re.search(STATS_RE.format(n=len(text)), general)
    sent = downloads(lab)[0]["body_bytes"]  # gzip data plus chunked framing
    assert sent < len(text)
    # The speed is that of the bytes on the wire, which are named after it:
    # the gzip data, without the chunk framing.
    m = re.search(r"\n> Transfer Time: (\d+) ms\n> Average Speed: (\d+) KB/s\n> Bytes on the wire: (\d+) bytes\n",
                  general)
    assert m, general
    ms, speed, wire = (int(g) for g in m.groups())
    assert sent - 200 < wire < sent
    if ms > 0:
        assert speed <= wire * 1000 // ms // 1024 + 1


def test_unwritable_output_path_fails_the_download(lab, tmp_path):
    out = tmp_path / "no-such-dir" / "saved.bin"
    r = run(lab, "-s", lab.http_url("600000.bin"), "-o", str(out))
    assert f"Error: Write data to output file failed => open {out}: No such file or directory\n" in r.stdout
    # The statistics stand; the failed save ends the test before the range.
    assert re.search(STATS_RE.format(n=600000) + FAST_LATENCY_RE + "$", r.findings_text.rstrip("\n") + "\n")
    assert titles(r.findings_text)[-1] == "GENERAL DOWNLOAD"
    assert not out.parent.exists()


def test_headers_are_sent_and_credentials_never_reach_the_report(lab):
    url = lab.http_url("511999.bin", host="alice:Pa55w0rdXYZ@localhost")
    r = run(lab, "-s", url, "-sk", "TopSecretSK",
            "-H", "User-Agent: probe/9|Authorization: Bearer s3cr3t-t0ken|cookie:sid=c00kie|bogus|")
    # Invalid pieces are warned about on the console, the rest is used.
    assert "Warning: Invalid header => bogus\nWarning: Invalid header => \n" in r.stdout

    masked_url = url.replace("Pa55w0rdXYZ", "******")
    assert f"\nTest Url: {masked_url}\n" in r.report
    assert (f"\nTesting command: {lab.korvanix_bin} -download -s {masked_url} -sk ****** -H User-Agent: probe/9"
            "|Authorization: ******|cookie:******|bogus|\n") in r.report
    general = section(r.report, "GENERAL DOWNLOAD")
    assert general.startswith(
        f"\n[ Request Info ]\nGET {masked_url} HTTP/1.1\n> User-Agent:  probe/9\n> Accept: */*"
        "\n> Authorization: ******\n> Cookie: ******\n> Host: localhost\n\n"), general
    for secret in ("Pa55w0rdXYZ", "TopSecretSK", "s3cr3t-t0ken", "c00kie"):
        assert secret not in r.report
        for mail in lab.wait_for_mails(1):
            assert secret not in mail.body

    # On the wire the values go out unchanged; the caller's User-Agent wins.
    e = downloads(lab)[0]
    assert e["user_agent"] == "probe/9"
    assert e["authorization"] == "Bearer s3cr3t-t0ken"


def test_password_in_url_is_sent_as_basic_credentials(lab):
    run(lab, "-s", lab.http_url("511999.bin", host="alice:Pa55w0rdXYZ@localhost"), "-sk=TopSecretSK")
    assert downloads(lab)[0]["authorization"] == "Basic " + base64.b64encode(b"alice:Pa55w0rdXYZ").decode()


def test_server_that_never_answers_times_out_and_the_run_goes_on(lab):
    start = time.monotonic()
    r = run(lab, "-s", lab.silent_url("/stuck.bin"))
    elapsed = time.monotonic() - start
    general = section(r.report, "GENERAL DOWNLOAD")
    assert re.fullmatch(r"\n\[ Request Info \]\n.*\n\n\[ Response Info \]\nGet Response error => .+\n*", general,
                        re.S), general
    # The response-header limit is 10 s; nothing else in the run waits.
    assert elapsed >= 9.5
    assert r.report_id


@pytest.mark.parametrize("case", ["right name", "wrong name", "expired", "from with override name"])
def test_tls_certificate_names(lab, case):
    if case == "right name":
        r = run(lab, "-s", lab.https_url("512000.bin"))
        name = "GENERAL DOWNLOAD"
    elif case == "wrong name":
        r = run(lab, "-s", lab.other_https_url("512000.bin"))
        name = "GENERAL DOWNLOAD"
    elif case == "expired":
        r = run(lab, "-s", lab.expired_https_url("512000.bin"))
        name = "GENERAL DOWNLOAD"
    else:
        # The certificate names only other.example: valid for the Host
        # override that -from keeps, not for the address connected to.
        addr = f"127.0.0.1:{lab.nginx_port('other')}"
        r = run(lab, "-s", "https://other.example/512000.bin", "-from", addr)
        name = f"DOWNLOAD FROM {addr}"
    body = section(r.report, name)
    if case in ("wrong name", "expired"):
        assert "\nGet Response error => " in body, body
        assert "> Status:" not in body
        assert downloads(lab) == []
        return
    assert "\n> Status: 200 OK\n" in body, body
    assert re.search(STATS_RE.format(n=512000), body)
    log = downloads(lab)
    assert [e["status"] for e in log] == [200, 206]
    # https never asks for compression by itself.
    assert all(e["scheme"] == "https" and e["accept_encoding"] == "" for e in log)


@pytest.mark.parametrize("bad", ["http://[::1", "http://h/a b", "http://", "https://:80/x", "http://u:p@h@x/",
                                 "http://-fkorvanix.conf/x", "-oops.localhost/x", "http://u:p@-x.localhost:1/"])
def test_unusable_url_is_refused_and_the_run_goes_on(lab, bad):
    r = run(lab, "-s", bad)
    assert "Invalid url format, Please check again.\n" in r.stdout
    assert "Testing network condition" not in r.stdout
    assert titles(r.findings_text) == ["Base Info"]
    assert lab.command_calls() == []


def test_ipv6_literal_host(lab):
    try:
        with socket.create_connection(("::1", lab.nginx_port()), timeout=2):
            pass
    except OSError:
        pytest.skip("no IPv6 loopback here")
    url = f"http://[::1]:{lab.nginx_port()}/511999.bin"
    r = run(lab, "-s", url)
    calls = [(c["cmd"], c["args"][-1]) for c in lab.command_calls()]
    assert {("ping", "::1"), ("traceroute", "::1"), ("dig", "::1")} <= set(calls)
    general = section(r.report, "GENERAL DOWNLOAD")
    assert f"\nGET {url} HTTP/1.1\n" in general
    assert "\n> Host: [::1]\n" in general
    assert "\n> Status: 200 OK\n" in general
    assert downloads(lab)[0]["host"] == "[::1]"


def test_command_failures_are_recorded_and_the_run_goes_on(lab):
    lab.set_command_mode("ping", "gbk")
    lab.set_command_mode("traceroute", "fail")
    lab.set_command_mode("dig", "missing")
    r = run(lab, "-s", lab.http_url("511999.bin", host="localhost"))

    ping_args = ["-c", "5", "localhost"]
    gbk = lab.command_output("ping", ping_args, "gbk")
    assert section(r.report, "PING") == f"\nCommand => ping -c 5 localhost{own_line(gbk.decode('gbk'))}\n\n"
    assert any(ord(ch) > 0x4E00 for ch in gbk.decode("gbk"))  # the fixture really is Chinese

    tr_args = ["-n", "-w", "3", "-m", "20", "-q", "4", "localhost"]
    out = lab.command_output("traceroute", tr_args, "fail").decode()
    assert section(r.report, "TRACEROUTE") == (
        f"\nCommand => traceroute {' '.join(tr_args)}\nCommand Failed => exit status 1{own_line(out)}\n\n")

    assert section(r.report, "DIG") == (
        '\nCommand => dig localhost\nCommand Failed => cannot start "dig": executable file not found in $PATH\n\n')
    assert titles(r.findings_text)[-1] == "GENERAL DOWNLOAD"


@pytest.mark.parametrize("echo,want", [
    ({"resolver": "both"}, "\nDns resolver: 127.0.0.53\n"),
    ({"resolver": "both4"}, "\nDns resolver: 127.0.0.53\n"),
    ({"resolver": "v6"}, "\nDns resolver: \n::1\n\nOperating System"),
    ({"resolver": "none"}, "\nGet dns resolver failed => Cannot found ip in return page\n"),
    ({"plain": "203.0.113.9\n"}, "\nLocal addr: 203.0.113.9\n\nDns resolver: "),
    ({"status": 500, "plain": "198.51.100.7"}, "\nLocal addr: 198.51.100.7\nDns resolver: 127.0.0.53\n"),
])
def test_base_info_answers(lab, echo, want):
    lab.set_echo(**echo)
    # An unusable URL keeps the run to the Base Info section.
    r = run(lab, "-s", "http://[::1")
    assert want in r.report, r.report[:800]
    resolver_hosts = [e["host"] for e in lab.echo_log() if e["path"] == "/resolver"]
    assert len(resolver_hosts) == 1
    assert re.fullmatch(r"[A-Za-z0-9_-]{16}\.localhost:\d+", resolver_hosts[0]), resolver_hosts


def test_base_info_with_echo_services_down(lab):
    lab.stop_service("echo")
    try:
        r = run(lab, "-s", "http://[::1")
    finally:
        lab.start_service("echo")
    base = section(r.report, "Base Info")
    assert re.search(r"\nGet local addr failed => .+\nGet dns resolver failed => .+\nOperating System: linux_amd64\n",
                     base), base


def test_from_over_https_sends_the_url_host_as_server_name(lab):
    """A server with many names (a CDN node) picks its certificate by the
    TLS server name: -from must send the URL's host there while it
    connects to the address. Its default certificate names neither."""
    port = lab.nginx_port("vhost")
    addr = f"127.0.0.1:{port}"
    r = run(lab, "-s", f"https://localhost:{port}/512000.bin", "-from", addr)
    for name in (f"DOWNLOAD FROM {addr}", f"RANGE DOWNLOAD FROM {addr}"):
        body = section(r.report, name)
        assert f"\nGET https://{addr}/512000.bin HTTP/1.1\n" in body, body
        assert "\n> Status: 20" in body, body
    log = downloads(lab)
    assert [(e["status"], e["sni"], e["host"]) for e in log] == [(200, "localhost", "localhost"),
                                                                  (206, "localhost", "localhost")]


def test_from_address_forms(lab):
    """An address's own port replaces the URL's; a bare IPv6 address is
    bracketed; ping gets the host without port or brackets."""
    port = lab.nginx_port()
    r = run(lab, "-s", "http://files.example.com:8080/511999.bin", "-from", f"127.0.0.1:{port}")
    body = section(r.report, f"DOWNLOAD FROM 127.0.0.1:{port}")
    assert f"\nGET http://127.0.0.1:{port}/511999.bin HTTP/1.1\n" in body, body
    assert "\n> Status: 200 OK\n" in body, body
    assert lab.command_calls()[-1]["args"] == ["-c", "5", "127.0.0.1"]
    try:
        with socket.create_connection(("::1", port), timeout=2):
            pass
    except OSError:
        return  # no IPv6 loopback here
    lab.clear_logs()
    r = run(lab, "-s", f"http://files.example.com:{port}/511999.bin", "-from", "::1")
    body = section(r.report, "DOWNLOAD FROM ::1")
    assert f"\nGET http://[::1]:{port}/511999.bin HTTP/1.1\n" in body, body
    assert "\n> Status: 200 OK\n" in body, body
    assert lab.command_calls()[-1]["args"] == ["-c", "5", "::1"]
    assert downloads(lab)[0]["remote"] == "::1"


@pytest.mark.parametrize("value", ["-fkorvanix.conf", "[-x]:80"])
def test_from_host_beginning_with_a_dash_is_refused(lab, value):
    r = lab.run_korvanix(["-download", "-s", lab.http_url("index.html"), "-from", value])
    assert r.status == 2
    assert 'a host name cannot begin with "-"' in r.stderr
    assert lab.command_calls() == [] and r.reports == {}


def test_redirects_followed_are_listed_before_the_status(lab):
    r = run(lab, "-s", f"http://u:secret@127.0.0.1:{lab.nginx_port()}/redirect")
    general = section(r.report, "GENERAL DOWNLOAD")
    assert re.search(r"\n\n\[ Response Info \]\n> Redirected: 302 Moved Temporarily => "
                     rf"http://127\.0\.0\.1:{lab.nginx_port()}/600000\.bin\n> Status: 200 OK\n", general), general
    assert "secret" not in r.report
    # Without a redirect nothing changes.
    lab.clear_logs()
    r = run(lab, "-s", lab.http_url("511999.bin"))
    assert "Redirected" not in r.report


def test_host_header_from_h_is_the_one_host_sent(lab):
    r = run(lab, "-s", lab.http_url("511999.bin"), "-H", "Host: typed.example|X-Other: 1")
    general = section(r.report, "GENERAL DOWNLOAD")
    assert general.count("\n> Host: ") == 1, general
    assert "\n> Host: typed.example\n\n[ Response Info ]" in general, general
    assert downloads(lab)[0]["host"] == "typed.example"


def test_international_host_name_goes_out_in_ascii(lab):
    port = lab.nginx_port()
    r = run(lab, "-s", f"http://bücher.localhost:{port}/511999.bin")
    ascii_name = "xn--bcher-kva.localhost"
    # The commands run side by side: which of them named the URL's host.
    calls = sorted((c["cmd"], c["args"][-1]) for c in lab.command_calls())
    assert [c for c in calls if c[1] == ascii_name] == [("dig", ascii_name), ("ping", ascii_name),
                                                       ("traceroute", ascii_name)]
    general = section(r.report, "GENERAL DOWNLOAD")
    assert f"\nGET http://{ascii_name}:{port}/511999.bin HTTP/1.1\n" in general, general
    assert "\n> Status: 200 OK\n" in general, general
    assert downloads(lab)[0]["host"] == ascii_name


def test_proxy_in_the_environment_is_named_at_the_end_of_base_info(lab):
    env = {"https_proxy": "http://alice:pr0xy@proxy.example:3128", "ALL_PROXY": "socks5://proxy.example:1080"}
    r = lab.run_korvanix(["-download", "-s", lab.http_url("index.html")], env=env)
    base = section(r.report, "Base Info")
    assert base.endswith("\nProxy: http://alice:******@proxy.example:3128\nProxy: socks5://proxy.example:1080"), base
    assert "pr0xy" not in r.report
    # The probes still go direct.
    assert "\n> Status: 200 OK\n" in section(r.report, "GENERAL DOWNLOAD")


def test_latency_under_load_follows_the_address_of_the_main_download(lab):
    # 600000 bytes at 256 KiB/s: the body flows for over two seconds.
    r = run(lab, "-s", lab.http_url("slow/600000.bin"))
    general = section(r.report, "GENERAL DOWNLOAD")
    m = re.search(r"\n> Remote Address: 127\.0\.0\.1:(\d+)\n" + LATENCY_RE + "$", general)
    assert m, general
    port, idle, loaded = (int(g) for g in m.groups())
    assert port == lab.nginx_port()
    # The range download measures nothing.
    assert "Latency" not in section(r.report, "RANGE DOWNLOAD")
    fetches = {f["title"]: f for f in r.report_json["findings"] if f["kind"] == "fetch"}
    stats = fetches["GENERAL DOWNLOAD"]["statistics"]
    assert (stats["latency_idle_ms"], stats["latency_loaded_ms"]) == (idle, loaded)
    assert "latency_idle_ms" not in fetches["RANGE DOWNLOAD"]["statistics"]
    assert "latency_loaded_ms" not in fetches["RANGE DOWNLOAD"]["statistics"]
    # The samples are connections of their own, which send nothing.
    assert [(e["uri"], e["status"], e["body_bytes"]) for e in downloads(lab)] == [
        ("/slow/600000.bin", 200, 600000), ("/slow/600000.bin", 206, 2)]


def test_interrupted_slow_body_keeps_its_figures_and_leaves_no_partial_file(lab, tmp_path):
    name = lab.big_file(8 << 20)  # 32 s at the slow path's 256 KiB/s
    out = tmp_path / "saved.bin"
    p = lab.spawn_korvanix(["-download", "-s", lab.http_url("slow/" + name), "-o", str(out)])
    # Wait for the body to be arriving: the temporary file beside -o grows.
    deadline = time.time() + 60
    while time.time() < deadline:
        parts = [f for f in tmp_path.iterdir() if f.name.startswith(".saved.bin.part-")]
        if parts and parts[0].stat().st_size > 0:
            break
        time.sleep(0.05)
    else:
        pytest.fail("the body never began to arrive")
    p.send_signal(signal.SIGINT)
    r = p.wait(60)
    assert r.status == 130, r
    assert re.search(r"\n\n\[ Statistics \]\n> Incomplete body: [1-9]\d* bytes in \d+ ms\n"
                     r"> Average Speed: \d+ KB/s\n\nOops..progress interrupted!$", r.findings_text), r.report[-400:]
    assert list(tmp_path.iterdir()) == []


def test_json_twin_names_the_peer_and_the_tls_session(lab):
    url = lab.https_url("600000.bin", host="localhost")
    r = run(lab, "-s", url)
    port = int(lab.nginx_port("https"))
    fetches = [f for f in r.report_json["findings"] if f["kind"] == "fetch"]
    assert [f["title"] for f in fetches] == ["GENERAL DOWNLOAD", "RANGE DOWNLOAD"]
    general = fetches[0]
    assert (general["body_bytes"], general["wire_bytes"], general["response"]["status_code"]) == (600000, 600000, 200)
    peer = general["peer"]
    assert (peer["address"] in ("127.0.0.1", "::1"), peer["port"], peer["http_version"]) == (True, port, "1.1")
    shown = f"[{peer['address']}]" if ":" in peer["address"] else peer["address"]
    assert f"> Remote Address: {shown}" in section(r.report, "GENERAL DOWNLOAD")
    tls = peer["tls"]
    assert tls["version"].startswith("TLSv1.") and tls["cipher"], tls
    assert "localhost" in tls["cert_subject"] and tls["cert_issuer"] and tls["cert_expiry"], tls
    assert fetches[1]["body_bytes"] == 2 and fetches[1]["response"]["status_code"] == 206
    assert r.report_json["ending"]["kind"] == "completed"
    # The mail carries the same twin as its attachment.
    mail = next(m for m in lab.mails() if r.report_id in m.subject)
    assert mail.body == r.report.strip()
    assert [(n, t) for n, t, _ in mail.attachments] == [(f"korvanix.result.{r.report_id}.json", "application/json")]
    assert json.loads(mail.attachments[0][2]) == r.report_json
