#!/usr/bin/python3
"""A deliberately hostile download server: one server, many modes.

The first path segment of each request picks what the answer does to the
client (the rest of the path is ignored):

    /status/...     a status line with terminal escapes (clear screen, window
                    title), a backspace and a bare CR
    /names/...      header names holding ESC, backspace and DEL
    /values/...     header values with escapes, bare CR, backspaces, C1
                    controls and invalid UTF-8
    /cookie/...     Set-Cookie with session secrets
    /forged/...     header lines that try to start a report section of their
                    own (a bare LF in the header block, a folded line)
    /redirect/...   302 with a password in the Location and an escape in the
                    reason, to /cookie/ on this server (then the cookie mode)
    /badredirect/.. 302 whose Location holds escapes and invalid UTF-8
    /ok/...         a plain 200 with a small body

Every answer has a small body and closes the connection. Each request is
appended to --log as a JSON line (path, the Host header).
"""

import sys

from standin_common import (accept_loop, base_arg_parser, die_with_parent, json_lines_log, listen_loopback, read_head,
                            ready_line, stop_on_signals)

BODY = b"hostile-body\n"
# Secrets the answers hand out; a report must never show them.
COOKIE_SECRET = "SESSIONSECRET42"
REDIRECT_PASSWORD = "hunter2"


def answer(mode, port):
    """The raw bytes of the answer for one mode."""
    crlf = b"\r\n"
    length = b"Content-Length: %d" % len(BODY)
    close = b"Connection: close"
    if mode == "status":
        lines = [b"HTTP/1.1 200 OK\x1b[2J\x1b]0;pwned\x07\x08\rFAKE"]
    elif mode == "names":
        lines = [b"HTTP/1.1 200 OK", b"X-\x1b[31mRed: 1", b"X-Back\x08\x08\x08: 2", b"X-Del\x7f: 3"]
    elif mode == "values":
        lines = [b"HTTP/1.1 200 OK", b"X-Esc: a\x1b[2Kb", b"X-Cr: visible\roverwritten",
                 b"X-Bs: abc\x08\x08\x08xyz", b"X-C1: \xc2\x9b31m", b"X-Bad: \xff\xfe\xc0\xaf"]
    elif mode == "cookie":
        lines = [b"HTTP/1.1 200 OK", f"Set-Cookie: sid={COOKIE_SECRET}; HttpOnly; Path=/".encode(),
                 f"set-cookie: token={COOKIE_SECRET}x".encode()]
    elif mode == "forged":
        # A bare LF ends a header line for the client: the next "line" tries
        # to pass for a banner; a folded line tries to start a new one.
        lines = [b"HTTP/1.1 200 OK", b"X-A: a\n[ >        FAKE SECTION        < ]: x\nX-B: b",
                 b"X-Fold: first", b" [ > FOLDED FAKE < ]"]
    elif mode == "redirect":
        target = f"http://user:{REDIRECT_PASSWORD}@127.0.0.1:{port}/cookie/x".encode()
        lines = [b"HTTP/1.1 302 Found\x1b[1m", b"Location: " + target]
    elif mode == "badredirect":
        lines = [b"HTTP/1.1 302 Found", b"Location: /ok/\x1b[2J\xff"]
    else:
        lines = [b"HTTP/1.1 200 OK"]
    return crlf.join(lines + [length, close]) + crlf + crlf + BODY



def main():
    p = base_arg_parser(__doc__)
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()
    stop = stop_on_signals()
    log = json_lines_log(a.log)

    srv = listen_loopback(a.port)
    port = srv.getsockname()[1]

    def serve(conn, peer):
        try:
            head = read_head(conn)
            if head is None:
                return
            target = head.split("\r\n", 1)[0].split(" ")[1] if " " in head else "/"
            mode = target.lstrip("/").split("/", 1)[0].split("?", 1)[0]
            host = ""
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "host":
                    host = value.strip()
            log({"path": target, "mode": mode, "host": host})
            conn.sendall(answer(mode, port))
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    ready_line("hostile", port)
    accept_loop(srv, stop, serve)
    return 0


if __name__ == "__main__":
    sys.exit(main())
