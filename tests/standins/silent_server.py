#!/usr/bin/python3
"""A server that accepts connections and never answers.

Modes:
    silent  (default) accept, read and discard whatever comes, send nothing;
            for HTTP this is a server that never answers, for HTTPS a TLS
            handshake that never completes, for SMTP a missing greeting.
    tls     complete a TLS handshake with --cert/--key, then read and never
            answer (an HTTPS server that hangs after the handshake).
    close   accept and close at once (the peer sees the connection end).
Each accepted connection is appended to --log as a JSON line.
"""

import ssl
import sys
import threading
import time

from standin_common import (accept_loop, base_arg_parser, die_with_parent, json_lines_log, listen_loopback, ready_line,
                            stop_on_signals)


def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--mode", choices=["silent", "tls", "close"], default="silent")
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()
    ctx = None
    if a.mode == "tls":
        if not (a.cert and a.key):
            p.error("--mode tls needs --cert and --key")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)

    stop = stop_on_signals()
    log = json_lines_log(a.log)
    conns = []
    lock = threading.Lock()
    srv = listen_loopback(a.port)

    def hold(conn, addr):
        log({"time": time.time(), "client": addr[0]})
        if a.mode == "close":
            conn.close()
            return
        with lock:
            conns.append(conn)
        try:
            if ctx is not None:
                conn = ctx.wrap_socket(conn, server_side=True)
            while not stop.is_set():
                if not conn.recv(65536):
                    break
        except (OSError, ssl.SSLError):
            pass

    ready_line("silent", srv.getsockname()[1])
    accept_loop(srv, stop, hold)
    for c in conns:
        try:
            c.close()
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
