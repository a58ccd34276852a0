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

import json
import signal
import socket
import ssl
import sys
import threading
import time

from standin_common import base_arg_parser, die_with_parent, ready_line, listen_loopback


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

    stop = threading.Event()
    conns = []
    lock = threading.Lock()
    srv = listen_loopback(a.port)

    def on_signal(signum, frame):
        stop.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    def hold(conn):
        try:
            if ctx is not None:
                conn = ctx.wrap_socket(conn, server_side=True)
            while not stop.is_set():
                if not conn.recv(65536):
                    break
        except (OSError, ssl.SSLError):
            pass

    ready_line("silent", srv.getsockname()[1])
    while not stop.is_set():
        try:
            conn, addr = srv.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        if a.log:
            with open(a.log, "a") as f:
                f.write(json.dumps({"time": time.time(), "client": addr[0]}) + "\n")
        if a.mode == "close":
            conn.close()
            continue
        with lock:
            conns.append(conn)
        threading.Thread(target=hold, args=(conn,), daemon=True).start()
    srv.close()
    for c in conns:
        try:
            c.close()
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
