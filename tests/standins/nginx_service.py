#!/usr/bin/python3
"""Runs Debian's nginx as the lab's download server.

Writes the sample files, a config and (unless --ca-dir names an existing
one) a test CA into --dir, starts nginx in the foreground on 127.0.0.1 (and
[::1] where the machine has it) and prints

    READY nginx 127.0.0.1 HTTP_PORT https=P other=P expired=P vhost=P

Server blocks, all with the same document root (DIR/www):
    http      plain HTTP
    https     HTTPS, certificate for localhost, 127.0.0.1, ::1, mail.localhost
    other     HTTPS, certificate valid only for other.example
    expired   HTTPS, expired certificate for the server names
    vhost     HTTPS with two names on one address, chosen by the TLS server
              name (SNI) as a CDN node does: "localhost" gets the server
              certificate; any other name, or none, gets the default
              server's certificate for other.example
Sample files: 511999.bin, 512000.bin, 600000.bin (random bytes),
text.txt (text, served gzipped when asked), index.html; --big N adds
big-N.bin. Byte ranges are on everywhere; gzip applies to text types.
Locations beyond the files: /slow/NAME serves NAME at 256 KiB/s,
/crawl/NAME at 80 KiB/s (below the tool's low-speed line), /redirect
answers 302 to /600000.bin, /loop redirects to itself forever,
/forbidden/NAME is refused (403, "deny all"), /upstream-down/NAME fails as
a proxy whose upstream is gone (502: its socket file does not exist),
/captive/NAME answers 302 to http://portal.localhost:PORT/portal.html, a
login page, as a captive portal does (over HTTPS the portal name is not in
the certificate, as with a real portal).
--address A listens on A alone (no [::1]; for a server inside a network
namespace) instead of 127.0.0.1.
Access log: DIR/logs/nginx-access.log, one JSON object per line with the
request headers that tests look at. pid, error log and temp paths all live
under DIR. SIGTERM stops nginx and this wrapper.
"""

import argparse
import os
import random
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from standin_common import die_with_parent  # noqa: E402
from lab_ca import make_ca  # noqa: E402

NGINX = "/usr/sbin/nginx"
SAMPLE_SIZES = (511999, 512000, 600000)

LOG_FORMAT = (
    "'{\"time\":\"$time_iso8601\",\"remote\":\"$remote_addr\",\"server_port\":\"$server_port\","
    "\"scheme\":\"$scheme\",\"method\":\"$request_method\",\"uri\":\"$request_uri\","
    "\"protocol\":\"$server_protocol\",\"status\":$status,\"body_bytes\":$body_bytes_sent,"
    "\"host\":\"$http_host\",\"range\":\"$http_range\",\"user_agent\":\"$http_user_agent\","
    "\"accept\":\"$http_accept\",\"accept_encoding\":\"$http_accept_encoding\","
    "\"authorization\":\"$http_authorization\",\"sni\":\"$ssl_server_name\","
    "\"request_time\":$request_time}'"
)


def have_ipv6_loopback():
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.bind(("::1", 0))
        s.close()
        return True
    except OSError:
        return False


def free_port(ipv6):
    """A port free on 127.0.0.1 (and ::1) right now; nginx may still lose a
    race for it, which the caller handles by retrying."""
    for _ in range(50):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        try:
            if ipv6:
                s6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
                try:
                    s6.bind(("::1", port))
                except OSError:
                    continue
                finally:
                    s6.close()
            return port
        finally:
            s.close()
    raise RuntimeError("no free port")


def make_file(path, size, seed):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    rnd = random.Random(seed)
    tmp = path + ".part"
    block = rnd.randbytes(1 << 20)
    with open(tmp, "wb") as f:
        left = size
        if size <= (1 << 22):
            f.write(rnd.randbytes(size))
            left = 0
        while left > 0:  # large files repeat a random block: cheap and incompressible enough
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
    os.replace(tmp, path)


