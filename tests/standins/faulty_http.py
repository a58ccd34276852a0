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
    slowhead    read the request, wait --delay seconds (default 1.5), then
                200 with --body (a 4 KiB text by default) and the headers a
                CDN node sends on a cache miss (X-Cache: MISS, Age: 0): a
                server that fetches the file from its origin first
    skewdate    200 with --body at once, its Date header --skew seconds
                (default 600) off this machine's clock
    synloss     the first SYN of every connection is lost, so connecting
                takes the client's SYN retransmission time (1 s on Linux),
                then 200 with --body. The listener's accept queue is kept
                full by connections of its own; once the kernel has dropped
                a SYN for want of room (the socket's drop count, SO_MEMINFO)
                one of them leaves, and the retransmitted SYN gets in; each
                connection taken out of the queue is replaced at once. A
                loss of connection attempts on the way, made on loopback
                without touching the packets.

--body replaces the body of badjson/shortlen/status/slowhead/skewdate/synloss;
--content-type the type of status/badjson/shortlen.
Each request is appended to --log as a JSON line (path, mode).
"""

import email.utils
import json
import select
import socket
import struct
import sys
import threading
import time

from standin_common import (accept_loop, base_arg_parser, die_with_parent, json_lines_log, lingering_close,
                            listen_loopback, read_head, ready_line, stop_on_signals)

MODES = ("reset", "status", "badjson", "shortlen", "truncated", "stallbody", "badhead", "slowhead", "skewdate",
         "synloss")
DEFAULT_TEXT = ("korvanix lab file\n" * 228)[:4096]



SO_MEMINFO = 55       # Linux: the socket's memory figures, u32 each
SK_MEMINFO_DROPS = 8  # ... of which the count of packets the socket dropped
TCPI_UNACKED = 24     # offset of tcpi_unacked in struct tcp_info: a listener's accept queue length


def drops(srv):
    raw = srv.getsockopt(socket.SOL_SOCKET, SO_MEMINFO, 64)
    return struct.unpack(f"{len(raw) // 4}I", raw)[SK_MEMINFO_DROPS]


def queued(srv):
    return struct.unpack_from("I", srv.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104), TCPI_UNACKED)[0]


SETTLE = 0.05  # synloss: how long clients stay in the full queue before they are taken out


def serve_synloss(srv, stop, handle, ready):
    """Accept loop of the synloss mode. The queue has room for one
    connection and holds two fillers from this process, so the kernel drops
    every SYN. For each drop one filler is taken out: the retransmitted SYN
    takes its place and fills the queue again. A SYN sent right after that
    handshake (a second connection at once) is dropped as well; then the
    clients are taken out of the queue, each replaced by a filler at once,
    so the queue is never open longer than the two calls take."""
    port = srv.getsockname()[1]
    fillers = {}  # our end of each filler still in the queue, by its address

    def add_filler():
        """A filler into the free place; False when a client took it first
        (this filler's SYN was dropped: the queue is full anyway)."""
        before = queued(srv)
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", port))
        _, writable, _ = select.select([], [c], [], 0.2)
        if not writable or c.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
            c.close()
            return False
        fillers[c.getsockname()] = c
        deadline = time.time() + 1
        while queued(srv) <= before and time.time() < deadline:  # its handshake done
            time.sleep(0.0005)
        return True

    def dispose(conn, peer):
        if peer in fillers:
            fillers.pop(peer).close()
            conn.close()
        else:
            conn.settimeout(None)
            threading.Thread(target=handle, args=(conn, peer), daemon=True).start()

    while queued(srv) < 2 and add_filler():
        pass
    ready()  # only now does every SYN find the queue full
    seen = drops(srv)
    while not stop.is_set():
        now = drops(srv)
        if now == seen:
            time.sleep(0.002)
            continue
        # Room for the retransmissions (a SYN is sent again after 1 s).
        for _ in range(min(now - seen, 2)):
            dispose(*srv.accept())
        seen = now
        deadline = time.time() + 5  # a client that gave up sends nothing more
        while queued(srv) < 2 and time.time() < deadline and not stop.is_set():
            time.sleep(0.002)
        if stop.wait(SETTLE):
            break
        # Out with the clients, a filler in for each at once.
        while queued(srv) > len(fillers) and not stop.is_set():
            conn, peer = srv.accept()
            if queued(srv) < 2:
                add_filler()
            dispose(conn, peer)
        while queued(srv) < 2 and add_filler():
            pass


def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--mode", choices=MODES, required=True)
    p.add_argument("--status", type=int, default=503)
    p.add_argument("--body")
    p.add_argument("--content-type", default="application/json")
    p.add_argument("--length", type=int, default=1 << 20)
    p.add_argument("--delay", type=float, default=1.5, help="slowhead: seconds before the response head")
    p.add_argument("--skew", type=float, default=600, help="skewdate: seconds the Date header is off")
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()

    stop = stop_on_signals()
    log = json_lines_log(a.log)

    def head(status, reason, length, ctype=None, extra=()):
        lines = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {length}", "Connection: close"]
        if ctype:
            lines.append(f"Content-Type: {ctype}")
        lines += list(extra)
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def serve(conn, peer):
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
            elif a.mode == "slowhead":
                # The wait is the fault: the client sees its request taken
                # and nothing for --delay seconds.
                if stop.wait(a.delay):
                    return
                body = (a.body if a.body is not None else DEFAULT_TEXT).encode()
                conn.sendall(head(200, "OK", len(body), "text/plain",
                                  ("X-Cache: MISS from lab-edge", "Age: 0")) + body)
            elif a.mode == "synloss":
                body = (a.body if a.body is not None else DEFAULT_TEXT).encode()
                conn.sendall(head(200, "OK", len(body), "text/plain") + body)
            elif a.mode == "skewdate":
                body = (a.body if a.body is not None else DEFAULT_TEXT).encode()
                date = email.utils.formatdate(time.time() + a.skew, usegmt=True)
                conn.sendall(head(200, "OK", len(body), "text/plain", (f"Date: {date}",)) + body)
        except OSError:
            pass
        finally:
            if a.mode == "reset":
                conn.close()  # with SO_LINGER 0: the reset is the fault
            else:
                lingering_close(conn)

    srv = listen_loopback(a.port)
    if a.mode == "synloss":
        srv.listen(1)  # room for one connection in the accept queue: two fill it

    if a.mode == "synloss":
        serve_synloss(srv, stop, serve, lambda: ready_line(f"faulty-{a.mode}", srv.getsockname()[1]))
    else:
        ready_line(f"faulty-{a.mode}", srv.getsockname()[1])
    accept_loop(srv, stop, serve)
    return 0


if __name__ == "__main__":
    sys.exit(main())
