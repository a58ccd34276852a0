#!/usr/bin/python3
"""An HTTP server that answers every request wrongly, in one chosen way.

It stands in for any of the HTTP services (echo, resolver echo, location,
download server, upload service) when a test wants to see how the tool
copes with a broken one. Every request, whatever its path, gets the same
treatment:

    reset       accept the connection and close it at once, before reading
    status      answer --status (default 503) with --body as JSON
    badjson     200, Content-Type application/json, a body that is not JSON
    shortlen    200 with a Content-Length smaller than the body that follows
                (the client cuts the body: "wrong content length")
    truncated   200 declaring --length bytes (default 1 MiB), send 100 of
                them and close the connection
    stallbody   200 declaring --length bytes, send 100, then never more
    badhead     a reply that is not HTTP at all ("SSH-2.0-..." and close)

--body replaces the body of badjson/shortlen/status; --content-type the type.
Each request is appended to --log as a JSON line (path, mode).
"""

import json
import signal
import socket
import sys
import threading
import time

from standin_common import base_arg_parser, die_with_parent, ready_line, listen_loopback, read_head

MODES = ("reset", "status", "badjson", "shortlen", "truncated", "stallbody", "badhead")



def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--mode", choices=MODES, required=True)
    p.add_argument("--status", type=int, default=503)
    p.add_argument("--body")
    p.add_argument("--content-type", default="application/json")
    p.add_argument("--length", type=int, default=1 << 20)
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()

    stop = threading.Event()
    log_lock = threading.Lock()

    def log(entry):
        if a.log:
            with log_lock, open(a.log, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def head(status, reason, length, ctype=None):
        lines = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {length}", "Connection: close"]
        if ctype:
            lines.append(f"Content-Type: {ctype}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def serve(conn):
        try:
            if a.mode == "reset":
                # SO_LINGER 0: the peer sees a reset, not an orderly end.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                log({"time": time.time(), "mode": a.mode})
                return
            request = read_head(conn)
            line = None if request is None else request.split("\r\n", 1)[0]
            log({"time": time.time(), "mode": a.mode, "request": line})
            if line is None:
                return
            if a.mode == "status":
                body = (a.body if a.body is not None else json.dumps({"error": "service unavailable"})).encode()
                conn.sendall(head(a.status, "Refused", len(body), a.content_type) + body)
            elif a.mode == "badjson":
                body = (a.body if a.body is not None else '{"code": 0, "data": {"region": "Hal').encode()
                conn.sendall(head(200, "OK", len(body), a.content_type) + body)
            elif a.mode == "shortlen":
                body = (a.body if a.body is not None else
                        '{"code":0,"data":{"region":"Cut","city":"Off","isp":"Here"}}').encode()
                conn.sendall(head(200, "OK", len(body) // 2, a.content_type) + body)
            elif a.mode in ("truncated", "stallbody"):
                conn.sendall(head(200, "OK", a.length, "application/octet-stream") + b"x" * 100)
                if a.mode == "stallbody":
                    while not stop.is_set() and conn.recv(65536):
                        pass
            elif a.mode == "badhead":
                conn.sendall(b"SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n")
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    srv = listen_loopback(a.port)

    def on_signal(signum, frame):
        stop.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    ready_line(f"faulty-{a.mode}", srv.getsockname()[1])
    while not stop.is_set():
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
    srv.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