def make_site(www, big=()):
    os.makedirs(www, exist_ok=True)
    for size in SAMPLE_SIZES:
        make_file(os.path.join(www, f"{size}.bin"), size, size)
    for size in big:
        make_file(os.path.join(www, f"big-{size}.bin"), size, size)
    text = os.path.join(www, "text.txt")
    if not os.path.exists(text):
        lines = [f"line {i:05d}: the quick brown fox jumps over the lazy dog\n" for i in range(4000)]
        with open(text, "w") as f:
            f.writelines(lines)
    with open(os.path.join(www, "index.html"), "w") as f:
        f.write("<!DOCTYPE html>\n<html><body><p>Korvanix lab download server</p></body></html>\n")
    with open(os.path.join(www, "portal.html"), "w") as f:
        f.write("<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi</title></head><body>\n"
                "<form method=\"post\" action=\"/login\"><p>Accept the terms to use this network.</p>\n"
                "<input type=\"submit\" value=\"Log in\"></form></body></html>\n")


def write_config(d, ports, certs, ipv6, address="127.0.0.1"):
    www = os.path.join(d, "www")
    logs = os.path.join(d, "logs")
    tmp = os.path.join(d, "nginx-tmp")
    os.makedirs(logs, exist_ok=True)
    os.makedirs(tmp, exist_ok=True)
    user = "user root;\n" if os.geteuid() == 0 else ""

    def listen(port, ssl):
        s = " ssl" if ssl else ""
        out = f"        listen {address}:{port}{s};\n"
        if ipv6:
            out += f"        listen [::1]:{port}{s};\n"
        return out

    def server(port, cert=None, name="_", default=False):
        tls = ""
        if cert:
            tls = (f"        ssl_certificate {cert[0]};\n"
                   f"        ssl_certificate_key {cert[1]};\n"
                   "        ssl_protocols TLSv1.2 TLSv1.3;\n")
        listens = listen(port, bool(cert))
        if default:
            listens = listens.replace(";\n", " default_server;\n")
        return (
            "    server {\n" + listens + tls +
            f"        server_name {name};\n"
            f"        root {www};\n"
            "        location / { }\n"
            f"        location /slow/ {{ alias {www}/; limit_rate 256k; }}\n"
            f"        location /crawl/ {{ alias {www}/; limit_rate 80k; }}\n"
            "        location /forbidden/ { deny all; }\n"
            f"        location /upstream-down/ {{ proxy_pass http://unix:{d}/no-upstream.sock:/; }}\n"
            "        location /captive/ { return 302 $scheme://portal.localhost:$server_port/portal.html; }\n"
            "        location = /redirect { return 302 /600000.bin; }\n"
            "        location = /loop { return 302 /loop; }\n"
            "    }\n")

    conf = (
        f"{user}daemon off;\nmaster_process on;\nworker_processes 1;\n"
        f"pid {d}/nginx.pid;\nerror_log {logs}/nginx-error.log info;\n"
        "events { worker_connections 512; }\n"
        "http {\n"
        "    types { text/html html; text/plain txt; application/json json;"
        " application/octet-stream bin; }\n"
        "    default_type application/octet-stream;\n"
        f"    log_format lab escape=json {LOG_FORMAT};\n"
        f"    access_log {logs}/nginx-access.log lab;\n"
        f"    client_body_temp_path {tmp}/body;\n    proxy_temp_path {tmp}/proxy;\n"
        f"    fastcgi_temp_path {tmp}/fastcgi;\n    uwsgi_temp_path {tmp}/uwsgi;\n"
        f"    scgi_temp_path {tmp}/scgi;\n"
        "    sendfile on;\n    tcp_nopush on;\n    keepalive_timeout 65;\n"
        "    gzip on;\n    gzip_types text/plain application/json;\n"
        "    gzip_min_length 20;\n    gzip_vary on;\n"
        + server(ports["http"])
        + server(ports["https"], certs["server"])
        + server(ports["other"], certs["other"])
        + server(ports["expired"], certs["expired"])
        + server(ports["vhost"], certs["other"], name="other.example", default=True)
        + server(ports["vhost"], certs["server"], name="localhost")
        + "}\n")
    path = os.path.join(d, "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


def _listening_inodes(port):
    """The socket inodes listening on TCP `port` in this network namespace."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(fields[9])
    return inodes


def _socket_inodes(pid):
    """The socket inodes process `pid` holds open."""
    found = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            found.add(target[len("socket:["):-1])
    return found


def wait_listening(ports, proc, timeout=10.0):
    """True once nginx (`proc`, its master) alone listens on every port.
    A connection that gets through proves nothing: the port was free when it
    was picked, and another server started meanwhile may hold it (this
    nginx's bind then fails and it ends). So the listening sockets must be
    the master's own."""
    deadline = time.time() + timeout
    pending = set(ports)
    while pending and time.time() < deadline:
        if proc.poll() is not None:
            return False
        mine = _socket_inodes(proc.pid)
        # Every listener on the port is nginx's: while it binds, it may hold
        # one address of a port whose other address is someone else's.
        pending = {p for p in pending if not (_listening_inodes(p) and _listening_inodes(p) <= mine)}
        if pending:
            time.sleep(0.05)
    return not pending and proc.poll() is None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--ca-dir", help="test CA directory (made here when it holds no ca.crt)")
    ap.add_argument("--port", type=int, default=0, help="HTTP port; 0 picks a free one")
    ap.add_argument("--https-port", type=int, default=0)
    ap.add_argument("--other-port", type=int, default=0)
    ap.add_argument("--expired-port", type=int, default=0)
    ap.add_argument("--vhost-port", type=int, default=0)
    ap.add_argument("--big", type=int, action="append", default=[])
    ap.add_argument("--address", default="127.0.0.1", help="the IPv4 address to listen on")
    ap.add_argument("--die-with-parent", action="store_true")
    a = ap.parse_args()
    if a.die_with_parent:
        die_with_parent()
    d = os.path.abspath(a.dir)
    os.makedirs(d, exist_ok=True)
    ca_dir = os.path.abspath(a.ca_dir or os.path.join(d, "ca"))
    if not os.path.exists(os.path.join(ca_dir, "ca.crt")):
        make_ca(ca_dir)
    certs = {n: (os.path.join(ca_dir, f"{n}.crt"), os.path.join(ca_dir, f"{n}.key"))
             for n in ("server", "other", "expired")}
    make_site(os.path.join(d, "www"), a.big)
    ipv6 = a.address == "127.0.0.1" and have_ipv6_loopback()

    proc = None
    stopping = []

    def on_signal(signum, frame):
        stopping.append(signum)
        if proc is not None and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    fixed = {"http": a.port, "https": a.https_port, "other": a.other_port, "expired": a.expired_port,
             "vhost": a.vhost_port}
    for attempt in range(6):
        ports = {k: (v or free_port(ipv6)) for k, v in fixed.items()}
        if len(set(ports.values())) != len(ports):
            continue
        conf = write_config(d, ports, certs, ipv6, a.address)
        err = open(os.path.join(d, "logs", "nginx-stderr.log"), "ab")
        proc = subprocess.Popen([NGINX, "-p", d + "/", "-c", conf, "-e", os.path.join(d, "logs", "nginx-error.log")],
                                stdout=err, stderr=err, preexec_fn=die_with_parent)
        if wait_listening(list(ports.values()), proc):
            break
        if proc.poll() is None:
            proc.terminate()
            proc.wait()
        if stopping or all(fixed.values()):
            return 1
    else:
        print("nginx did not start; see logs/nginx-error.log", file=sys.stderr)
        return 1
    print(f"READY nginx {a.address} {ports['http']} https={ports['https']} other={ports['other']}"
          f" expired={ports['expired']} vhost={ports['vhost']} ipv6={int(ipv6)}", flush=True)
    while True:
        try:
            rc = proc.wait()
            break
        except InterruptedError:
            continue
    return 0 if stopping else rc


if __name__ == "__main__":
    sys.exit(main())
