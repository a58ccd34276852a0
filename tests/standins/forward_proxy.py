#!/usr/bin/python3
"""An HTTP forward proxy: the one way out of a network that allows only it.

It takes requests in absolute form, as clients send them to a proxy

    GET http://host:port/path HTTP/1.1

connects to host:port (or to where --route sends that target), forwards
the request in origin form (`GET /path HTTP/1.1`, the client's headers as
they came, without the hop-by-hop ones, plus `Via` and `Connection: close`)
and streams the reply back as it arrives, until the server closes. One
request per client connection.

    --route HOST:PORT=HOST2:PORT2   requests for http://HOST:PORT/ go to
                                    HOST2:PORT2 (repeatable): a target whose
                                    own port is closed is then reachable
                                    only through the proxy

Refused cleanly: CONNECT (no tunnels: 501), other schemes or a target that
is not absolute (400), requests with a body (501; nothing here sends one).
A server that cannot be reached gets 502.

Each request is appended to --log as a JSON line before anything goes back
to the client: time, client, method, target, host (the Host header),
upstream (where it went, "" when nowhere), status (the server's, or the
proxy's own refusal).
"""

import socket
import sys
import time
import urllib.parse

from standin_common import (accept_loop, base_arg_parser, die_with_parent, json_lines_log, listen_loopback, read_head,
                            ready_line, stop_on_signals)

HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te", "trailer",
              "upgrade", "transfer-encoding"}
CONNECT_TIMEOUT = 10.0


def parse_route(text):
    """'HOST:PORT=HOST2:PORT2' -> ('host:port', ('host2', port2))."""
    src, sep, dst = text.partition("=")
    host, _, port = dst.rpartition(":")
    if not sep or not src or not host or not port.isdigit():
        raise ValueError(f"bad route {text!r}: want HOST:PORT=HOST2:PORT2")
    return src.lower(), (host.strip("[]"), int(port))


def refusal(status, reason, text):
    body = (text + "\n").encode()
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    return head + body


def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--route", action="append", default=[], metavar="HOST:PORT=HOST2:PORT2")
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()
    routes = dict(parse_route(r) for r in a.route)
    stop = stop_on_signals()
    log = json_lines_log(a.log)

    def serve(conn, client):
        upstream = None
        try:
            head = read_head(conn)
            if head is None:
                return
            lines = head.split("\r\n")
            parts = lines[0].split(" ")
            method, target = (parts[0], parts[1]) if len(parts) == 3 else ("", lines[0])
            headers = []
            for line in lines[1:]:
                name, sep, value = line.partition(":")
                if sep:
                    headers.append((name.strip(), value.strip()))
            host_header = next((v for k, v in headers if k.lower() == "host"), "")
            entry = {"time": time.time(), "client": client[0], "method": method, "target": target,
                     "host": host_header, "upstream": "", "status": None}

            def refuse(status, reason, text):
                entry["status"] = status
                log(entry)
                conn.sendall(refusal(status, reason, text))

            url = urllib.parse.urlsplit(target)
            if method == "CONNECT":
                return refuse(501, "Not Implemented", "no tunnels through this proxy")
            if not method or url.scheme != "http" or not url.hostname:
                return refuse(400, "Bad Request", "not a proxy request: want GET http://host:port/path")
            if any(k.lower() in ("content-length", "transfer-encoding") and v not in ("", "0") for k, v in headers):
                return refuse(501, "Not Implemented", "requests with a body are not forwarded")
            port = url.port or 80
            named = f"[{url.hostname}]" if ":" in url.hostname else url.hostname
            dest = routes.get(f"{named}:{port}".lower(), (url.hostname, port))
            entry["upstream"] = f"{dest[0]}:{dest[1]}"
            try:
                upstream = socket.create_connection(dest, timeout=CONNECT_TIMEOUT)
            except OSError as e:
                return refuse(502, "Bad Gateway", f"cannot reach {entry['upstream']}: {e}")
            upstream.settimeout(None)
            path = url.path or "/"
            if url.query:
                path += "?" + url.query
            out = [f"{method} {path} HTTP/1.1"]
            out += [f"{k}: {v}" for k, v in headers if k.lower() not in HOP_BY_HOP]
            out += ["Via: 1.1 forward_proxy", "Connection: close"]
            upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
            # The server's status line is logged before any byte of the reply
            # goes back, so a client that has the reply finds the entry.
            first = upstream.recv(65536)
            status_line = first.split(b"\r\n", 1)[0].decode("latin-1")
            words = status_line.split(" ")
            entry["status"] = int(words[1]) if len(words) > 1 and words[1].isdigit() else None
            log(entry)
            data = first
            while data:
                conn.sendall(data)
                data = upstream.recv(256 * 1024)
        except OSError:
            pass
        finally:
            for s in (upstream, conn):
                if s is not None:
                    try:
                        s.close()
                    except OSError:
                        pass

    srv = listen_loopback(a.port)
    ready_line("forward_proxy", srv.getsockname()[1])
    accept_loop(srv, stop, serve)
    return 0


if __name__ == "__main__":
    sys.exit(main())
